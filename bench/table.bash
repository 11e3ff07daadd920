# Sourced by the benchmark scripts: each row of a table times a command
# against its baseline in the same hyperfine run, then takes the command's
# peak RSS. Needs $work (where the JSON goes) and $runs; $warmup warm-up runs
# (1 if unset) come before them.
#   table_header
#   table_row NAME BASELINE_NAME BASELINE_COMMAND COMMAND [PREPARE]
# PREPARE runs before every timed run of both (and once before the RSS run).
# After a row, $row_rss holds the command's peak RSS in KB.
#   run_stats COMMAND
# prints the seconds and the peak RSS in KB of one run of a shell command.

# What every script starts from: $build (the first argument, else build),
# $dravik ($DRAVIK, else the build's), $work ($BENCH_DIR, else
# $build/bench-out; made) and $runs ($BENCH_RUNS, else RUNS, else 1).
#   bench_setup "${1:-}" [RUNS]
bench_setup() {
  build=${1:-build}
  dravik=${DRAVIK:-$build/apps/vandrel-tools/dravik}
  work=${BENCH_DIR:-$build/bench-out}
  runs=${BENCH_RUNS:-${2:-1}}
  mkdir -p "$work"
}

# The benchmark cell DAT (1,009,145 entries, make_patched_cell_dat's) and its
# landblock ids, made once under $work from $build: sets $cell and $ids.
patched_cell_inputs() {
  cell="$work/patched_cell.dat"
  ids="$work/patched_cell_ids.txt"
  [ -f "$cell" ] && [ -f "$ids" ] || "$build/testing/make_patched_cell_dat" "$cell" "$ids"
}

table_header() {
  printf '%-14s %9s %-10s %9s %7s %10s\n' command time baseline time ratio 'peak RSS'
}

# The command's output is dropped unless it redirects it; its exit status is
# ignored, as hyperfine -i ignores it.
run_stats() {
  { /usr/bin/time -f '%e %M' sh -c "$1 2>/dev/null" 2>&1 >/dev/null || true; } | tail -1
}

table_row() {
  local json="$work/table-$1.json"
  local prepare=()
  [ -n "${5:-}" ] && prepare=(--prepare "$5")
  hyperfine --warmup "${warmup:-1}" --runs "$runs" "${prepare[@]}" --export-json "$json" \
    --style none -i "$3" "$4" > /dev/null 2>&1
  [ -n "${5:-}" ] && sh -c "$5"
  local stats
  stats=$(run_stats "$4")
  row_rss=${stats#* }
  jq -r --arg n "$1" --arg base "$2" --arg rss "$row_rss" \
    '.results | "\($n) \(.[1].mean) \($base) \(.[0].mean) \(.[1].mean / .[0].mean) \($rss)"' "$json" |
    awk '{printf "%-14s %8.3fs %-10s %8.3fs %6.2fx %7.1f MB\n", $1, $2, $3, $4, $5, $6 / 1024}'
}
