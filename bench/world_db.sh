#!/usr/bin/env bash
# The world database and its rows, against anchors in the same run:
#   db            `db` of the benchmark world's cell DAT (1,009,145 entries:
#                 255 x 255 landblocks, 1,500,000 objects, cell-like fillers,
#                 as make_patched_cell_dat writes it) and a portal DAT of the
#                 spell table and 311 weenie tables (99,520 weenies), against
#                 sqlite3's own `.import` of the same rows from CSV files into
#                 the same tables (journal and sync off), then the same
#                 indexes, search tables and R*Tree made after the rows (the
#                 CSV files are written from the database beforehand, outside
#                 the timed part);
#   dump-objects  `dump --table objects` of the cell DAT, against
#                 `landblock-objects-batch` over every landblock.
# Then the questions, each through its index against the same question
# answered by a scan, in milliseconds per query (Python's sqlite3 module on
# the database db wrote, best of five rounds of 20):
#   box3x3        the objects of the 3 x 3 landblocks around 0x7F7F (R*Tree)
#   rect          the objects within a rectangle of landblock 0x7F7F (R*Tree)
#   fts-word      the weenies whose name has a word few names share (FTS5)
#                 against LIKE
#   weenie-type   the int keys used by weenie type 1 (index on weenie_type)
# BENCH_SIDE and BENCH_OBJECTS use a generated cell DAT of SIDE x SIDE
# landblocks holding OBJECTS objects (and nothing else) instead.
# Prints two tables: command, time, baseline, time of the baseline, ratio,
# peak RSS; and question, ms, scan ms, ratio, rows.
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
# tables, then makes what db makes after its rows.
db="$work/world.sqlite"
rm -f "$db"
"$dravik" db "$portal" "$cell" -o "$db" > /dev/null
csv="$work/world_csv"
rm -rf "$csv" && mkdir -p "$csv"
import="$work/world_import.sql"
world_tables="'archives','entries','spells','weenies','weenie_int','weenie_int64','weenie_bool',\
'weenie_float','weenie_string','weenie_data_id','weenie_instance_id','landblocks','objects'"
{
  printf 'PRAGMA page_size = 16384;\nPRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n'
  sqlite3 "$db" "SELECT sql || ';' FROM sqlite_master WHERE name IN ($world_tables)"
  printf 'BEGIN;\n.mode csv\n'
  for table in $(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE name IN ($world_tables)"); do
    sqlite3 -csv "$db" "SELECT * FROM $table" > "$csv/$table.csv"
    echo ".import $csv/$table.csv $table"
  done
  sqlite3 "$db" "SELECT sql || ';' FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
  sqlite3 "$db" "SELECT sql || ';' FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%'"
  cat <<'SQL'
INSERT INTO weenies_fts (rowid, name, archive_id, weenie_id) SELECT weenie_id, name, archive_id, weenie_id FROM weenies WHERE name IS NOT NULL;
INSERT INTO spells_fts (name, description, archive_id, entry_index, spell_id) SELECT name, description, archive_id, entry_index, spell_id FROM spells;
INSERT INTO objects_rtree SELECT row_number() OVER (ORDER BY archive_id, entry_index, ordinal), grid_x, grid_x, grid_y, grid_y, x, x, y, y, archive_id, entry_index, ordinal FROM objects WHERE x IS NOT NULL AND y IS NOT NULL;
COMMIT;
SQL
} > "$import"
echo "rows: $(cat "$csv"/*.csv | wc -l)"

table_header
table_row db sqlite3 "rm -f $work/imported.sqlite; sqlite3 $work/imported.sqlite < $import" \
  "rm -f $work/bench.sqlite; $dravik db $portal $cell -o $work/bench.sqlite"
table_row dump-objects batch "$dravik landblock-objects-batch $cell < $ids > /dev/null" \
  "$dravik dump $cell --table objects > /dev/null"

echo
python3 - "$db" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
# The last word of a name from the middle of the table: a word few names share.
word = db.execute("SELECT name FROM weenies WHERE name IS NOT NULL ORDER BY weenie_id LIMIT 1 "
                  "OFFSET (SELECT count(*) / 2 FROM weenies)").fetchone()[0].split()[-1]
questions = [
    ("box3x3",
     "SELECT o.* FROM objects_rtree r JOIN objects o USING (archive_id, entry_index, ordinal) "
     "WHERE r.min_grid_x BETWEEN 0x7E AND 0x80 AND r.min_grid_y BETWEEN 0x7E AND 0x80",
     "SELECT * FROM objects WHERE +grid_x BETWEEN 0x7E AND 0x80 AND +grid_y BETWEEN 0x7E AND 0x80"),
    ("rect",
     "SELECT o.* FROM objects_rtree r JOIN objects o USING (archive_id, entry_index, ordinal) "
     "WHERE r.min_grid_x = 0x7F AND r.min_grid_y = 0x7F AND r.min_x >= 0 AND r.max_x <= 96 "
     "AND r.min_y >= 0 AND r.max_y <= 96",
     "SELECT * FROM objects WHERE +grid_x = 0x7F AND +grid_y = 0x7F AND x BETWEEN 0 AND 96 "
     "AND y BETWEEN 0 AND 96"),
    ("fts-word",
     f"SELECT w.* FROM weenies_fts f JOIN weenies w USING (archive_id, weenie_id) "
     f"WHERE weenies_fts MATCH '\"{word}\"'",
     f"SELECT * FROM weenies WHERE ' ' || name || ' ' LIKE '% {word} %'"),
    ("weenie-type",
     "SELECT p.key, count(*) FROM weenies w JOIN weenie_int p USING (archive_id, weenie_id) "
     "WHERE w.weenie_type = 1 GROUP BY p.key",
     "SELECT p.key, count(*) FROM weenies w JOIN weenie_int p USING (archive_id, weenie_id) "
     "WHERE +w.weenie_type = 1 GROUP BY p.key"),
]
def ms(sql):
    best = None
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(20):
            rows = db.execute(sql).fetchall()
        took = (time.perf_counter() - start) / 20 * 1000
        best = took if best is None else min(best, took)
    return best, len(rows)
print(f"{'question':<14} {'ms':>9} {'scan ms':>9} {'ratio':>8} {'rows':>7}")
for name, indexed, scan in questions:
    fast, n = ms(indexed)
    slow, m = ms(scan)
    assert n == m, (name, n, m)
    print(f"{name:<14} {fast:9.3f} {slow:9.3f} {slow / fast:7.0f}x {n:7d}")
PY
