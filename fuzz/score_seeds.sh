#!/usr/bin/env bash
# Seed inputs for score_fuzz: a valid score naming the fuzz target's sources, and one at the
# edges of every range.
# Usage: fuzz/score_seeds.sh OUT_FOLDER
set -euo pipefail
out=$1
mkdir -p "$out"
cat >"$out/valid.qrv" <<'SCORE'
QRV_KELDA_SCORE 1
bpm 120
key 9 1
bars 16
quantize 1
gains 80 70 90
deck_a a.wav 120 0 0
deck_b "my song.wav" 100 7 1
drums d.wav 90
cue 0 0 -1
cue 8 1 2
cue 63 -1 3
SCORE
cat >"$out/edges.qrv" <<'SCORE'
QRV_KELDA_SCORE 1
bpm 40
key 0 0
bars 64
quantize 0
gains 100 0 100
deck_a "b\\x.wav" 220 11 1
deck_b b.wav 40 0 0
drums "d.wav" 220
cue 0 3 3
SCORE
