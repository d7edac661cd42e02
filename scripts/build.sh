#!/usr/bin/env bash
# Builds everything in the i386 preset, the system's own target, and runs
# tracectl with the arguments given (its usage text without any).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset i386 >/dev/null
cmake --build --preset i386
if [ -x build/i386/src/tracectl ]; then
  exec build/i386/src/tracectl "$@"
fi
echo "built in $(pwd)/build/i386 (tracectl is not part of the build yet)"
