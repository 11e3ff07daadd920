#!/usr/bin/env bash
# The Python module against the command line and the general tools, each pair
# in the same hyperfine run, page cache warm:
#   py-walk    `sum(e.size for e in archive)` over the patched-shape cell DAT
#              (1,009,145 entries) vs `dravik list --jsonl > /dev/null`;
#   py-read    `archive.read` of every entry of the ~400 MB portal DAT
#              (78,000 entries) vs `cat FILE > /dev/null`;
#   py-verify  `vandrel.verify` of the cell DAT vs `dravik verify`.
# Goals: py-walk at most 1.5x, py-read at most 3x, py-verify at most 1.1x.
# The interpreter is the one the module was built for.
set -euo pipefail
. "$(dirname "$0")/table.bash"
build=${1:-build}
dravik=${DRAVIK:-$build/apps/vandrel-tools/dravik}
work=${BENCH_DIR:-$build/bench-out}
runs=${BENCH_RUNS:-3}
python=$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
export PYTHONPATH="$(cd "$build/bindings/python" && pwd)"
mkdir -p "$work"

# Inputs, made once under the build tree (the same as archive_commands.sh's).
patched_cell_inputs
entries="$work/unpack-entries"
portal="$work/unpack-portal.dat"
[ -d "$entries" ] || "$build/testing/make_pack_dir" "$entries" 78000 400000000
[ -f "$portal" ] || "$build/testing/make_dat_from_dir" "$portal" "$entries"

walk="import vandrel; print(sum(e.size for e in vandrel.open('$cell')))"
read_all="import vandrel
a = vandrel.open('$portal')
print(sum(len(a.read(e.file_id)) for e in a))"
verify="import vandrel; print(len(vandrel.verify('$cell')))"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
table_header
table_row py-walk list-jsonl "$dravik list --jsonl $cell > /dev/null" "$python -c \"$walk\" > /dev/null"
table_row py-read cat "cat $portal > /dev/null" "$python -c \"$read_all\" > /dev/null"
table_row py-verify verify "$dravik verify $cell > /dev/null" "$python -c \"$verify\" > /dev/null"
