# Shared by the setup scripts (sourced, not run): messages, the user's data folder and installing
# missing Debian packages. The sourcing script sets setup_name first.

# What the scripts make is the user's alone whatever umask they were started with: the jobs
# start no program that a group or others could change. Package installs keep the caller's.
caller_umask=$(umask)
umask 077

say() { printf '%s: %s\n' "$setup_name" "$*"; }
fail() { printf '%s: %s\n' "$setup_name" "$*" >&2; exit 1; }

data_home() {
  if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
    printf '%s\n' "$XDG_DATA_HOME"
  elif [[ "${HOME:-}" == /* ]]; then
    printf '%s\n' "$HOME/.local/share"
  else
    fail "Cannot locate your data folder: set HOME or XDG_DATA_HOME."
  fi
}

# Takes group and other write away from PATH (what it leads to, for a link) when it has either,
# as an earlier run under a looser umask may have left it.
make_private() {
  local path=$1 mode
  mode=$(stat -L -c %a -- "$path") || fail "Cannot look at $path."
  if (( 8#$mode & 8#022 )); then
    chmod go-w -- "$path" || fail "Cannot make $path yours alone."
    say "Made $path yours alone"
  fi
}

# The same for everything in the folder tree at PATH; links are left as they are.
make_tree_private() {
  local root=$1 loose
  loose=$(find "$root" ! -type l -perm /022 -print -quit) || fail "Cannot look into $root."
  if [ -n "$loose" ]; then
    find "$root" ! -type l -perm /022 -exec chmod go-w -- {} + || fail "Cannot make $root yours alone."
    say "Made everything in $root yours alone"
  fi
}

# The data folder with Cache, Exports and Tools, each made or repaired as the user's alone.
make_data_folders() {
  local data=$1
  for folder in "$data" "$data/Cache" "$data/Exports" "$data/Tools"; do
    [ -d "$folder" ] || mkdir -p "$folder" || fail "Cannot create $folder."
    make_private "$folder"
  done
}

package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

install_packages() {
  local missing=()
  for package in "$@"; do
    package_installed "$package" || missing+=("$package")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "Debian packages already installed: $*"
    return
  fi
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "Installing ${missing[*]} needs root; run this script as root or install sudo."
    sudo_cmd=(sudo)
  fi
  say "Installing Debian packages: ${missing[*]}"
  (umask "$caller_umask" && "${sudo_cmd[@]}" apt-get update -qq) \
    || fail "apt-get update failed; check your package sources."
  (umask "$caller_umask" \
    && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}") \
    || fail "Could not install ${missing[*]}."
}
