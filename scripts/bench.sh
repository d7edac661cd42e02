#!/usr/bin/env bash
# Builds the benchmarks (x86-64 release) and runs each, or those named, with
# repetitions; then prints one table of ratios against each row's peer
# (bench/ratios.tsv), from the medians of the repetitions. Each program's
# results (Google Benchmark's JSON) stay in build/bench/results/<program>.json
# until the next run, which starts the folder afresh.
#   scripts/bench.sh [program ...]      BENCH_REPETITIONS (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset bench >/dev/null
cmake --build --preset bench
out=$PWD/build/bench/results
rm -rf "$out"
mkdir -p "$out"
for b in build/bench/bench/*_bench; do
  name=$(basename "$b")
  [ $# -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
  echo "== $name"
  # The hash baselines are OpenSSL's portable C code: its assembler paths are
  # masked, and OpenSSL reads the mask when it loads.
  env OPENSSL_ia32cap=0 "$b" --benchmark_min_time=0.2 \
    --benchmark_repetitions="${BENCH_REPETITIONS:-3}" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/$name.json" --benchmark_out_format=json
  echo "results: $out/$name.json"
done
echo
python3 scripts/bench_ratios.py bench/ratios.tsv "$out"
