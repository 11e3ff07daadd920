#!/usr/bin/env bash
# Opening a DAT with 1,000,000 entries at block size 256: `meta` and `info`
# against `cat FILE > /dev/null` of the same file, in the same run.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
work=${BENCH_DIR:-bench-out}
mkdir -p "$work"
dat="$work/big_cell.dat"
[ -f "$dat" ] || "$build/testing/make_big_dat" "$dat" 1000000 256
ls -l "$dat"

hyperfine --warmup 2 --runs 10 --export-markdown "$work/dat_inspect.md" \
  "cat $dat > /dev/null" \
  "$dravik meta $dat" \
  "$dravik info $dat 0x01000007"

for cmd in "meta $dat" "info $dat 0x01000007"; do
  /usr/bin/time -v "$dravik" $cmd 2>&1 >/dev/null | grep -E "Maximum resident|Elapsed" | sed "s|^|$cmd: |"
done
