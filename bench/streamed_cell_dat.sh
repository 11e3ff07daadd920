#!/usr/bin/env bash
# Opening and listing a cell DAT laid out as a streaming writer lays it out
# (block size 256, ~770 MB, 1,009,145 entries; every directory node follows
# the contents of its entries and subtrees, the root last; cells numbered
# from 0x0100 with gaps), each against `cat FILE > /dev/null` in the same
# hyperfine run, and the JSON listing against the text one. The same
# commands on a patched-shape archive are in patched_cell_dat.sh.
#   bench/streamed_cell_dat.sh [BUILD_DIR]     (DRAVIK=... measures another binary)
# Goals: meta and info at most 1.5x cat; list --jsonl at most 1.2x list.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 5
dat="$work/streamed_cell.dat"
ids="$work/streamed_cell_ids.txt"
[ -f "$dat" ] && [ -f "$ids" ] || "$build/testing/make_streamed_cell_dat" "$dat" "$ids"

declare -a names=(meta info list jsonl)
declare -A cmds=(
  [meta]="$dravik meta $dat"
  [info]="$dravik info $dat 0x7F7FFFFF"
  [list]="$dravik list $dat > $work/streamed-list.txt"
  [jsonl]="$dravik list --jsonl $dat > $work/streamed-list.jsonl"
)
table_header
for name in "${names[@]}"; do
  table_row "$name" cat "cat $dat > /dev/null" "${cmds[$name]}"
done
table_row jsonl list "${cmds[list]}" "${cmds[jsonl]}"
