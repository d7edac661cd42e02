#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang with ASan and UBSan, only
# the programs that fuzz/X.cmake makes and the libraries they link) and runs
# each for a while, starting from its committed corpus. Not part of CI: there
# scripts/test.sh replays the committed corpora through the x86-64 build.
#   scripts/fuzz.sh [seconds per target (default 120)] [target name ...]
#   FUZZ_PARALLEL=n   targets run at once (default 1)
#   FUZZ_LIST=1       only lists the targets and their corpus folders
#   FUZZ_TIMEOUT=s    seconds one input may take (default 30: a loaded
#                     machine stalls the sanitizers' allocator for seconds)
# New inputs go to build/fuzz/corpus/<target>/, crash files to
# build/fuzz/crashes/<target>/, each run's output to build/fuzz/logs/. A
# crash file worth keeping is committed into the target's corpus folder
# (fuzz/<folder>/corpus/<target>/) together with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
out=build/fuzz
scripts/setup.sh fuzz
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

manifest=$out/fuzz/targets.tsv
if [ -n "${FUZZ_LIST:-}" ]; then
  column -t "$manifest"
  exit 0
fi
selected=()
while IFS=$'\t' read -r name corpus; do
  [ $# -eq 0 ] || [[ " $* " == *" $name "* ]] || continue
  selected+=("$name")
done <"$manifest"
for want in "$@"; do
  grep -q "^$want	" "$manifest" || { echo "fuzz.sh: no target $want (FUZZ_LIST=1 lists them)" >&2; exit 2; }
done

# Freed memory stays with the process: returning it to the system stalled
# for tens of seconds on a loaded machine and read as a hang.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1:allocator_release_to_os_interval_ms=-1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$out/logs"
run_one() {  # name
  local name=$1 corpus
  corpus=$(awk -F'\t' -v n="$name" '$1 == n { print $2 }' "$manifest")
  mkdir -p "$out/corpus/$name" "$out/crashes/$name"
  echo "== $name: ${seconds}s"
  # The first corpus folder receives what the run finds; the committed one is only read.
  if "$out/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -timeout="${FUZZ_TIMEOUT:-30}" \
      -artifact_prefix="$out/crashes/$name/" "$out/corpus/$name" "$corpus" >"$out/logs/$name.log" 2>&1; then
    echo "== $name: clean"
  else
    echo "== $name: FAILED, see $out/logs/$name.log and $out/crashes/$name/"
    return 1
  fi
}
export -f run_one
export out seconds manifest FUZZ_TIMEOUT
status=0
printf '%s\n' "${selected[@]}" | xargs -P "${FUZZ_PARALLEL:-1}" -I{} bash -c 'run_one "$@"' _ {} || status=1

echo
printf '%-36s %8s %14s %10s\n' target seconds executions result
for name in "${selected[@]}"; do
  log=$out/logs/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  result=clean
  grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |check failed|deadly signal' "$log" && result=FAILED
  printf '%-36s %8s %14s %10s\n' "$name" "${took:-?}" "${runs:-?}" "$result"
done
exit $status
