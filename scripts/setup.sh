#!/usr/bin/env bash
# Installs what a fresh Debian 12 x86-64 machine lacks for building and testing
# both presets. Idempotent: returns at once when everything is present.
#   scripts/setup.sh [fuzz]   fuzz: also clang, its libFuzzer runtime and
#                             llvm-symbolizer (scripts/fuzz.sh; CI needs none)
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib ccache locales
  libgtest-dev libgmock-dev libgtest-dev:i386 libgmock-dev:i386
  libbenchmark-dev libssl-dev libssl-dev:i386 zlib1g-dev
  libnss-wrapper libnss-wrapper:i386 strace
  python3 openssl tzdata uuid-dev xxd
  libssl3 libssl3:i386
  # Kerberos: the GSS-API library of both builds, the tools of the tests'
  # throw-away KDC, and the headers of the C program the GSS benchmark
  # compares with.
  libgssapi-krb5-2 libgssapi-krb5-2:i386 krb5-kdc krb5-admin-server krb5-user libkrb5-dev iproute2 procps
  # unixODBC's tools: the data-source files' tests list what the library wrote.
  unixodbc odbcinst
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-dev llvm)
fi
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

# A kernel built without 32-bit support cannot run the i386 build (the 32-bit
# loader is itself an i386 program): run i386 programs through user-mode
# emulation, registered with binfmt_misc so that they start as usual.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends qemu-user-static
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e $binfmt/register ] || $SUDO mount -t binfmt_misc binfmt_misc $binfmt
  if [ ! -e $binfmt/qemu-i386 ]; then
    # ELF32, little-endian, executable or shared object, machine 3 (i386).
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:FPC" | $SUDO tee $binfmt/register >/dev/null
  fi
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 || { echo "setup: cannot run i386 programs on this machine" >&2; exit 1; }
fi
