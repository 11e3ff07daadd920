#!/usr/bin/env bash
# weenie-find over a portal DAT of 200 weenie tables holding 100,000 weenies
# in total, against `cat FILE > /dev/null` of the same file, in the same run.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
work=${BENCH_DIR:-$build/bench-out}
mkdir -p "$work"
dat="$work/weenie_portal.dat"
[ -f "$dat" ] || "$build/testing/make_weenie_dat" "$dat" 200 500
ls -l "$dat"

hyperfine --warmup 2 --runs 10 --export-markdown "$work/weenie_find.md" \
  "cat $dat > /dev/null" \
  "$dravik weenie-find $dat 1" \
  "$dravik weenie-find $dat 999999"

/usr/bin/time -v "$dravik" weenie-find "$dat" 1 2>&1 >/dev/null |
  grep -E "Maximum resident|Elapsed" | sed "s|^|weenie-find: |"
