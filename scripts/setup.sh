#!/usr/bin/env bash
# Installs what a fresh Debian 12 x86-64 machine lacks for building and testing
# both presets. Idempotent: returns at once when everything is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib ccache locales
  libgtest-dev libgmock-dev libgtest-dev:i386 libgmock-dev:i386
  libbenchmark-dev libssl-dev zlib1g-dev
)
# Named glibc locales the locale tests compare against.
locales=(de_DE.UTF-8 en_US.UTF-8 fr_FR.UTF-8 ja_JP.UTF-8)

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# `locale -a` spells de_DE.UTF-8 as de_DE.utf8.
available=$(locale -a 2>/dev/null)
generate=0
for l in "${locales[@]}"; do
  grep -qx "${l%.UTF-8}.utf8" <<<"$available" && continue
  generate=1
  grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
done
[ $generate -eq 0 ] || $SUDO locale-gen >/dev/null
