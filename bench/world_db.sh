#!/usr/bin/env bash
# The world database and its rows, against anchors in the same run:
#   db            `db` of the benchmark world's cell DAT (1,009,145 entries:
#                 255 x 255 landblocks, 1,500,000 objects, cell-like fillers,
#                 as make_patched_cell_dat writes it) and a portal DAT of the
#                 spell table and 311 weenie tables (99,520 weenies), against
#                 sqlite3's own `.import` of the same rows from CSV files into
#                 the same tables without indexes (the CSV files are written
#                 from the database beforehand, outside the timed part);
#   dump-objects  `dump --table objects` of the cell DAT, against
#                 `landblock-objects-batch` over every landblock.
# BENCH_SIDE and BENCH_OBJECTS use a generated cell DAT of SIDE x SIDE
# landblocks holding OBJECTS objects (and nothing else) instead.
# Prints one table: command, time, baseline, time of the baseline, ratio, peak RSS.
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 5
if [ -n "${BENCH_SIDE:-}${BENCH_OBJECTS:-}" ]; then
  side=${BENCH_SIDE:-255}
  objects=${BENCH_OBJECTS:-1500000}
  cell="$work/world_cell_${side}_${objects}.dat"
  ids="$work/world_ids_${side}_${objects}.txt"
  [ -f "$cell" ] || "$build/testing/make_landblock_dat" "$cell" "$ids" "$objects" "$side"
else
  patched_cell_inputs
fi
portal="$work/world_portal.dat"
[ -f "$portal" ] || "$build/testing/make_weenie_dat" "$portal" 311 320 6000
ls -l "$cell" "$portal"

# The rows as CSV files, and the script that imports them into the same
# tables without indexes.
db="$work/world.sqlite"
"$dravik" db "$portal" "$cell" -o "$db" > /dev/null
csv="$work/world_csv"
rm -rf "$csv" && mkdir -p "$csv"
import="$work/world_import.sql"
sqlite3 "$db" .schema | grep -v '^CREATE INDEX' > "$import"
printf 'PRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n.mode csv\n' >> "$import"
for table in $(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE type = 'table'"); do
  sqlite3 -csv "$db" "SELECT * FROM $table" > "$csv/$table.csv"
  echo ".import $csv/$table.csv $table" >> "$import"
done
echo "rows: $(cat "$csv"/*.csv | wc -l)"

table_header
table_row db sqlite3 "rm -f $work/imported.sqlite; sqlite3 $work/imported.sqlite < $import" \
  "$dravik db $portal $cell -o $work/bench.sqlite"
table_row dump-objects batch "$dravik landblock-objects-batch $cell < $ids > /dev/null" \
  "$dravik dump $cell --table objects > /dev/null"
