#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/**/*_fuzz.cpp, clang with ASan and
# UBSan) and runs each for a while. Not part of CI.
#   scripts/fuzz.sh [seconds per target] [target name ...]
# A target names the library sources it needs (paths under src/) in a
# "// fuzz-sources:" line, where "@duz" stands for every source the build
# fragments src/duz/*.cmake list, and may ask for further builds with other flags
# in "// fuzz-variant: <suffix> <flags>" lines (each runs as its own target,
# <name>_<suffix>). Corpora and crash files stay in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
out=build/fuzz
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++17 -O1 -g -mcx16 -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc)

run() {  # name, then the extra compiler flags
  local name=$1
  shift
  echo "== $name: building"
  "$cxx" "${flags[@]}" "$@" -I"$(dirname "$source")" "$source" "${libs[@]}" -o "$out/$name"
  mkdir -p "$out/corpus/$name" "$out/crashes/$name"
  echo "== $name: running ${seconds}s"
  "$out/$name" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -artifact_prefix="$out/crashes/$name/" "$out/corpus/$name"
}

for source in $(find fuzz -name '*_fuzz.cpp' | sort); do
  name=$(basename "$source" .cpp)
  [ $# -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
  libs=()
  for lib in $(sed -n 's#^// fuzz-sources:##p' "$source"); do
    if [ "$lib" = @duz ]; then
      for f in $(grep -ho '^ *duz/[^ )]*\.cpp' src/duz/*.cmake); do libs+=("src/$f"); done
    else
      libs+=("src/$lib")
    fi
  done
  run "$name"
  while read -r suffix extra; do
    [ -n "$suffix" ] || continue
    # shellcheck disable=SC2086
    run "${name}_$suffix" $extra
  done < <(sed -n 's#^// fuzz-variant:##p' "$source")
done
