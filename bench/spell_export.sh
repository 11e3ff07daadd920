#!/usr/bin/env bash
# Exporting a synthetic spell table of 10,000 spells in full to JSON, printed
# and written to a file, against `cat FILE > /dev/null` of the same archive,
# in the same run.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
work=${BENCH_DIR:-$build/bench-out}
mkdir -p "$work"
dat="$work/spells.dat"
[ -f "$dat" ] || "$build/testing/make_spell_dat" "$dat" 10000
ls -l "$dat"

hyperfine --warmup 3 --runs 20 --export-markdown "$work/spell_export.md" \
  "cat $dat > /dev/null" \
  "$dravik spell-export $dat > /dev/null" \
  "$dravik spell-export $dat -o $work/spells.json"

ls -l "$work/spells.json"
/usr/bin/time -v "$dravik" spell-export "$dat" 2>&1 >/dev/null |
  grep -E "Maximum resident|Elapsed" | sed "s|^|spell-export: |"
