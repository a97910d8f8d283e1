# Sourced by build and test scripts: the machine's own apt entries, and packages and source
# packages fetched through them.
#   machine_release: the machine's release (VERSION_CODENAME of /etc/os-release: bookworm,
#     trixie, noble, resolute...), whose entries the functions below take.
#   machine_sources TYPE DIRECTORY [SUITE]: writes the machine's configured apt entries of its
#     release (suites RELEASE and RELEASE-*) as entries of TYPE (deb or deb-src) into
#     DIRECTORY/machine.list (one-line form) and DIRECTORY/machine.sources (deb822 form), keeping
#     each entry's archive, components and options (signed-by, architectures...); with SUITE,
#     RELEASE in each suite's name becomes SUITE (bookworm-updates: trixie-updates), the same
#     archive's other release. Whatever mirror, proxy or local archive the machine's apt uses
#     is used here too.
#   fetch_debian_sources DIRECTORY PACKAGE...: apt-get source through those entries as deb-src,
#     with a source list and a state directory of the caller's own (DIRECTORY/apt), so that the
#     machine's apt configuration stays as it is. The unpacked sources land in DIRECTORY/src.
#   fetch_newest_whole_source DIRECTORY NAME: fetch_debian_sources of the source package NAME
#     at the newest version the archive can give whole: a mirror may list a version whose files
#     it lacks (seen with an Ubuntu mirror and an update's .dsc); the versions listed are tried
#     newest first, and the one fetched is printed.
#   fetch_debian_packages DIRECTORY SUITE PACKAGE...: apt-get download of binary packages of
#     the release SUITE through the machine's entries with the suite changed, in the same kind
#     of private state. The .deb files land in DIRECTORY/debs.
#   debian_source_dir DIRECTORY NAME: the unpacked source folder of a package fetched so.
#   upstream_version FOLDER: the upstream version of such a folder (imgui-1.86+ds: 1.86).
#   linux_library_source PACKAGE: SOURCE=VERSION, the source package of the binary PACKAGE as
#     installed, else of the archive's candidate of it (libimgui-dev: imgui=1.86+ds-1).
# Limits: entries whose suite is not named RELEASE or RELEASE-* (stable, flat archives) are
# left out; apt's own configuration (proxies, keys) is the machine's.

machine_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

machine_sources() {
  local type=$1 directory=$2 suite=${3:-$machine_release} list parts
  eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
  mkdir -p "$directory"
  : >"$directory/machine.list"
  : >"$directory/machine.sources"
  local file
  for file in "$list" "$parts"*.list; do
    [ -f "$file" ] && _one_line_entries "$type" "$suite" <"$file" >>"$directory/machine.list"
  done
  for file in "$parts"*.sources; do
    [ -f "$file" ] && _deb822_entries "$type" "$suite" <"$file" >>"$directory/machine.sources"
  done
  [ -s "$directory/machine.list" ] || [ -s "$directory/machine.sources" ] || {
    echo "no entries of the machine's release ($machine_release) in its apt sources ($list, $parts)" >&2
    return 1
  }
}

# "deb [options] URI SUITE COMPONENT..." lines of the release, as lines of TYPE with the
# release SUITE: _one_line_entries TYPE SUITE
_one_line_entries() {
  awk -v type="$1" -v target="$2" -v release="$machine_release" '
    { sub(/#.*/, "") }
    $1 != "deb" { next }
    {
      options = ""; i = 2
      if ($2 ~ /^\[/) {
        while (i <= NF) { options = options (options == "" ? "" : " ") $i; if ($i ~ /\]$/) { i++; break }; i++ }
        options = options " "
      }
      suite = $(i + 1)
      if (suite != release && index(suite, release "-") != 1) next
      line = type " " options $i " " target substr(suite, length(release) + 1)
      for (j = i + 2; j <= NF; j++) line = line " " $j
      print line
    }'
}

# deb822 stanzas of the release with Types "deb", as stanzas of TYPE with the release SUITE
# (other fields kept as they are, continuation lines included): _deb822_entries TYPE SUITE
_deb822_entries() {
  awk -v type="$1" -v target="$2" -v release="$machine_release" '
    function flush(   n, i, kept, s) {
      if (stanza != "" && has_deb && enabled) {
        n = split(suites, s, /[ \t]+/); kept = ""
        for (i = 1; i <= n; i++)
          if (s[i] == release || index(s[i], release "-") == 1)
            kept = kept " " target substr(s[i], length(release) + 1)
        if (kept != "") printf "Types: %s\nSuites:%s\n%s\n", type, kept, stanza
      }
      stanza = ""; suites = ""; has_deb = 0; enabled = 1; field = ""
    }
    BEGIN { enabled = 1 }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (field != "types" && field != "suites") stanza = stanza $0 "\n"; next }
    {
      field = tolower(substr($0, 1, index($0, ":") - 1)); value = substr($0, index($0, ":") + 1)
      if (field == "types") { has_deb = (" " value " ") ~ /[ \t]deb[ \t]/ }
      else if (field == "suites") suites = value
      else if (field == "enabled") enabled = (value !~ /^[ \t]*no[ \t]*$/)
      else stanza = stanza $0 "\n"
    }
    END { flush() }'
}

fetch_debian_sources() {
  local directory=$1
  shift
  _private_apt "$directory/apt" deb-src "$machine_release" && _apt_source "$directory" "$@"
}

fetch_newest_whole_source() {
  local directory=$1 name=$2 version
  _private_apt "$directory/apt" deb-src "$machine_release" || return 1
  for version in $(apt-cache "${private_apt[@]}" showsrc "$name" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u -r -V); do
    rm -rf "$directory/src"
    _apt_source "$directory" "$name=$version" 2>/dev/null && { echo "$name=$version"; return; }
  done
  echo "no version of the source package $name can be fetched whole here" >&2
  return 1
}

fetch_debian_packages() {
  local directory=$1 suite=$2
  shift 2
  _private_apt "$directory/apt" deb "$suite" &&
    mkdir -p "$directory/debs" &&
    (cd "$directory/debs" && apt-get "${private_apt[@]}" download "$@" >/dev/null)
}

# apt-get source of PACKAGE... into DIRECTORY/src, through the private state _private_apt set.
_apt_source() {
  local directory=$1
  shift
  mkdir -p "$directory/src" && (cd "$directory/src" && apt-get "${private_apt[@]}" source "$@" >/dev/null)
}

# An apt state of its own in STATE, its lists updated from the machine's entries of TYPE with
# the release SUITE; private_apt holds the options that make apt-get use it.
_private_apt() {
  local state=$1 type=$2 suite=$3
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  machine_sources "$type" "$state/sources.list.d" "$suite" || return 1
  rm -f "$state/sources.list"  # every entry is in sources.list.d
  private_apt=(
    -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts="$state/sources.list.d"
    -o Dir::State="$state" -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache"
    -o APT::Sandbox::User="$(id -un)" -q)
  apt-get "${private_apt[@]}" update >/dev/null
}

debian_source_dir() { find "$1/src" -maxdepth 1 -type d -name "$2-*" | head -n 1; }

upstream_version() { basename "$1" | sed 's/^[^-]*-//; s/[+~].*//'; }

linux_library_source() {
  local package=$1
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ]; then
    dpkg-query -W -f='${source:Package}=${source:Version}' "$package"
    return
  fi
  # The candidate's record: its Source field is "NAME" or "NAME (VERSION)", or absent when the
  # source is named as the package.
  apt-cache show --no-all-versions "$package" 2>/dev/null | awk -F': ' '
    $1 == "Package" { name = $2 } $1 == "Version" { version = $2 } $1 == "Source" { source = $2 }
    END {
      if (name == "") exit 1
      if (source == "") source = name
      if (split(source, part, " ") == 2) { source = part[1]; version = substr(part[2], 2, length(part[2]) - 2) }
      print source "=" version
    }' || { echo "no package $package in this machine's apt sources" >&2; return 1; }
}
