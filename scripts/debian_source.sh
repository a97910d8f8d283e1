# Sourced by build and test scripts: the machine's own Debian 12 package sources, and Debian
# source packages fetched through them.
#   machine_sources TYPE DIRECTORY: writes the machine's configured apt entries for Debian 12
#     (suites bookworm and bookworm-*) as entries of TYPE (deb or deb-src) into
#     DIRECTORY/machine.list (one-line form) and DIRECTORY/machine.sources (deb822 form), keeping
#     each entry's archive, components and options (signed-by, architectures...). Whatever
#     mirror, proxy or local archive the machine's apt uses is used here too.
#   fetch_debian_sources DIRECTORY PACKAGE...: apt-get source through those entries as deb-src,
#     with a source list and a state directory of the caller's own (DIRECTORY/apt), so that the
#     machine's apt configuration stays as it is. The unpacked sources land in DIRECTORY/src.
#   debian_source_dir DIRECTORY NAME: the unpacked source folder of a package fetched so.
# Limits: entries whose suite is not named bookworm or bookworm-* (stable, flat archives) are
# left out; apt's own configuration (proxies, keys) is the machine's.

debian_release=bookworm

machine_sources() {
  local type=$1 directory=$2 list parts
  eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
  mkdir -p "$directory"
  : >"$directory/machine.list"
  : >"$directory/machine.sources"
  local file
  for file in "$list" "$parts"*.list; do
    [ -f "$file" ] && _one_line_entries "$type" <"$file" >>"$directory/machine.list"
  done
  for file in "$parts"*.sources; do
    [ -f "$file" ] && _deb822_entries "$type" <"$file" >>"$directory/machine.sources"
  done
  [ -s "$directory/machine.list" ] || [ -s "$directory/machine.sources" ] || {
    echo "no Debian 12 ($debian_release) entries in the machine's apt sources ($list, $parts)" >&2
    return 1
  }
}

# "deb [options] URI SUITE COMPONENT..." lines of the release, as lines of TYPE.
_one_line_entries() {
  awk -v type="$1" -v release="$debian_release" '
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
      line = type " " options $i
      for (j = i + 1; j <= NF; j++) line = line " " $j
      print line
    }'
}

# deb822 stanzas of the release with Types "deb", as stanzas of TYPE (other fields kept as
# they are, continuation lines included).
_deb822_entries() {
  awk -v type="$1" -v release="$debian_release" '
    function flush(   n, i, kept, s) {
      if (stanza != "" && has_deb && enabled) {
        n = split(suites, s, /[ \t]+/); kept = ""
        for (i = 1; i <= n; i++)
          if (s[i] == release || index(s[i], release "-") == 1) kept = kept " " s[i]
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
  local apt=$directory/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$directory/src"
  machine_sources deb-src "$apt/sources.list.d" || return 1
  rm -f "$apt/sources.list"  # every entry is in sources.list.d
  local options=(
    -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d"
    -o Dir::State="$apt" -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
    -o APT::Sandbox::User="$(id -un)" -q)
  apt-get "${options[@]}" update >/dev/null &&
    (cd "$directory/src" && apt-get "${options[@]}" source "$@" >/dev/null)
}

debian_source_dir() { find "$1/src" -maxdepth 1 -type d -name "$2-*" | head -n 1; }
