#!/usr/bin/env bash
# Builds both presets (i386 release with assertions, x86-64 debug with ASan and
# UBSan) and runs every test of each, each test in a process of its own; then
# runs every test program of both builds whole, shuffled and repeated, so that no test
# leans on what another left behind; then builds the tsan preset and runs the
# test programs that use threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset i386
cmake --workflow --preset x86-64
scripts/whole.sh build/i386
scripts/whole.sh build/x86-64
cmake --workflow --preset tsan
