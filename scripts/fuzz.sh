#!/usr/bin/env bash
# Runs the libFuzzer targets of build-fuzz, two at a time, each for SECONDS
# under a 256 MB memory limit and a 5 s per-input timeout, starting from the
# committed corpus. New inputs that add coverage are merged back into
# fuzz/corpus/<target>; crashing inputs are left in fuzz-out/<target>/.
#   scripts/fuzz.sh SECONDS [TARGET...]     (from the project root; by default
#   every target of fuzz/targets.txt)
set -euo pipefail
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
build=${FUZZ_BUILD:-build-fuzz}
# AddressSanitizer keeps freed memory in a quarantine of 256 MB by default,
# which alone would reach the memory limit; a small one still finds reuse.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=10}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
out=fuzz-out
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target of fuzz/targets.txt (comments and blank lines aside).
  mapfile -t targets < <(grep -E '^[a-z0-9_]+$' fuzz/targets.txt)
fi

dict_of() {
  case "$1" in
    dat_*|lzss) echo fuzz/dict/dat.dict ;;
    vra_*|namespace_*) echo fuzz/dict/vra.dict ;;
    text|id_text|pack_file_name) echo fuzz/dict/text.dict ;;
    *) echo "" ;;
  esac
}

run_one() {
  local target=$1 work="$out/$1"
  mkdir -p "$work/corpus"
  local dict
  dict=$(dict_of "$target")
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=256 -timeout=5 \
    -print_final_stats=1 ${dict:+-dict=$dict} -artifact_prefix="$work/" \
    "$work/corpus" "fuzz/corpus/$target" > "$work.log" 2>&1 || true
  local stats
  stats=$(grep -E "^#[0-9]+.*(DONE|pulse|NEW|REDUCE)" "$work.log" | tail -1 || true)
  # The committed corpus becomes the smallest set of the old and the new
  # inputs that keeps every feature reached.
  rm -rf "$work/merged" && mkdir -p "$work/merged"
  if "$build/fuzz/fuzz_$target" -merge=1 -rss_limit_mb=256 -timeout=5 \
       "$work/merged" "fuzz/corpus/$target" "$work/corpus" > "$work.merge.log" 2>&1; then
    rm -rf "fuzz/corpus/$target" && mv "$work/merged" "fuzz/corpus/$target"
  fi
  local crashes
  crashes=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \) | wc -l)
  echo "$target: ${seconds}s; $stats; findings: $crashes"
}

mkdir -p "$out"
running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge 2 ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
