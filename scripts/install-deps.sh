#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing QRVtarnel needs.
# Safe to run again: it only installs packages that are missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libsndfile1-dev librubberband-dev libmpg123-dev
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev sox libsox-fmt-mp3
)

# The external programs the tests of the import, MP3 export and stem jobs and of the setup
# scripts run for real: the encoder, the downloader and the stem worker's Python packages.
packages+=(
  ffmpeg yt-dlp
  python3 python3-venv python3-numpy python3-scipy python3-soundfile
)

# The desktop application (GTK 3 with cairo and Pango, ALSA, and the Open Sans font it uses in
# place of the Windows user-interface font), and what its window tests drive it with: a virtual X
# server, the X test extension, and the locale tools that make a German locale for the locale test.
packages+=(
  libgtk-3-dev libasound2-dev fonts-open-sans
  xvfb libx11-dev libxtst-dev locales
)

"$(dirname "$0")/install-packages.sh" "${packages[@]}"
