#!/usr/bin/env bash
# verify of the patched-shape cell DAT against `cat FILE > /dev/null`, and
# diff of two VRA archives converted from it against `cmp` of the two files,
# each pair in the same hyperfine run. Goals: verify at most 4x cat, diff at
# most 2x cmp, peak RSS under 200 MB.
set -euo pipefail
build=${1:-build}
dravik="$build/apps/vandrel-tools/dravik"
work=${BENCH_DIR:-$build/bench-out}
mkdir -p "$work"
dat="$work/patched_cell.dat"
ids="$work/patched_cell_ids.txt"
[ -f "$dat" ] && [ -f "$ids" ] || "$build/testing/make_patched_cell_dat" "$dat" "$ids"
a="$work/patched_cell_a.vra"
b="$work/patched_cell_b.vra"
[ -f "$a" ] || "$dravik" convert "$dat" -o "$a" -c > /dev/null
[ -f "$b" ] || cp "$a" "$b"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

hyperfine --warmup 1 --runs 3 --style basic -i \
  "cat $dat > /dev/null" "$dravik verify $dat > /dev/null"
hyperfine --warmup 1 --runs 3 --style basic -i \
  "cmp $a $b" "$dravik diff $a $b > /dev/null"
for command in "verify $dat" "diff $a $b"; do
  /usr/bin/time -v $dravik $command 2>&1 >/dev/null |
    grep -E "Maximum resident" | sed "s|^|${command%% *}: |"
done
