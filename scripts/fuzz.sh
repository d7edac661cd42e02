#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang with ASan and UBSan, the
# programs fuzz/X.cmake makes from the library targets) and runs each for a
# while. Not part of CI.
#   scripts/fuzz.sh [seconds per target] [target name ...]
# Corpora and crash files stay in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
out=build/fuzz
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

for program in $(find "$out/fuzz" -maxdepth 1 -type f -name '*_fuzz*' -perm -u+x | sort); do
  name=$(basename "$program")
  [ $# -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
  mkdir -p "$out/corpus/$name" "$out/crashes/$name"
  echo "== $name: running ${seconds}s"
  "$program" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -artifact_prefix="$out/crashes/$name/" "$out/corpus/$name"
done
