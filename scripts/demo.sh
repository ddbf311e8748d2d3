#!/usr/bin/env bash
# Installs what is missing, builds, and renders one loop of demo song 0 matched to 100 BPM and
# G major into build/demo-loop.wav.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release"
"$root/build/release/QRVtarnel-demo-loop" "$root/build/demo-loop.wav"
