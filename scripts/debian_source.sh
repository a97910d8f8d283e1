# Sourced by build scripts: fetch_debian_sources DIRECTORY PACKAGE...
# Fetches Debian 12 source packages with apt-get source through a source list and a state
# directory of the caller's own (DIRECTORY/apt), so that the machine's apt configuration stays
# as it is. The unpacked sources land in DIRECTORY/src.

debian_source_list="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main"

fetch_debian_sources() {
  local directory=$1
  shift
  local apt=$directory/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$directory/src"
  printf '%s\n' "$debian_source_list" >"$apt/sources.list"
  local options=(
    -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d"
    -o Dir::State="$apt" -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
    -o APT::Sandbox::User="$(id -un)" -q)
  apt-get "${options[@]}" update >/dev/null
  (cd "$directory/src" && apt-get "${options[@]}" source "$@" >/dev/null)
}

# The unpacked source folder of a package fetched into DIRECTORY: debian_source_dir DIRECTORY NAME
debian_source_dir() { find "$1/src" -maxdepth 1 -type d -name "$2-*" | head -n 1; }
