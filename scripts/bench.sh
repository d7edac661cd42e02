#!/usr/bin/env bash
# Builds the benchmarks (x86-64 release) and runs each, or those named.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset bench >/dev/null
cmake --build --preset bench
for b in build/bench/bench/*_bench; do
  [ $# -eq 0 ] || [[ " $* " == *" $(basename "$b") "* ]] || continue
  echo "== $(basename "$b")"
  # The hash baselines are OpenSSL's portable C code: its assembler paths are
  # masked, and OpenSSL reads the mask when it loads.
  env OPENSSL_ia32cap=0 "$b" --benchmark_min_time=0.2
done
