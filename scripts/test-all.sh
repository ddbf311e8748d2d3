#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised build and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer; last, each fuzz target runs for 30 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"

echo "== optimised build"
"$root/scripts/build.sh" "$root/build/release"
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs" -LE gui

echo "== sanitizer build"
"$root/scripts/build.sh" "$root/build/asan" -DQRV_SANITIZE=ON -DQRV_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs" -LE gui

# The desktop program's window tests (label gui), each under a virtual X server of its own.
echo "== window tests"
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs" -L gui
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs" -L gui

# Fuzzing: each target in fuzz/ for 30 s, from its seeds and the corpus of earlier runs.
echo "== fuzzing"
"$root/scripts/fuzz.sh" 30
