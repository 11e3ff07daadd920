#!/usr/bin/env bash
# diff of two identical VRA archives holding one 100 MiB entry, stored and
# zstd-compressed, at 1 and 2 threads, against `cmp` of the same two files.
# The entry is hashed through fixed buffers, so the peak RSS stays the same
# whatever the entry's size and the thread count.
# Goal: peak RSS under 64 MB in every row, time at most 2x cmp.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 5
stored="$work/big_entry.vra"
plain="$work/big_entry.plain"
[ -f "$stored" ] && [ -f "$plain" ] || "$build/testing/make_big_vra" "$stored" "$plain" 100
zstd="$work/big_entry_zstd.vra"
[ -f "$zstd" ] || "$dravik" convert -c "$stored" -o "$zstd" > /dev/null
for kind in stored zstd; do
  [ -f "$work/big_entry_$kind.copy.vra" ] || cp "${!kind}" "$work/big_entry_$kind.copy.vra"
done

table_header
for kind in stored zstd; do
  a=${!kind} b="$work/big_entry_$kind.copy.vra"
  for threads in 1 2; do
    table_row "diff-$kind-$threads" cmp "cmp $a $b" "$dravik diff $a $b --threads $threads > /dev/null"
  done
done
