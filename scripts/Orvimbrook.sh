#!/usr/bin/env bash
# Sets up the Python runtime of QRVtarnel's stem separation: a virtual environment at
# Tools/python in the user's QRVtarnel data folder ($XDG_DATA_HOME/QRVtarnel/Tools, or
# ~/.local/share/QRVtarnel/Tools), made over Debian's python3 with its system packages, so that
# numpy, scipy and soundfile come from Debian's python3-numpy, python3-scipy and
# python3-soundfile (installed when missing, with python3-venv). Also copies the stem worker orvimsplit.py into
# Tools when it lies beside this script's folder, for programs installed without it.
# Safe to run again; what it makes is the user's alone whatever the umask, and each run takes
# group and other write away from the data folders, the runtime and the copied worker.
# Nothing is downloaded from anywhere but the distribution's package archive.
set -euo pipefail

setup_name=Orvimbrook
# shellcheck source=scripts/setup-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"

readonly imports='import numpy, scipy.ndimage, scipy.signal, soundfile'

command -v dpkg-query >/dev/null && command -v apt-get >/dev/null \
  || fail "This script needs a Debian system (dpkg and apt-get)."

data="$(data_home)/QRVtarnel"
tools="$data/Tools"
make_data_folders "$data"

install_packages python3 python3-venv python3-numpy python3-scipy python3-soundfile
system_python=/usr/bin/python3
"$system_python" -c "$imports" 2>/dev/null \
  || fail "$system_python cannot import numpy, scipy and soundfile although their packages are installed."

runtime="$tools/python"
if [ -x "$runtime/bin/python3" ] && "$runtime/bin/python3" -c "$imports" 2>/dev/null; then
  say "Python runtime already set up in $runtime"
else
  # No pip: every package comes from Debian through the system site packages.
  say "Making the Python runtime in $runtime"
  rm -rf "$runtime"
  "$system_python" -m venv --without-pip --system-site-packages "$runtime" \
    || fail "Could not make a Python environment in $runtime."
  "$runtime/bin/python3" -c "$imports" || fail "The new Python runtime cannot import numpy, scipy and soundfile."
fi
[ -L "$runtime" ] || make_tree_private "$runtime"

worker="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/orvimsplit.py"
if [ -f "$worker" ]; then
  if cmp -s "$worker" "$tools/orvimsplit.py"; then
    say "Stem worker already in $tools"
    make_private "$tools/orvimsplit.py"
  else
    cp "$worker" "$tools/orvimsplit.py.orvimbrook.$$"
    chmod 644 "$tools/orvimsplit.py.orvimbrook.$$"
    mv -f "$tools/orvimsplit.py.orvimbrook.$$" "$tools/orvimsplit.py"
    say "Copied the stem worker into $tools"
  fi
fi
say "Done. Stem separation can use $runtime/bin/python3."
