#!/usr/bin/env bash
# Runs every test program of a build folder whole, with --gtest_shuffle and
# --gtest_repeat=2, up to CTEST_PARALLEL_LEVEL programs at once; prints the
# output and shuffle seed of a program that fails and exits non-zero.
#   scripts/whole.sh <build folder> [extra gtest flag ...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
programs=$(find "$dir/tests" -maxdepth 1 -type f -name '*_tests' -perm -u+x | sort)
[ -n "$programs" ] || { echo "whole.sh: no test programs in $dir/tests" >&2; exit 1; }
run() {  # program, log folder, extra flags
  local p=$1 out=$2/$(basename "$1").log seed=$((RANDOM % 99999 + 1))
  shift 2
  if "$p" --gtest_shuffle --gtest_random_seed="$seed" --gtest_repeat=2 --gtest_brief=1 "$@" >"$out" 2>&1; then
    echo "whole: $(basename "$p") passed"
  else
    cat "$out"
    echo "whole: $(basename "$p") FAILED with --gtest_random_seed=$seed"
    return 1
  fi
}
export -f run
printf '%s\n' $programs |
  xargs -P "${CTEST_PARALLEL_LEVEL:-$(nproc)}" -I{} bash -c 'run "$@"' _ {} "$log" "$@"
