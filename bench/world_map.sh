#!/usr/bin/env bash
# map --objects at scale 1 over a 255 x 255 cell DAT with 1,500,000 static
# objects, against landblock-objects-batch over every landblock of the same
# DAT (which reads the same records), in the same run. Prints one table row
# (command, time, baseline, time of the baseline, ratio, peak RSS), then the
# batch's own peak RSS. Goal: under 2 s and under 200 MB peak memory.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 3
dat="$work/landblocks.dat"
ids="$work/landblock-ids.txt"
png="$work/world.png"
[ -f "$dat" ] && [ -f "$ids" ] || "$build/testing/make_landblock_dat" "$dat" "$ids" 1500000
ls -l "$dat"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

batch="$dravik landblock-objects-batch $dat < $ids"
table_header
table_row map batch "$batch > /dev/null" "$dravik map $dat -o $png --objects"
awk '{printf "batch peak RSS: %.1f MB\n", $2 / 1024}' <<< "$(run_stats "$batch")"
ls -l "$png"
