#!/usr/bin/env bash
# Runs a command under a virtual X server of its own, on a free display, with ALSA's default
# device pointed at the null device through an .asoundrc in a temporary HOME (so no sound card is
# needed). The server and the folder are gone when the command ends.
#   tests/gui/with-xvfb.sh COMMAND [ARGUMENTS...]
set -euo pipefail

# Listing the tests needs no display.
for argument in "$@"; do
  if [ "$argument" = "--gtest_list_tests" ]; then exec "$@"; fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qrv-gui-XXXXXX")
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home"
printf 'pcm.!default { type null }\n' > "$work/home/.asoundrc"

# Xvfb picks a free display number itself and writes it to the descriptor given.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  if [ -s "$work/display" ]; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then cat "$work/xvfb.log" >&2; exit 1; fi
  sleep 0.05
done
if [ ! -s "$work/display" ]; then echo "Xvfb did not start" >&2; exit 1; fi

export DISPLAY=":$(head -n 1 "$work/display")"
export HOME="$work/home"
export XDG_RUNTIME_DIR="$work"
export NO_AT_BRIDGE=1
# No session bus here for dconf: settings (the file chooser keeps some) stay in memory.
export GSETTINGS_BACKEND=memory
export GDK_BACKEND=x11
# Under LeakSanitizer, leave out what the window system's libraries keep until the process ends.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
unset WAYLAND_DISPLAY GTK_CSD GTK_THEME LC_ALL LANG LANGUAGE XDG_CONFIG_HOME
set +e
"$@"
status=$?
set -e
exit "$status"
