#!/usr/bin/env bash
# Builds both presets (i386 release with assertions, x86-64 debug with ASan and
# UBSan); runs every i386 test in a process of its own and the replay of every
# committed fuzz corpus in the x86-64 build; builds the benchmark programs in
# the x86-64 tree (built only, not run); checks that neither build's target
# graph has a cycle and that every #include keeps to the floors of LAYERS
# (scripts/check_layers.py); then runs every test program of both builds
# whole, shuffled and repeated, so that no test leans on what another left
# behind (the x86-64 programs run only so: a process per test under ASan
# would add about 14 minutes to a two-core CI run); then builds the tsan preset and runs the test
# programs that use threads under ThreadSanitizer, each test in a process of
# its own. Ends with a table per run: tests run, passed, failed, skipped with
# their reasons.
#
# A test that misses a tool or library on this machine (the openssl command,
# libssl, nss_wrapper, a locale, python3, ...) fails here instead of skipping
# (VELDRA_STRICT_SKIPS); skips by design stay skips, with their reason.
# Every step runs even after one failed; the exit status is 1 when any did.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
export VELDRA_STRICT_SKIPS=1

failed=()
times=()
step() {  # name, command...
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@" || failed+=("$name")
  times+=("$(printf '%6d s  %s' $((SECONDS - start)) "$name")")
}
step "i386 build and tests" cmake --workflow --preset i386
step "x86-64 build and fuzz corpora" cmake --workflow --preset x86-64
step "x86-64 benchmarks built" cmake --build --preset x86-64-benchmarks
step "i386 build graph" python3 scripts/check_build_graph.py build/i386
step "x86-64 build graph" python3 scripts/check_build_graph.py build/x86-64
step "layers" python3 scripts/check_layers.py
step "layers self-test" python3 scripts/check_layers.py --self-test
step "i386 programs whole" scripts/whole.sh build/i386
step "x86-64 programs whole" scripts/whole.sh build/x86-64
step "tsan build and tests" cmake --workflow --preset tsan

python3 scripts/test_summary.py build/i386 build/i386/whole build/x86-64 build/x86-64/whole build/tsan
echo
printf '%s\n' "${times[@]}"
printf '%6d s  total\n' "$SECONDS"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all steps passed"
