#!/usr/bin/env bash
# Runs every test program of a build folder whole, with --gtest_shuffle and
# --gtest_repeat=VELDRA_WHOLE_REPEAT (default 2), up to CTEST_PARALLEL_LEVEL
# programs at once, each for at most VELDRA_WHOLE_TIMEOUT seconds (default
# 1200); keeps each program's
# output in <build folder>/whole/<program>.log (scripts/test_summary.py reads
# them); prints the output and shuffle seed of a program that fails, adds a
# line "<program> <seed> <exit status>" for it to <build folder>/whole/failed
# and exits non-zero.
#   scripts/whole.sh <build folder> [extra gtest flag ...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export VELDRA_WHOLE_TIMEOUT=${VELDRA_WHOLE_TIMEOUT:-1200}
export VELDRA_WHOLE_REPEAT=${VELDRA_WHOLE_REPEAT:-2}
programs=$(find "$dir/tests" -maxdepth 1 -type f -name '*_tests' -perm -u+x | sort)
[ -n "$programs" ] || { echo "whole.sh: no test programs in $dir/tests" >&2; exit 1; }
log=$dir/whole
rm -rf "$log"
mkdir -p "$log"
run() {  # program, log folder, extra flags
  local p=$1 folder=$2 out=$2/$(basename "$1").log seed=$((RANDOM % 99999 + 1)) status=0
  shift 2
  timeout -k 10 "$VELDRA_WHOLE_TIMEOUT" \
    "$p" --gtest_shuffle --gtest_random_seed="$seed" --gtest_repeat="$VELDRA_WHOLE_REPEAT" "$@" >"$out" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    echo "whole: $(basename "$p") passed"
    return 0
  fi
  # The program's output without gtest's RUN and OK lines.
  grep -vE '^\[ RUN      \] |^\[       OK \] ' "$out" || true
  echo "$(basename "$p") $seed $status" >>"$folder/failed"
  if [ "$status" -eq 124 ]; then
    echo "whole: $(basename "$p") did not end within $VELDRA_WHOLE_TIMEOUT s (--gtest_random_seed=$seed)"
  else
    echo "whole: $(basename "$p") FAILED with --gtest_random_seed=$seed"
  fi
  return 1
}
export -f run
printf '%s\n' $programs |
  xargs -P "${CTEST_PARALLEL_LEVEL:-$(nproc)}" -I{} bash -c 'run "$@"' _ {} "$log" "$@"
