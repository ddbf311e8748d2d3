#!/usr/bin/env bash
# Installs, from Debian's packages, what the Windows stage needs on top of scripts/install-deps.sh:
# the mingw-w64 cross compiler (posix threads), Wine to run the results, and the build tools the
# static dependency chain of scripts/windows-deps.sh uses (apt-get source, CMake, meson, autotools).
# Kept apart so the Linux build does not wait for them. Safe to run again.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine
  dpkg-dev cmake ninja-build meson pkg-config autoconf automake libtool make xz-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
