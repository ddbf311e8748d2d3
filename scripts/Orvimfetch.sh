#!/usr/bin/env bash
# Sets up the programs QRVtarnel uses for link import and MP3 export: installs Debian's ffmpeg
# and yt-dlp packages when they are missing and links them into the user's QRVtarnel Tools
# folder ($XDG_DATA_HOME/QRVtarnel/Tools, or ~/.local/share/QRVtarnel/Tools).
# Safe to run again: it installs only what is missing and leaves correct links as they are.
# What it makes is the user's alone whatever the umask, and each run takes group and other write
# away from the data folder, Cache, Exports and Tools.
# Nothing is downloaded from anywhere but the distribution's package archive.
set -euo pipefail

setup_name=Orvimfetch
# shellcheck source=scripts/setup-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup-common.sh"

# Links Tools/NAME to the system's program. A link that already points there is kept; another
# link is replaced; a real file the user put there is left alone.
link_tool() {
  local name=$1 tools=$2 program="/usr/bin/$1"
  [ -x "$program" ] || fail "$program is missing although its package is installed."
  local place="$tools/$name"
  if [ -L "$place" ] && [ "$(readlink "$place")" = "$program" ]; then
    say "$name already linked in $tools"
  elif [ -e "$place" ] && [ ! -L "$place" ]; then
    say "Keeping your own $place"
  else
    ln -sfn "$program" "$place.orvimfetch.$$"
    mv -Tf "$place.orvimfetch.$$" "$place"
    say "Linked $place -> $program"
  fi
}

command -v dpkg-query >/dev/null && command -v apt-get >/dev/null \
  || fail "This script needs a Debian system (dpkg and apt-get)."

data="$(data_home)/QRVtarnel"
tools="$data/Tools"
make_data_folders "$data"

install_packages ffmpeg yt-dlp
link_tool ffmpeg "$tools"
link_tool yt-dlp "$tools"
if [ ! -e "$tools/deno" ]; then
  say "deno is optional and not packaged by Debian; link one into $tools yourself if you have it."
fi
say "Done. Link import and MP3 export can use $tools."
