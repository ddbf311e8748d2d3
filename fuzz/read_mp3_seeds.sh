#!/usr/bin/env bash
# Seed inputs for read_mp3_fuzz: short MP3 files made by sox (with its MP3 format module),
# one with an ID3v2 tag in front.
# Usage: fuzz/read_mp3_seeds.sh OUT_FOLDER
set -euo pipefail
out=$1
mkdir -p "$out"
tone() { sox -n -r "$1" -c "$2" "${@:4}" "$out/$3" synth "${DURATION:-0.1}" sine 440 sine 660; }
tone 8000 1 mpeg25-mono.mp3
tone 16000 2 mpeg2-stereo.mp3 -C 32
DURATION=0.05 tone 44100 1 mpeg1-mono.mp3 -C 64
DURATION=0.05 tone 32000 2 mpeg1-vbr.mp3 -C -4.2
# An ID3v2.3 tag of 20 zero bytes, then the first stream.
{ printf 'ID3\003\000\000\000\000\000\024'; head -c 20 /dev/zero; cat "$out/mpeg25-mono.mp3"; } > "$out/tagged.mp3"
