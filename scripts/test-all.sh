#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised build and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer; then the tests that run threads under
# ThreadSanitizer; then each fuzz target runs for 30 s; last, the Windows build under Wine.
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
# Four at a time: each runs the real program under an X server of its own.
gui_jobs=$(( jobs < 4 ? jobs : 4 ))
ctest --test-dir "$root/build/release" --output-on-failure -j "$gui_jobs" -L gui
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j "$gui_jobs" -L gui

echo "== thread sanitizer build (the engine tests and the other tests that start threads)"
# Only the programs that run threads are built here, to keep the stage short: the engine tests,
# child processes, the parallel loop rebuild, split-channel stretching, the sound thread and
# whole renders of the render tool (a TSan-built child that races fails its test).
tsan_targets=$(cd "$root/tests" && ls engine_*_test.cpp | sed 's/\.cpp$//')
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DQRV_TSAN=ON -DQRV_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/tsan" --parallel "$jobs" --target $tsan_targets support_test support_child \
  audio_files_test loop_builder_test loop_renderer_test app_sound_test render_take_test QRVtarnel-render
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" \
  -R '^(Engine[A-Za-z]*|RealtimeProbe|RunProcess|LoopBuilder|LoopCache|RunConcurrently|SoundPacer|SoundOnNullDevice|RenderTake)\.|^AudioFilesTest\.ReaderLeaving|^LoopRenderer\.SplitChannels'

# Fuzzing: each target in fuzz/ for 30 s, from its seeds and the corpus of earlier runs.
echo "== fuzzing"
"$root/scripts/fuzz.sh" 30

# The Windows x64 build, cross-built with mingw-w64 and run under Wine (scripts/test-windows.sh).
echo "== Windows build under Wine"
"$root/scripts/test-windows.sh"
