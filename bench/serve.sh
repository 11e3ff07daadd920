#!/usr/bin/env bash
# dravik serve of the benchmark world (the cell DAT of make_patched_cell_dat,
# 1,009,145 entries, and the portal DAT of world_db.sh: the spell table and
# 311 weenie tables) on loopback:
#   first-request  seconds from starting the server to its first answer
#                  (/api/archives), the best of $runs starts;
#   documents      the API documents of one entry, one weenie and one
#                  landblock, asked by 32 clients at once over keep-alive
#                  connections, a bounded loop of 200 rounds each;
#   tiles          the first tile of a zoom level (which draws that level's
#                  map), then a tile not asked before, then a tile asked
#                  again (kept);
#   peak RSS       of the server after every tile of zoom level 1 has been
#                  fetched (by 8 clients).
# Goals: first answer < 1 s; documents p99 < 5 ms; a tile < 30 ms cold and
# < 1 ms kept; peak RSS < 300 MB.
#   bench/serve.sh [BUILD_DIR]     (DRAVIK=... measures another binary)
set -euo pipefail
. "$(dirname "$0")/table.bash"
bench_setup "${1:-}" 5
patched_cell_inputs
portal="$work/world_portal.dat"
[ -f "$portal" ] || "$build/testing/make_weenie_dat" "$portal" 311 320 6000
load="$build/libs/vandrel-serve/serve_load"
port=${BENCH_PORT:-18431}
base="http://127.0.0.1:$port"

server=""
stop() { [ -n "$server" ] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null || true; server=""; }
trap stop EXIT
start() {
  "$dravik" serve --port "$port" "$portal" "$cell" > /dev/null &
  server=$!
}
# Seconds until the first answer of a server started now.
first_answer() {
  local t0 t1
  t0=$(date +%s.%N)
  start
  until curl -sf -o /dev/null "$base/api/archives"; do sleep 0.005; done
  t1=$(date +%s.%N)
  stop
  echo "$t1 - $t0" | bc
}
# Milliseconds of one request.
one() { "$load" "$port" 1 1 "$1" | awk '{print $6}'; }

best=$(for _ in $(seq "$runs"); do first_answer; done | sort -n | head -1)
printf '%-16s %s s (best of %s)\n' first-request "$best" "$runs"

start
until curl -sf -o /dev/null "$base/api/archives"; do sleep 0.01; done
curl -sf "$base/api/n/eor/portal/table/weenies" -o "$work/serve-weenies.jsonl"
wcid=$(sed -n '1s/.*"wcid":"0x\([0-9A-F]*\)".*/\1/p' "$work/serve-weenies.jsonl")
urls=("/api/n/eor/cell/entry/A9B4FFFF" "/api/n/eor/portal/weenie/$((16#$wcid))" "/api/n/eor/cell/landblock/A9B4")
for url in "${urls[@]}"; do curl -sf -o /dev/null "$base$url"; done  # made once, as any first look
printf '%-16s %s\n' documents "$("$load" "$port" 32 200 "${urls[@]}")"

printf '%-16s %s ms\n' tile-first-z1 "$(one /api/n/eor/cell/tile/1/8/8.png)"
printf '%-16s %s ms\n' tile-cold "$(one /api/n/eor/cell/tile/1/7/8.png)"
printf '%-16s %s ms\n' tile-kept "$(one /api/n/eor/cell/tile/1/7/8.png)"
tiles="$work/serve-tiles.txt"
for y in $(seq 0 15); do for x in $(seq 0 15); do echo "/api/n/eor/cell/tile/1/$x/$y.png"; done; done > "$tiles"
printf '%-16s %s\n' all-tiles-z1 "$("$load" "$port" 8 1 "@$tiles")"
printf '%-16s %s MB\n' 'peak RSS' "$(( $(awk '/VmHWM/ {print $2}' "/proc/$server/status") / 1024 ))"
