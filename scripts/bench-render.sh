#!/usr/bin/env bash
# Times the render tool: the demo score (16 bars), split into its phases by the ScoreRender
# benchmark, and a 64-bar take at 40 BPM (16934400 frames) with its peak memory.
# Usage: scripts/bench-render.sh   (builds build/release and writes into out/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build/release" >/dev/null
cd "$root"
build/release/QRVtarnel-demo-sources out/demo-sources >/dev/null

# Wall time and peak resident memory of one run of the tool.
measure() {
  rm -f "$2"
  /usr/bin/time -f '%e s wall, %M KiB peak memory' build/release/QRVtarnel-render "$1" "$2" 2>&1
  rm -f "$2"
}

echo "== demo score (16 bars at 110 BPM)"
measure examples/demo.qrv out/bench-demo.wav

echo "== 64 bars at 40 BPM (take buffer: 16934400 frames, $((16934400 * 8 / 1048576)) MiB)"
sed -e 's/^bpm .*/bpm 40/' -e 's/^bars .*/bars 64/' -e 's|\.\./out/demo-sources/|demo-sources/|' \
  examples/demo.qrv >out/bench-64-bars.qrv
measure out/bench-64-bars.qrv out/bench-64-bars.wav

echo "== phases of the demo render"
build/release/bench/qrv_bench --benchmark_filter=ScoreRender
