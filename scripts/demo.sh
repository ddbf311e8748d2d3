#!/usr/bin/env bash
# Installs what is missing, builds, writes the demo sources (the two demo songs and a drum source)
# into out/demo-sources and renders examples/demo.qrv into out/demo.wav.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release"
cd "$root"
build/release/QRVtarnel-demo-sources out/demo-sources >/dev/null
rm -f out/demo.wav  # the render tool never replaces an existing file
build/release/QRVtarnel-render examples/demo.qrv out/demo.wav
