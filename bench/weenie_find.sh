#!/usr/bin/env bash
# weenie-find over a portal DAT of 200 weenie tables holding 100,000 weenies
# in total, against `cat FILE > /dev/null` of the same file, in the same run:
# find-hit looks for class id 1 (in the first and the last table), find-miss
# for a class id no table holds. Prints one table: command, time, baseline,
# time of the baseline, ratio, peak RSS.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 10
warmup=2
dat="$work/weenie_portal.dat"
[ -f "$dat" ] || "$build/testing/make_weenie_dat" "$dat" 200 500
ls -l "$dat"

table_header
table_row find-hit cat "cat $dat > /dev/null" "$dravik weenie-find $dat 1"
table_row find-miss cat "cat $dat > /dev/null" "$dravik weenie-find $dat 999999"
