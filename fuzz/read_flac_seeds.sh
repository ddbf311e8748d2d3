#!/usr/bin/env bash
# Seed inputs for read_flac_fuzz: short FLAC files made by sox.
# Usage: fuzz/read_flac_seeds.sh OUT_FOLDER
set -euo pipefail
out=$1
mkdir -p "$out"
tone() { sox -n -r "$1" -c "$2" "${@:4}" "$out/$3" synth 0.05 sine 440 sine 660; }
tone 8000 1 mono16.flac -b 16
tone 11025 2 stereo16.flac -b 16
tone 8000 1 mono24.flac -b 24
tone 8000 1 mono8.flac -b 8
tone 8000 6 six16.flac -b 16 -C 0
tone 48000 1 fast.flac -b 16 -C 8
