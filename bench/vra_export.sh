#!/usr/bin/env bash
# Exporting one uncompressed 100 MiB entry of a VRA archive to a file, against
# `cat` of a plain file of the same bytes to the same kind of file, in the
# same run.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
work=${BENCH_DIR:-$build/bench-out}
mkdir -p "$work"
vra="$work/big_entry.vra"
plain="$work/big_entry.plain"
[ -f "$vra" ] && [ -f "$plain" ] || "$build/testing/make_big_vra" "$vra" "$plain" 100
ls -l "$vra" "$plain"

hyperfine --warmup 2 --runs 10 --export-markdown "$work/vra_export.md" \
  --export-csv "$work/vra_export.csv" \
  "cat $plain > $work/cat.out" \
  "$dravik export $vra 0x06000001 -o $work/export.out"

cmp "$plain" "$work/export.out"
# The CSV holds the command, then its mean time in seconds.
awk -F, 'NR == 2 { cat = $2 } NR == 3 { export = $2 }
  END { printf "cat: %.1f ms, export: %.1f ms, export/cat: %.2f\n", cat * 1000, export * 1000, export / cat }' \
  "$work/vra_export.csv"
/usr/bin/time -v "$dravik" export "$vra" 0x06000001 -o "$work/export.out" 2>&1 >/dev/null |
  grep -E "Maximum resident|Elapsed" | sed "s|^|export: |"
