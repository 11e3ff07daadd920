#!/usr/bin/env bash
# vra-pack -c of a directory of 100,000 loose files, about 1 GB, half
# compressible text and half random bytes, against `zstd -3 -T1 -r -c` of
# the same directory, in the same run. Then the pack's peak memory (it does
# not grow with the directory: the files stream through a bounded window),
# and what opening the archive for one lookup reads. The pack is one table
# row: command, time, baseline, time of the baseline, ratio, peak RSS.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 3
dir="$work/pack-input"
vra="$work/pack.vra"
[ -d "$dir" ] || "$build/testing/make_pack_dir" "$dir" 100000 1000000000
files=$(find "$dir" -type f | wc -l)
input_bytes=$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "input: $files files, $input_bytes bytes"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Each run writes a new archive, as zstd writes to no file: the previous
# run's archive is removed before it (outside the time), since replacing a
# file of 600 MB costs its deletion (a synchronous discard on some mounts).
table_header
table_row vra-pack-c zstd-3-T1 "zstd -3 -T1 -q -r -c $dir > /dev/null" \
  "$dravik vra-pack -c $dir $vra" "rm -f $vra"
ls -l "$vra"
archive_bytes=$(stat -c %s "$vra")
awk -v rss="$row_rss" -v input="$input_bytes" -v archive="$archive_bytes" 'BEGIN {
  printf "vra-pack -c peak memory / input size: %.2f (%.0f MiB / %.0f MiB)\n",
    rss * 1024 / input, rss / 1024, input / 1048576
  printf "archive size / input size: %.2f\n", archive / input
}'

# Opening the archive reads the 24-byte header and the metadata block; a
# lookup then reads only the index entries its halving search probes, and
# info reads no content.
id=0x06000001
hyperfine --warmup 3 --runs 20 "$dravik info $vra $id"
if command -v strace >/dev/null; then
  strace -e trace=openat,pread64 -e signal=none "$dravik" info "$vra" "$id" 2>&1 >/dev/null |
    awk -v vra="\"$vra\"" -v id="$id" -v size="$archive_bytes" '
      index($0, vra) && /^openat/ { fd = $NF }
      fd != "" && index($0, "pread64(" fd ",") == 1 { n++; bytes += $NF }
      END { printf "info %s: %d positioned reads of the archive, %d of its %d bytes\n", id, n, bytes, size }'
fi
