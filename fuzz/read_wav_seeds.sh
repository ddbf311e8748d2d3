#!/usr/bin/env bash
# Seed inputs for read_wav_fuzz: short WAV files of each encoding the decoder knows, made by sox.
# Usage: fuzz/read_wav_seeds.sh OUT_FOLDER
set -euo pipefail
out=$1
mkdir -p "$out"
tone() { sox -n -r "$1" -c "$2" "${@:4}" "$out/$3" synth 0.05 sine 440 sine 660; }
tone 8000 1 pcm16.wav -e signed -b 16
tone 11025 2 pcm16-stereo.wav -e signed -b 16
tone 8000 1 pcm8.wav -e unsigned -b 8
tone 8000 1 pcm24.wav -e signed -b 24
tone 8000 3 pcm16-extensible.wav -e signed -b 16
tone 8000 1 float32.wav -e floating-point -b 32
tone 8000 1 float64.wav -e floating-point -b 64
tone 8000 1 ms-adpcm.wav -e ms-adpcm
tone 8000 2 ima-adpcm.wav -e ima-adpcm
tone 8000 1 u-law.wav -e u-law
tone 8000 1 a-law.wav -e a-law
tone 8000 1 gsm.wav -e gsm-full-rate
sox -n -r 8000 -c 1 -t w64 "$out/sony-wave64.wav" synth 0.01 sine 440
