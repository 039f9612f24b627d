#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a set time each, starting from
# the seed corpus in fuzz/corpus/<target> (new inputs go to a work corpus in
# the build directory, so the repository's corpus stays small).
#   fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]
# Fails when a target finds a crash, a leak, a timeout or a broken
# expectation; the input is left in BUILD_DIR/fuzz/artifacts.
set -uo pipefail
build_dir=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
source_dir=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for seeds in "$source_dir"/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# Longest input and per-input time limit of each target.
declare -A max_len=([fen]=256 [uci]=8192 [book]=4096 [pgn]=8192 [nnue]=4096 [tablebase]=8192)
status=0
summary=()
for target in "${targets[@]}"; do
  binary="$build_dir/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: no binary $binary" >&2
    status=1
    continue
  fi
  work="$build_dir/fuzz/work/$target"
  artifacts="$build_dir/fuzz/artifacts/$target/"
  log="$build_dir/fuzz/$target.log"
  mkdir -p "$work" "$artifacts"
  dict=()
  [ -f "$source_dir/$target.dict" ] && dict=(-dict="$source_dir/$target.dict")
  echo "fuzz: $target for ${seconds} s"
  "$binary" -max_total_time="$seconds" -max_len="${max_len[$target]:-4096}" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="$artifacts" "$work" "$source_dir/corpus/$target" >"$log" 2>&1
  result=$?
  runs=$(grep -o '^stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  if [ $result -ne 0 ]; then
    status=1
    summary+=("$target: FAILED after ${runs:-?} runs (log $log, inputs in $artifacts)")
    grep -m1 -A3 -E '^(==[0-9]+==ERROR|fuzz expectation failed|SUMMARY)' "$log" >&2 || tail -20 "$log" >&2
  else
    summary+=("$target: ${runs:-?} runs in ${seconds} s, no failure")
  fi
done
printf 'fuzz: %s\n' "${summary[@]}"
exit $status
