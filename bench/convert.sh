#!/usr/bin/env bash
# convert -c of a portal DAT of about 400 MB (40,000 entries, half
# compressible text and half random bytes) against `zstd -3 -T1 -r -c` of the
# same entries unpacked into a directory, in the same run, and the peak memory.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
work=${BENCH_DIR:-$build/bench-out}
mkdir -p "$work"
dir="$work/convert-entries"
dat="$work/convert-portal.dat"
vra="$work/convert.vra"
[ -d "$dir" ] || "$build/testing/make_pack_dir" "$dir" 40000 400000000
[ -f "$dat" ] || "$build/testing/make_dat_from_dir" "$dat" "$dir"
echo "input: $(stat -c %s "$dat") bytes of DAT, $(find "$dir" -type f | wc -l) entries"

# A new archive in each run (the previous one removed outside the time), as
# in vra_pack.sh.
hyperfine --warmup 1 --runs 3 --export-json "$work/convert.json" --prepare "rm -f $vra" \
  "zstd -3 -T1 -q -r -c $dir > /dev/null" \
  "$dravik convert -c $dat -o $vra"
means=($(grep -o '"mean": *[0-9.e+-]*' "$work/convert.json" | awk '{ print $2 }'))
rss_kb=$(/usr/bin/time -v "$dravik" convert -c "$dat" -o "$vra" 2>&1 >/dev/null |
  awk -F': ' '/Maximum resident/ { print $2 }')
awk -v zstd="${means[0]}" -v conv="${means[1]}" -v rss="$rss_kb" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "convert -c time / zstd -3 -T1 time: %.2f (%.2f s / %.2f s), load %s\n", conv / zstd, conv, zstd, load
  printf "convert -c peak memory: %.0f MiB\n", rss / 1024
}'
