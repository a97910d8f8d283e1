# Sourced by the set-up and build scripts: Debian packages installed on demand.
# install_missing PACKAGE...: installs the packages that are not installed yet with apt-get,
# as root or through sudo, and returns non-zero when they cannot be installed. Root is needed
# only when something is missing. sudo counts as usable when it runs without asking
# (`sudo -n true`), or when there is a terminal to ask for the password on and it is given;
# without root or usable sudo it says which packages are missing and the two ways out.
# On a terminal apt shows its own progress; elsewhere (CI logs) each package being set up is
# one line, with apt's warnings, and the whole of apt's output is shown only when it fails.

install_missing() {
  local -
  set -o pipefail
  # ---- What is missing
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  # ---- Root, or sudo that reaches apt with the frontend that asks nothing
  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -ne 0 ]; then
    if _sudo_usable "${#missing[@]}"; then
      as_root=(sudo "${as_root[@]}")
    else
      echo "Installing these Debian packages needs root: ${missing[*]}" >&2
      echo "Run this command as root, or give user $(id -un) the right to use sudo (as root: adduser $(id -un) sudo; then log in again) and run it again." >&2
      return 1
    fi
  fi

  # ---- The package lists, then the packages
  echo "Installing missing Debian packages (${#missing[@]}): ${missing[*]}"
  local apt=(apt-get -o DPkg::Lock::Timeout=600)
  if [ -t 1 ]; then
    "${as_root[@]}" "${apt[@]}" update &&
      "${as_root[@]}" "${apt[@]}" -o Dpkg::Progress-Fancy=1 install -y --no-install-recommends "${missing[@]}"
    return
  fi
  local log status=0
  log=$(mktemp)
  "${as_root[@]}" "${apt[@]}" -q update >"$log" 2>&1 &&
    "${as_root[@]}" "${apt[@]}" -q -o Dpkg::Use-Pty=0 install -y --no-install-recommends "${missing[@]}" 2>&1 |
    tee -a "$log" | awk '/^(Setting up |Need to get |[0-9]+ upgraded|W: )/ { print; fflush() }' || status=$?
  [ "$status" -eq 0 ] || tail -n 40 "$log" >&2
  rm -f "$log"
  return "$status"
}

# sudo without a password, or with one asked for on the terminal: _sudo_usable COUNT
_sudo_usable() {
  command -v sudo >/dev/null || return 1
  sudo -n true 2>/dev/null && return 0
  { : </dev/tty; } 2>/dev/null || return 1
  sudo -p "[sudo] password for %u, to install $1 missing Debian packages: " -v </dev/tty
}
