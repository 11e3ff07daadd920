#!/usr/bin/env bash
# The whole-archive commands over archives crafted against them:
#   bomb    a ~1 MB VRA of eight zstd entries of 4 GiB each: verify's peak RSS
#           with one and with two threads (goal: under 300 MB), and its time;
#   labels  a 1,000,000-entry index whose entries each carry a namespace
#           label of their own: verify, diff with itself and unpack --type 1,
#           each against `cat` of the archive (goal: each under 10 s).
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}"

bomb="$work/crafted-bomb.vra"
labels="$work/crafted-labels.vra"
[ -f "$bomb" ] || "$build/testing/make_crafted_vra" bomb "$bomb"
[ -f "$labels" ] || "$build/testing/make_crafted_vra" labels 1000000 "$labels"

# Prints: what, seconds, peak RSS of one run of a shell command.
measure() {
  awk -v w="$1" '{printf "%-26s %8.2fs %8.1f MB\n", w, $1, $2 / 1024}' <<< "$(run_stats "$2")"
}

printf '%-26s %9s %11s\n' command time 'peak RSS'
printf 'bomb: %s bytes\n' "$(stat -c %s "$bomb")"
measure "verify bomb --threads 1" "$dravik verify $bomb --threads 1"
measure "verify bomb --threads 2" "$dravik verify $bomb --threads 2"
printf 'labels: %s bytes\n' "$(stat -c %s "$labels")"
measure "cat labels" "cat $labels"
measure "verify labels" "$dravik verify $labels"
measure "diff labels labels" "$dravik diff $labels $labels"
rm -rf "$work/crafted-unpack"
measure "unpack labels --type 1" "$dravik unpack $labels $work/crafted-unpack --type 1"
rm -rf "$work/crafted-unpack"
