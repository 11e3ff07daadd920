#!/usr/bin/env bash
# Exporting one uncompressed 100 MiB entry of a VRA archive to a file, against
# `cat` of a plain file of the same bytes to the same kind of file, in the
# same run; the exported bytes are then compared with the plain file. Prints
# one table row: command, time, baseline, time of the baseline, ratio, peak RSS.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 10
warmup=2
vra="$work/big_entry.vra"
plain="$work/big_entry.plain"
[ -f "$vra" ] && [ -f "$plain" ] || "$build/testing/make_big_vra" "$vra" "$plain" 100
ls -l "$vra" "$plain"

table_header
table_row export cat "cat $plain > $work/cat.out" \
  "$dravik export $vra 0x06000001 -o $work/export.out"
cmp "$plain" "$work/export.out"
