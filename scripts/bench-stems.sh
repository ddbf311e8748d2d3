#!/usr/bin/env bash
# Times the stem worker on a synthesised song: scripts/bench-stems.sh [SECONDS, default 300]
# Needs Debian's python3 with numpy, scipy and soundfile (scripts/install-deps.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Clicks, a panned tone and a formant-filtered saw "voice", 44.1 kHz stereo float.
"$python" - "$seconds" "$work/input.wav" <<'PY'
import sys
import numpy as np, scipy.signal as signal, soundfile
rate, seconds = 44100, float(sys.argv[1])
n = int(rate * seconds)
t = np.arange(n) / rate
rng = np.random.default_rng(1)
clicks = np.zeros(n)
for start in range(0, n, rate // 4):
    length = min(n - start, int(0.03 * rate))
    clicks[start:start + length] += 0.8 * rng.standard_normal(length) * np.exp(-np.arange(length) / (0.005 * rate))
tone = 0.25 * np.sin(2 * np.pi * 220 * t)
phase = np.cumsum(150 * (1 + 0.01 * np.sin(2 * np.pi * 5 * t))) / rate
saw = 2 * (phase % 1) - 1
voice = sum(g * signal.lfilter(*signal.iirpeak(f, f / bw, fs=rate), saw)
            for f, bw, g in ((700, 110, 1.0), (1200, 120, 0.5), (2600, 160, 0.25)))
voice *= 0.2 / np.std(voice)
mix = np.stack([clicks + 0.75 * tone + voice, clicks + 0.25 * tone + voice], axis=1)
soundfile.write(sys.argv[2], mix.astype(np.float32), rate, subtype="FLOAT")
PY

start=$(date +%s.%N)
"$python" "$root/tools/orvimsplit.py" --input "$work/input.wav" --output "$work" --tools "$work" >"$work/separation.log"
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v len="$seconds" \
  'BEGIN { printf "orvimsplit.py: %.0f s of audio in %.1f s (%.1fx real time)\n", len, e - s, len / (e - s) }'
