# Shared by the setup scripts (sourced, not run): messages, the user's data folder and installing
# missing Debian packages. The sourcing script sets setup_name first.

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
  "${sudo_cmd[@]}" apt-get update -qq || fail "apt-get update failed; check your package sources."
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || fail "Could not install ${missing[*]}."
}
