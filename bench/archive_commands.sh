#!/usr/bin/env bash
# The whole-archive commands against the general tools that do the same job,
# each pair in the same hyperfine run, page cache warm. Prints one table:
# command, time, baseline, time of the baseline, ratio, peak RSS.
#   unpack  of a ~400 MB portal DAT (78,000 entries) into an empty directory
#           vs `tar -xf` of a tar of the same files into an empty directory;
#   verify  of the patched-shape cell DAT vs `cat FILE > /dev/null`;
#   verify  of a ~1 GB VRA made by `vra-pack -c` vs `zstd -t` of the same
#           directory as one tar stream compressed at level 3;
#   diff    of two VRA archives converted from the cell DAT vs `cmp`, and of
#           the cell DAT with a copy of itself vs `cmp`.
# Goals: unpack at most 1.5x, verify at most 4x (DAT) and 1.5x (VRA), diff at
# most 2x, peak RSS of each under 200 MB.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 3

# Inputs, made once under the build tree.
patched_cell_inputs
a="$work/patched_cell_a.vra"
b="$work/patched_cell_b.vra"
[ -f "$a" ] || "$dravik" convert "$cell" -o "$a" -c > /dev/null
[ -f "$b" ] || cp "$a" "$b"
cell_copy="$work/patched_cell_copy.dat"
[ -f "$cell_copy" ] || cp "$cell" "$cell_copy"
entries="$work/unpack-entries"
portal="$work/unpack-portal.dat"
tarball="$work/unpack-entries.tar"
[ -d "$entries" ] || "$build/testing/make_pack_dir" "$entries" 78000 400000000
[ -f "$portal" ] || "$build/testing/make_dat_from_dir" "$portal" "$entries"
[ -f "$tarball" ] || tar -cf "$tarball" -C "$entries" .
pack_input="$work/pack-input"
packed="$work/pack-input.vra"
stream="$work/pack-input.tar.zst"
[ -d "$pack_input" ] || "$build/testing/make_pack_dir" "$pack_input" 100000 1000000000
[ -f "$packed" ] || "$dravik" vra-pack -c "$pack_input" "$packed" > /dev/null
[ -f "$stream" ] || tar -cf - -C "$pack_input" . | zstd -3 -q -c > "$stream"
out="$work/unpack-out"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
table_header
table_row unpack tar-xf "tar -xf $tarball -C $out" "$dravik unpack $portal $out > /dev/null" \
  "rm -rf $out && mkdir -p $out"
rm -rf "$out"
table_row verify-dat cat "cat $cell > /dev/null" "$dravik verify $cell > /dev/null"
table_row verify-vra zstd-t "zstd -t -q $stream" "$dravik verify $packed > /dev/null"
table_row diff cmp "cmp $a $b" "$dravik diff $a $b > /dev/null"
table_row diff-dat cmp "cmp $cell $cell_copy" "$dravik diff $cell $cell_copy > /dev/null"
