#!/usr/bin/env bash
# Builds the three presets (i386 release with assertions, x86-64 debug with
# ASan and UBSan, x86-64 with ThreadSanitizer) and runs every test so:
#   - i386: every test program whole, with --gtest_shuffle and
#     --gtest_repeat=2 (scripts/whole.sh), so that no test leans on what
#     another left behind, nor on what its own earlier run did. The i386
#     programs run under user-mode emulation on a kernel without 32-bit
#     support, where a process per test costs more than the tests
#     themselves: they run only whole.
#   - x86-64: the replay of every committed fuzz corpus, the build of the
#     benchmark programs (built only, not run), then every test program
#     whole and shuffled, once (the i386 run repeats them).
#   - tsan: every test in a process of its own under ThreadSanitizer, so that
#     no test leans on what another left behind either.
# Checks that neither build's target graph has a cycle, that no object of
# any build takes a static local's guard and that the lock table names every
# file that calls a lock function (scripts/check_static_guards.py and
# scripts/check_lock_table.py over each preset's objects, also CTest tests
# static_guards and lock_table, which the tsan workflow runs; each with its
# self-test), and that every #include keeps to the floors of LAYERS
# (scripts/check_layers.py).
# Ends with a table per run: tests run, passed, failed, skipped with their reasons.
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
step "i386 build" cmake --workflow --preset i386-build
step "x86-64 build and fuzz corpora" cmake --workflow --preset x86-64
step "x86-64 benchmarks built" cmake --build --preset x86-64-benchmarks
step "i386 build graph" python3 scripts/check_build_graph.py build/i386
step "x86-64 build graph" python3 scripts/check_build_graph.py build/x86-64
for preset in i386 x86-64; do
  step "$preset static guards" python3 scripts/check_static_guards.py \
    --objects build/$preset/code_objects.txt --programs build/$preset/program_objects.txt
  step "$preset lock table" python3 scripts/check_lock_table.py \
    --objects build/$preset/code_objects.txt --programs build/$preset/program_objects.txt
done
step "static guards self-test" python3 scripts/check_static_guards.py --self-test
step "lock table self-test" python3 scripts/check_lock_table.py --self-test
step "layers" python3 scripts/check_layers.py
step "layers self-test" python3 scripts/check_layers.py --self-test
step "i386 programs whole" scripts/whole.sh build/i386
step "x86-64 programs whole" env VELDRA_WHOLE_REPEAT=1 scripts/whole.sh build/x86-64
step "tsan build and tests" cmake --workflow --preset tsan
# Each preset inlines differently: an entry of the table that none of them
# needs is stale (the tsan objects are checked by its CTest run above).
lists=()
for preset in i386 x86-64 tsan; do
  lists+=(--objects build/$preset/code_objects.txt --programs build/$preset/program_objects.txt)
done
step "lock table, no stale entry" python3 scripts/check_lock_table.py --stale "${lists[@]}"

runs=(build/i386/whole build/x86-64 build/x86-64/whole build/tsan)
python3 scripts/test_summary.py "${runs[@]}"
echo
printf '%s\n' "${times[@]}"
printf '%6d s  total\n' "$SECONDS"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  python3 scripts/test_summary.py --failures "${runs[@]}"
  exit 1
fi
echo "all steps passed"
