#!/usr/bin/env bash
# Generates small sample archives with the project's own builders and runs
# the main commands on them.
set -euo pipefail
build=${1:-build}
dravik="$(pwd)/$build/apps/vandrel-tools/dravik"
out=demo-out
rm -rf "$out" && mkdir -p "$out"
"$build/testing/make_samples" "$out"
cd "$out"

run() {
  echo
  echo "\$ dravik $*"
  "$dravik" "$@" || echo "(exit status $?)"
}

# Inspection
run meta portal.dat
run list portal.dat
run info portal.dat 0x06000001
run meta cell.dat
run list cell.dat
run info cell.dat 0xA9B4FFFF
run info portal.dat 0x0600FFFF
