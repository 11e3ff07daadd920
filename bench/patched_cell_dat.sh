#!/usr/bin/env bash
# Opening, listing and the landblock batch on a cell DAT shaped like a
# long-patched archive (block size 256, ~773 MB, ~1,009,145 entries, directory
# nodes spread through the file, a few chains out of order, some entries
# compressed), each against `cat FILE > /dev/null` in the same hyperfine run.
# Prints one table: command, time, baseline, ratio, peak RSS.
#   bench/patched_cell_dat.sh [BUILD_DIR]     (DRAVIK=... measures another binary)
# Goals: meta and info at most 1.5x cat and under 64 MB; list to a file at
# most 5x; the batch over every landblock at most 10x and under 100 MB.
set -euo pipefail
build=${1:-build}
dravik=${DRAVIK:-$build/apps/vandrel-tools/dravik}
work=${BENCH_DIR:-$build/bench-out}
runs=${BENCH_RUNS:-5}
mkdir -p "$work"
dat="$work/patched_cell.dat"
ids="$work/patched_cell_ids.txt"
[ -f "$dat" ] && [ -f "$ids" ] || "$build/testing/make_patched_cell_dat" "$dat" "$ids"

declare -a names=(meta info list batch)
declare -A cmds=(
  [meta]="$dravik meta $dat"
  [info]="$dravik info $dat 0x7F7FFFFF"
  [list]="$dravik list $dat > $work/list.txt"
  [batch]="$dravik landblock-objects-batch $dat < $ids > $work/batch.txt"
)
printf '%-7s %10s %10s %7s %10s\n' command time cat ratio 'peak RSS'
for name in "${names[@]}"; do
  json="$work/$name.json"
  hyperfine --warmup 1 --runs "$runs" --export-json "$json" --style none \
    "cat $dat > /dev/null" "${cmds[$name]}" > /dev/null 2>&1
  rss=$(/usr/bin/time -f %M sh -c "${cmds[$name]} 2>/dev/null" 2>&1 >/dev/null | tail -1)
  jq -r --arg n "$name" --arg rss "$rss" \
    '.results | "\($n) \(.[1].mean) \(.[0].mean) \(.[1].mean / .[0].mean) \($rss)"' "$json" |
    awk '{printf "%-7s %9.3fs %9.3fs %6.1fx %7.1f MB\n", $1, $2, $3, $4, $5 / 1024}'
done
