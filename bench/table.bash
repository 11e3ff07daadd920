# Sourced by the benchmark scripts that print one table: each row times a
# command against its baseline in the same hyperfine run, then takes the
# command's peak RSS. Needs $work (where the JSON goes) and $runs.
#   table_header
#   table_row NAME BASELINE_NAME BASELINE_COMMAND COMMAND [PREPARE]
# PREPARE runs before every timed run of both (and once before the RSS run).

table_header() {
  printf '%-11s %9s %-10s %9s %7s %10s\n' command time baseline time ratio 'peak RSS'
}

table_row() {
  local json="$work/table-$1.json"
  local prepare=()
  [ -n "${5:-}" ] && prepare=(--prepare "$5")
  hyperfine --warmup 1 --runs "$runs" "${prepare[@]}" --export-json "$json" --style none -i \
    "$3" "$4" > /dev/null 2>&1
  [ -n "${5:-}" ] && sh -c "$5"
  local rss
  rss=$(/usr/bin/time -f %M sh -c "$4 2>/dev/null" 2>&1 >/dev/null | tail -1)
  jq -r --arg n "$1" --arg base "$2" --arg rss "$rss" \
    '.results | "\($n) \(.[1].mean) \($base) \(.[0].mean) \(.[1].mean / .[0].mean) \($rss)"' "$json" |
    awk '{printf "%-11s %8.3fs %-10s %8.3fs %6.2fx %7.1f MB\n", $1, $2, $3, $4, $5, $6 / 1024}'
}
