#!/usr/bin/env bash
# Generates small sample archives with the project's own builders and runs
# the main commands on them.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
out=demo-out
rm -rf "$out" && mkdir -p "$out"

run() {
  echo
  echo "\$ dravik $*"
  "$dravik" "$@" || echo "(exit status $?)"
}

run --help
