#!/usr/bin/env bash
# Installs, from Debian's packages, what the Windows stage needs on top of scripts/install-deps.sh:
# the mingw-w64 cross compiler (posix threads), Wine with its fonts to run the results, and the
# build tools the static dependency chain of scripts/windows-deps.sh uses (apt-get source, CMake,
# meson, autotools).
# Kept apart so the Linux build does not wait for them. Safe to run again.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine fonts-wine
  dpkg-dev cmake ninja-build meson pkg-config autoconf automake libtool make xz-utils
)

"$(dirname "$0")/install-packages.sh" "${packages[@]}"
