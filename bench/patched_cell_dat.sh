#!/usr/bin/env bash
# Opening, listing and the landblock batch on a cell DAT shaped like a
# long-patched archive (block size 256, ~773 MB, ~1,009,145 entries, directory
# nodes spread through the file, a few chains out of order, some entries
# compressed), each against `cat FILE > /dev/null` in the same hyperfine run.
# Prints one table: command, time, baseline, ratio, peak RSS.
#   bench/patched_cell_dat.sh [BUILD_DIR]     (DRAVIK=... measures another binary)
# Goals: meta and info at most 1.5x cat and under 64 MB; list to a file at
# most 5x, and list --jsonl at most 1.2x list; the batch over every
# landblock at most 10x and under 100 MB. The same listing commands on an
# archive laid out otherwise are in streamed_cell_dat.sh.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 5
patched_cell_inputs
dat=$cell

declare -a names=(meta info list jsonl batch)
declare -A cmds=(
  [meta]="$dravik meta $dat"
  [info]="$dravik info $dat 0x7F7FFFFF"
  [list]="$dravik list $dat > $work/list.txt"
  [jsonl]="$dravik list --jsonl $dat > $work/list.jsonl"
  [batch]="$dravik landblock-objects-batch $dat < $ids > $work/batch.txt"
)
table_header
for name in "${names[@]}"; do
  table_row "$name" cat "cat $dat > /dev/null" "${cmds[$name]}"
done
table_row jsonl list "${cmds[list]}" "${cmds[jsonl]}"
