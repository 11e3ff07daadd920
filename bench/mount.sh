#!/usr/bin/env bash
# The mounted archive read by ordinary tools, each against the same work
# without the mount in one hyperfine run; the peak RSS column is the mount's
# server, taken after the row (its peak over everything done so far).
#   bench/mount.sh [BUILD_DIR]     (DRAVIK=... measures another binary)
# Goals: find over the mounted cell DAT within 3 s (find-cell; find-first is
# the first walk after mounting); tar of a portal's raw/
# within 2x tar of the directory unpack writes; mount and the first ls of
# the root within 1.5x meta; the server under 300 MB throughout.
# Needs /dev/fuse; the archives are those of patched_cell_dat.sh and
# archive_commands.sh (made when missing).
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 5
dravik=$(realpath "$dravik")
work=$(realpath -m "$work")
patched_cell_inputs
portal="$work/unpack-portal.dat"
entries="$work/unpack-entries"
[ -f "$portal" ] || "$(dirname "$0")/archive_commands.sh" "$build" > /dev/null
[ -d "$entries" ] || "$dravik" unpack "$portal" "$entries" > /dev/null

point="$work/mount-point"
mkdir -p "$point"
server_rss() {  # peak RSS of the server in KB
  awk '/VmHWM/ {print $2}' "/proc/$(pgrep -f "dravik mount .* $point\$" | head -1)/status"
}
cleanup() { mountpoint -q "$point" && "$dravik" umount "$point" || true; }
trap cleanup EXIT

table_header
# Mounting and the first listing of the root: the walk of the index, as meta
# makes it.
table_row mount+ls meta "$dravik meta $cell" \
  "$dravik mount $cell $point && ls $point && $dravik umount $point"

"$dravik" mount "$cell" "$point"
table_row find-cell find-raw "find $point/eor/cell/raw -type f | wc -l" \
  "find $point -type f | wc -l"
echo "server peak RSS after find: $(( $(server_rss) / 1024 )) MB"
# find-cell walks what the kernel keeps from the walks before it (a warm-up
# run comes first); the first walk after mounting asks the file system for
# every listing.
table_row find-first find-raw "find $point/eor/cell/raw -type f | wc -l" \
  "find $point -type f | wc -l" "$dravik umount $point; $dravik mount $cell $point"
"$dravik" umount "$point"

"$dravik" mount "$portal" "$point"
label=$(ls "$point")/$(ls "$point/$(ls "$point")")
table_row tar-raw tar-dir "tar -cf /dev/null -C $entries ." "tar -cf /dev/null -C $point/$label/raw ."
echo "server peak RSS after tar: $(( $(server_rss) / 1024 )) MB"
"$dravik" umount "$point"
