#!/usr/bin/env bash
# Exporting a synthetic spell table of 10,000 spells in full to JSON, printed
# (spell-stdout) and written to a file (spell-file), each against
# `cat FILE > /dev/null` of the same archive in the same run. Prints one
# table: command, time, baseline, time of the baseline, ratio, peak RSS.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 20
warmup=3
dat="$work/spells.dat"
[ -f "$dat" ] || "$build/testing/make_spell_dat" "$dat" 10000
ls -l "$dat"

table_header
table_row spell-stdout cat "cat $dat > /dev/null" "$dravik spell-export $dat > /dev/null"
table_row spell-file cat "cat $dat > /dev/null" "$dravik spell-export $dat -o $work/spells.json"
ls -l "$work/spells.json"
