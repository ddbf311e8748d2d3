#!/usr/bin/env bash
# The Windows stage: builds the cached static dependencies, cross-builds the engine, the render
# tool and the tests for Windows x64, and runs them under Wine, headless, in a private Wine prefix.
# Then the render tool's command-line answers and a real demo render are compared with the Linux
# build's, and the desktop program's window is checked on a virtual X server. Wine's output goes
# to files under build/windows/logs, never through a pipe, since a lingering wineserver can hold
# a pipe open.
#
#   scripts/test-windows.sh     (expects the Linux build in build/release, which it builds if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QRV_JOBS:-6}
build=$root/build/windows
logs=$build/logs
wine=/usr/lib/wine/wine64

"$root/scripts/install-windows-deps.sh"
start=$(date +%s)
QRV_MINGW_PREFIX=$("$root/scripts/windows-deps.sh")
export QRV_MINGW_PREFIX PKG_CONFIG_LIBDIR=$QRV_MINGW_PREFIX/lib/pkgconfig PKG_CONFIG_PATH=
echo "== Windows dependencies ready ($(($(date +%s) - start)) s): $QRV_MINGW_PREFIX"

echo "== Windows cross-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQRV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"

# A private prefix, without a display, without the Mono and Gecko installers.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
mkdir -p "$logs"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== new Wine prefix"
  "$wine" wineboot -i >"$logs/wineboot.log" 2>&1
  wineserver -w
fi
# Wine's GDI+ sees only the fonts in the prefix's Fonts folder and the system's own, not the ones
# Wine bundles (Tahoma and others), so those are copied in.
cp -u /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
# Wine's output goes to files only: a child wineserver keeping a pipe open would hang the stage.
wine_run() {  # wine_run NAME PROGRAM ARGS...: stdout and stderr into $logs/NAME.out/.err, returns the exit code
  local name=$1
  shift
  local code=0
  "$wine" "$@" >"$logs/$name.out" 2>"$logs/$name.err" </dev/null || code=$?
  return $code
}

echo "== Windows tests under Wine"
# The tests labelled gui need a display; they run with the window checks below.
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE gui --output-log "$logs/ctest.log" >"$logs/ctest.out" 2>&1 || {
  cat "$logs/ctest.out"
  exit 1
}
tail -n 3 "$logs/ctest.out"

echo "== render tool: the command-line table against the Linux build"
linux=$root/build/release
# The Linux build finds its libraries through the system's pkg-config, not the Windows prefix.
linux_build() { env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH "$@"; }
[ -x "$linux/QRVtarnel-render" ] || linux_build "$root/scripts/build.sh" "$linux" >/dev/null
cases=$build/render-cases
rm -rf "$cases" && mkdir -p "$cases"
printf 'QRV_KELDA_SCORE 1\n' >"$cases/short.qrv"
# name | arguments (relative to the cases folder)
table=(
  "none|"
  "help|--help"
  "one|short.qrv"
  "three|a b c"
  "missing-score|missing.qrv out.wav"
  "folder-score|. out.wav"
  "bad-extension|short.qrv out.flac"
  "short-score|short.qrv out.wav"
)
failed=0
for row in "${table[@]}"; do
  name=${row%%|*}
  read -r -a args <<<"${row#*|}"
  (cd "$cases" && "$linux/QRVtarnel-render" "${args[@]}" >"$name.linux.out" 2>"$name.linux.err") && lcode=0 || lcode=$?
  (cd "$cases" && wine_run "render-$name" "$build/QRVtarnel-render.exe" "${args[@]}") && wcode=0 || wcode=$?
  tr -d '\r' <"$logs/render-$name.err" >"$cases/$name.windows.err"
  if [ "$lcode" != "$wcode" ] || ! cmp -s "$cases/$name.linux.err" "$cases/$name.windows.err"; then
    echo "render $name: Linux exit $lcode, Windows exit $wcode"
    diff "$cases/$name.linux.err" "$cases/$name.windows.err" || true
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
echo "the ${#table[@]} command lines answer alike"

echo "== demo render under Wine against the Linux render"
demo=$build/demo
rm -rf "$demo" && mkdir -p "$demo/examples"
cp "$root/examples/demo.qrv" "$demo/examples/"
"$linux/QRVtarnel-demo-sources" "$demo/out/demo-sources" >/dev/null
(cd "$demo/examples" && "$linux/QRVtarnel-render" demo.qrv ../linux.wav >/dev/null)
(cd "$demo/examples" && wine_run demo-render "$build/QRVtarnel-render.exe" demo.qrv ../windows.wav) || {
  cat "$logs/demo-render.err"
  exit 1
}
python3 "$root/scripts/compare-wav.py" "$demo/linux.wav" "$demo/windows.wav" 1e-6

echo "== the desktop program under Wine, in a virtual X server"
# The Windows tests labelled gui (the Win32 host in a real window), then the program itself,
# checked from a Linux test program: the window's title and size, a screenshot, the Tab order,
# closing, and a start without a sound device. Wave-out plays on ALSA's null device.
[ -f "$build/app/QRVtarnel.exe" ] || { echo "QRVtarnel.exe was not built"; exit 1; }
linux_build cmake --build "$linux" --target gui_wine_app_test >"$logs/linux-gui-build.log" 2>&1 || {
  cat "$logs/linux-gui-build.log"
  exit 1
}
wineserver -k || true  # the session so far had no display; the next one starts on the X server
(
  export QRV_WINDOWS_APP=$build/app/QRVtarnel.exe QRV_WINDOWS_SCREENSHOT_DIR=$build/screenshots \
    ALSA_CONFIG_PATH=$build/tests/alsa-null.conf
  "$root/tests/gui/with-xvfb.sh" bash -c '
    ctest --test-dir "$0" --output-on-failure -L gui >"$2/ctest-gui.out" 2>&1 && "$1" >"$2/gui-wine.log" 2>&1
    code=$?
    wineserver -k || true
    exit $code' "$build" "$linux/tests/gui_wine_app_test" "$logs"
) || {
  cat "$logs/ctest-gui.out" "$logs/gui-wine.log" 2>/dev/null
  exit 1
}
grep -E "tests passed" "$logs/ctest-gui.out"
grep -E '^(screenshot|Tab visited|the window went|the program ended)' "$logs/gui-wine.log" || true
wineserver -k || true
echo "== Windows stage passed in $(($(date +%s) - start)) s"
