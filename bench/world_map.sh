#!/usr/bin/env bash
# map --objects at scale 1 over a 255 x 255 cell DAT with 1,500,000 static
# objects, against landblock-objects-batch over every landblock of the same
# DAT (which reads the same records), in the same run. Goal: under 2 s and
# under 200 MB peak memory.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
work=${BENCH_DIR:-$build/bench-out}
mkdir -p "$work"
dat="$work/landblocks.dat"
ids="$work/landblock-ids.txt"
png="$work/world.png"
[ -f "$dat" ] && [ -f "$ids" ] || "$build/testing/make_landblock_dat" "$dat" "$ids" 1500000
ls -l "$dat"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

hyperfine --warmup 1 --runs 3 --export-markdown "$work/world_map.md" \
  "$dravik landblock-objects-batch $dat < $ids > /dev/null" \
  "$dravik map $dat -o $png --objects"

for command in "landblock-objects-batch $dat" "map $dat -o $png --objects"; do
  /usr/bin/time -v $dravik $command < "$ids" 2>&1 >/dev/null |
    grep -E "Maximum resident|Elapsed" | sed "s|^|${command%% *}: |"
done
ls -l "$png"
