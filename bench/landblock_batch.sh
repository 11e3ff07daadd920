#!/usr/bin/env bash
# landblock-objects-batch over every landblock of a 255 x 255 cell DAT with
# 1,500,000 static objects, against `cat FILE > /dev/null` of the same file,
# in the same run. Goal: under 2 s and under 100 MB peak memory.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
work=${BENCH_DIR:-bench-out}
mkdir -p "$work"
dat="$work/landblocks.dat"
ids="$work/landblock-ids.txt"
[ -f "$dat" ] && [ -f "$ids" ] || "$build/testing/make_landblock_dat" "$dat" "$ids" 1500000
ls -l "$dat"
echo "landblock ids: $(wc -l < "$ids")"
echo "object lines:  $("$dravik" landblock-objects-batch "$dat" < "$ids" | wc -l)"

hyperfine --warmup 1 --runs 5 --export-markdown "$work/landblock_batch.md" \
  "cat $dat > /dev/null" \
  "$dravik landblock-objects-batch $dat < $ids > /dev/null"

/usr/bin/time -v "$dravik" landblock-objects-batch "$dat" < "$ids" 2>&1 >/dev/null |
  grep -E "Maximum resident|Elapsed" | sed "s|^|landblock-objects-batch: |"
