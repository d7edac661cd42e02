#!/usr/bin/env bash
# Builds both presets (i386 release with assertions, x86-64 debug with ASan and
# UBSan) and runs every test of each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset i386
cmake --workflow --preset x86-64
