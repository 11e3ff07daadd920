#!/usr/bin/env bash
# diff --records against anchors in the same run:
#   portal  the benchmark portal DAT (the spell table and 311 weenie tables,
#           99,520 weenies) against a second version of it in which every
#           100th weenie has one property changed, against `dump --table
#           weenies` of both;
#   cell    the benchmark cell DAT (1,009,145 entries) against itself (every
#           landblock decoded and compared on both sides), against
#           `landblock-objects-batch` of every landblock of both.
# Goal: each at most 3 times its anchor, peak RSS under 500 MB.
# Prints one table: command, time, baseline, time of the baseline, ratio, peak RSS.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 5
patched_cell_inputs
old="$work/world_portal_spells.dat"
new="$work/world_portal_spells_changed.dat"
[ -f "$old" ] || "$build/testing/make_weenie_dat" "$old" 311 320 6000
[ -f "$new" ] || "$build/testing/make_weenie_dat" "$new" 311 320 6000 100
ls -l "$old" "$new" "$cell"

table_header
table_row portal dump-x2 \
  "$dravik dump $old --table weenies > /dev/null; $dravik dump $new --table weenies > /dev/null" \
  "$dravik diff --records $old $new > /dev/null"
table_row cell batch-x2 \
  "$dravik landblock-objects-batch $cell < $ids > /dev/null; $dravik landblock-objects-batch $cell < $ids > /dev/null" \
  "$dravik diff --records $cell $cell > /dev/null"
