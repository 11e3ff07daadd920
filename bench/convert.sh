#!/usr/bin/env bash
# convert -c of a portal DAT of about 400 MB (40,000 entries, half
# compressible text and half random bytes) against `zstd -3 -T1 -r -c` of the
# same entries unpacked into a directory, in the same run, and the peak memory.
# Prints one table row: command, time, baseline, time of the baseline, ratio,
# peak RSS.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 3
dir="$work/convert-entries"
dat="$work/convert-portal.dat"
vra="$work/convert.vra"
[ -d "$dir" ] || "$build/testing/make_pack_dir" "$dir" 40000 400000000
[ -f "$dat" ] || "$build/testing/make_dat_from_dir" "$dat" "$dir"
echo "input: $(stat -c %s "$dat") bytes of DAT, $(find "$dir" -type f | wc -l) entries"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

# A new archive in each run (the previous one removed outside the time), as
# in vra_pack.sh.
table_header
table_row convert-c zstd-3-T1 "zstd -3 -T1 -q -r -c $dir > /dev/null" \
  "$dravik convert -c $dat -o $vra" "rm -f $vra"
