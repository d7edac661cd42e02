#!/usr/bin/env bash
# Runs a command while the machine is as busy as a build machine gets: four
# busy loops per core (VELDRA_LOAD_PER_CORE), at normal priority, for as long
# as the command runs. Tests must pass so, as they must on a quiet machine.
#   scripts/loaded.sh ctest --preset i386
#   scripts/loaded.sh env ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/x86-64 -j "$(nproc)"
#   scripts/loaded.sh ctest --preset tsan
# Exits with the command's status.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: scripts/loaded.sh command [argument ...]" >&2; exit 2; }
cd "$(dirname "$0")/.."
loops=$(( ${VELDRA_LOAD_PER_CORE:-4} * $(nproc) ))
pids=()
stop() {
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
  pids=()
}
trap stop EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$loops"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done
echo "loaded.sh: $loops busy loops on $(nproc) cores" >&2
"$@"
status=$?
stop
exit $status
