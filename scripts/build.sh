#!/usr/bin/env bash
# Builds everything in the i386 preset, the system's own target, then runs
# tracectl with the arguments given; without any, shows its usage and what
# to run next.
#   scripts/build.sh [tracectl argument ...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset i386 >/dev/null
cmake --build --preset i386
tracectl=build/i386/src/tracectl
if [ $# -gt 0 ]; then
  exec "$tracectl" "$@"
fi
"$tracectl" -h
cat <<TEXT

Built in $(pwd)/build/i386. Next:
  $tracectl trace sql on     switch a trace on (scripts/build.sh trace sql on does the same)
  $tracectl show all         the stored settings and those of running processes
  $tracectl show history     what tracectl changed, and when
  scripts/test.sh                   both builds, every test, the fuzz corpora, ThreadSanitizer
  scripts/fuzz.sh 60                every fuzz target for a minute (installs clang)
TEXT
