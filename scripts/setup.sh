#!/usr/bin/env bash
# Installs what a fresh Debian 12 x86-64 machine lacks for building and testing
# both presets. Idempotent: returns at once when everything is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib ccache
  libgtest-dev libgmock-dev libgtest-dev:i386 libgmock-dev:i386
  libbenchmark-dev libssl-dev zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
