#!/usr/bin/env bash
# The Python module against the command line and the general tools, each pair
# in the same hyperfine run, page cache warm:
#   py-walk    `sum(e.size for e in archive)` over the patched-shape cell DAT
#              (1,009,145 entries) vs `dravik list --jsonl > /dev/null`;
#   py-read    `archive.read` of every entry of the ~400 MB portal DAT
#              (78,000 entries) vs `cat FILE > /dev/null`, twice: with the
#              contents laid out in id order (as a writer adding files by id
#              lays them out), and scattered (the file system's hash order);
#              each also as the read loop alone, timed inside the interpreter
#              (best of $runs), against the same cat: the interpreter's own
#              start and the index walk left out;
#   py-contents `archive.contents()` over the scattered portal DAT, the pass
#              in file order, vs the same cat;
#   py-verify  `vandrel.verify` of the cell DAT vs `dravik verify`;
# and, timed inside the interpreter (best of $runs), each against its anchor
# in the same process:
#   py-frame   `pd.DataFrame(archive)` of the cell DAT vs `pd.DataFrame(rows,
#              columns=Entry._fields)` of the same entries already held as a
#              list of tuples;
#   py-wide    `pd.DataFrame(portal.weenies(flat=True))` of the world's portal
#              DAT (311 weenie tables, 99,520 weenies) vs `pd.DataFrame` of the
#              same flat dicts already held in a list;
#   py-open    `archive.open(id).read()` of every entry of the scattered portal
#              DAT vs `archive.read(id)`.
# Goals: py-walk at most 1.15x, py-read at most 2.5x, py-verify at most 1.1x,
# py-frame and py-wide at most 1.5x, py-open at most 1.2x.
# The interpreter is the one the module was built for (pandas: Debian's).
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 3
python=$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
export PYTHONPATH="$(cd "$build/bindings/python" && pwd)"

# Inputs, made once under the build tree (the same as archive_commands.sh's).
patched_cell_inputs
entries="$work/unpack-entries"
portal="$work/unpack-portal.dat"
[ -d "$entries" ] || "$build/testing/make_pack_dir" "$entries" 78000 400000000
by_id="$work/portal-by-id.dat"
[ -f "$portal" ] || "$build/testing/make_dat_from_dir" "$portal" "$entries"
[ -f "$by_id" ] || "$build/testing/make_dat_from_dir" "$by_id" "$entries" by-id

walk="import vandrel; print(sum(e.size for e in vandrel.open('$cell')))"
read_all() {
  echo "import vandrel
a = vandrel.open('$1')
print(sum(len(a.read(e.file_id)) for e in a))"
}
# The read loop alone: seconds, the best of $runs.
read_loop() {
  "$python" -c "import time, vandrel
a = vandrel.open('$1')
ids = [e.file_id for e in a]
best = None
for _ in range($runs):
    start = time.perf_counter()
    for i in ids:
        a.read(i)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(best)"
}
# A row for the loop alone against the baseline of the row before.
loop_row() {
  local base seconds
  base=$(jq -r '.results[0].mean' "$work/table-$2.json")
  seconds=$(read_loop "$3")
  awk -v n="$1" -v t="$seconds" -v b="$base" \
    '{} END {printf "%-14s %8.3fs %-10s %8.3fs %6.2fx\n", n, t, "cat", b, t / b}' < /dev/null
}
verify="import vandrel; print(len(vandrel.verify('$cell')))"
world_portal="$work/world_portal.dat"
[ -f "$world_portal" ] || "$build/testing/make_weenie_dat" "$world_portal" 311 320 6000

# A row of two timings inside one interpreter: the script defines ours() and
# anchor(); each is timed best of $runs.
pair_row() {
  local times
  times=$("$python" -c "import time, vandrel
import pandas as pd
$3
def best(f):
    took = []
    for _ in range($runs):
        start = time.perf_counter()
        f()
        took.append(time.perf_counter() - start)
    return min(took)
print(best(ours), best(anchor))")
  awk -v n="$1" -v b="$2" -v t="${times% *}" -v a="${times#* }" \
    '{} END {printf "%-14s %8.3fs %-10s %8.3fs %6.2fx\n", n, t, b, a, t / a}' < /dev/null
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
table_header
table_row py-walk list-jsonl "$dravik list --jsonl $cell > /dev/null" "$python -c \"$walk\" > /dev/null"
table_row py-read-id cat "cat $by_id > /dev/null" "$python -c \"$(read_all "$by_id")\" > /dev/null"
loop_row py-loop-id py-read-id "$by_id"
table_row py-read-scat cat "cat $portal > /dev/null" "$python -c \"$(read_all "$portal")\" > /dev/null"
loop_row py-loop-scat py-read-scat "$portal"
contents="import vandrel
print(sum(len(d) for e, d in vandrel.open('$portal').contents()))"
table_row py-contents cat "cat $portal > /dev/null" "$python -c \"$contents\" > /dev/null"
table_row py-verify verify "$dravik verify $cell > /dev/null" "$python -c \"$verify\" > /dev/null"
pair_row py-frame rows-frame "a = vandrel.open('$cell')
rows = [tuple(e) for e in a]
ours = lambda: pd.DataFrame(a)
anchor = lambda: pd.DataFrame(rows, columns=vandrel.Entry._fields)"
pair_row py-wide dicts-frame "p = vandrel.open('$world_portal')
flat = list(p.weenies(flat=True))
ours = lambda: pd.DataFrame(p.weenies(flat=True))
anchor = lambda: pd.DataFrame(flat)"
pair_row py-open read "a = vandrel.open('$portal')
ids = list(a.keys())
def ours():
    for i in ids:
        a.open(i).read()
def anchor():
    for i in ids:
        a.read(i)"
