#!/usr/bin/env bash
# Bare systems for clean-system tests: mmdebstrap's minbase variant plus git, sudo and apt, of
# one of the systems the project supports, made from the machine's own apt configuration and
# cached as a tarball, so that each test unpacks a fresh copy in a few seconds.
#
# Usage:
#   system_tree.sh path SYSTEM     builds the cached tarball when missing; prints its path
#   system_tree.sh new SYSTEM DIR  unpacks a fresh tree into DIR (created; must not exist)
#   system_tree.sh run DIR [-u USER] [--offline] [--bind FROM TO]... COMMAND...
#                                  runs COMMAND in the tree DIR as root (or USER, with HOME
#                                  and groups set), with /proc, /sys and /dev mounted and the
#                                  machine's network (--offline: a network of its own, with no
#                                  way out; --bind: the machine's folder FROM at TO in the
#                                  tree), in private mount and PID namespaces with no
#                                  controlling terminal; exits with COMMAND's status. Every
#                                  process it started is ended when COMMAND ends.
# SYSTEM is bookworm (Debian 12), trixie (Debian 13), noble (Ubuntu 24.04) or resolute
# (Ubuntu 26.04). Where the packages come from:
#   - Debian: the machine's Debian entries (scripts/debian_source.sh), the suite changed;
#   - Ubuntu: the default Ubuntu mirror of debootstrap's scripts for current Ubuntu suites,
#     components main and universe; its archive key from the machine's ubuntu-keyring, or else
#     from Debian 13's ubuntu-keyring package, fetched through the machine's Debian entries.
#
# Requires root, mmdebstrap, unshare and setsid (and debootstrap's scripts for Ubuntu); exits
# 77 (a test's "skipped") without them, where the machine's apt names no Debian archive (for
# Debian systems), and where private mount and PID namespaces are not allowed (an unprivileged
# container, a chroot whose root is no mount point): a tree could not be used there, so none is
# made. "run" also exits 77 where the tree's /proc, /sys and /dev cannot be mounted.
# The cache lives in $CORVEL_DEBIAN_TREE_CACHE, default /var/cache/corvel-test; a system's
# tarball is rebuilt when the entries it is made from, the proxy or the recipe below change,
# kept otherwise (delete the directory to refresh it), and trees unused for a week are
# deleted. Builds of a system from several processes at once take turns (flock).
# The tree's apt gets those entries and the machine's proxy settings, nothing else of the
# machine's apt configuration.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/debian_source.sh"

# ---- What the machine must allow
skip() {
  echo "system_tree.sh: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (mmdebstrap and chroot)"
unshare --mount --pid --fork true 2>/dev/null ||
  skip "private mount and PID namespaces are not allowed here"

cache=${CORVEL_DEBIAN_TREE_CACHE:-/var/cache/corvel-test}
recipe=(--mode=root --format=tar --variant=minbase --include=git,sudo,apt)

# ---- The entries a system's tree is made from, into DIRECTORY: its distribution's own way
system_sources() {
  local system=$1 directory=$2
  case $system in
    bookworm | trixie)
      [ "$(. /etc/os-release && echo "$ID")" = debian ] ||
        skip "$system: the machine's apt names no Debian archive (it is no Debian system)"
      machine_sources deb "$directory" "$system"
      ;;
    noble | resolute)
      local mirror
      mirror=$(ubuntu_mirror "$system")
      printf 'deb %s %s main universe\ndeb %s %s-updates main universe\n' \
        "$mirror" "$system" "$mirror" "$system" >"$directory/machine.list"
      ;;
    *) echo "system_tree.sh: no such system: $system (bookworm, trixie, noble, resolute)" >&2; exit 2 ;;
  esac
}

# debootstrap's own default mirror for an Ubuntu SUITE on this machine's architecture, as its
# suite script for current Ubuntu suites gives it.
ubuntu_mirror() {
  local script=/usr/share/debootstrap/scripts/gutsy
  [ -f "$script" ] || skip "needs debootstrap's suite scripts ($script) for the Ubuntu mirror"
  (
    set +u  # the script reads settings of debootstrap it does not set
    ARCH=$(dpkg --print-architecture) SUITE=$1
    default_mirror() { echo "$1"; }
    mirror_style() { :; }; download_style() { :; }; finddebs_style() { :; }; variants() { :; }
    keyring() { :; }; doing_variant() { false; }; info() { :; }; error() { :; }
    source "$script"
  ) | head -n 1
}

# Ubuntu's archive keyring, readable by apt's _apt user, at the path it prints.
ubuntu_keyring() {
  local keyring=/usr/share/keyrings/ubuntu-archive-keyring.gpg
  if [ -f "$keyring" ]; then
    echo "$keyring"
    return
  fi
  local fetched
  fetched=$(mktemp -d)
  fetch_debian_packages "$fetched" trixie ubuntu-keyring >&2 ||
    { echo "system_tree.sh: cannot fetch Debian 13's ubuntu-keyring" >&2; exit 1; }
  dpkg-deb -x "$fetched"/debs/ubuntu-keyring_*.deb "$fetched/package"
  install -m 644 "$fetched/package$keyring" "$cache/ubuntu-archive-keyring.gpg.$$"
  mv "$cache/ubuntu-archive-keyring.gpg.$$" "$cache/ubuntu-archive-keyring.gpg"
  rm -rf "$fetched"
  echo "$cache/ubuntu-archive-keyring.gpg"
}

# ---- The cached tarball, named after what it is made of
tree_tarball() {
  local system=$1
  mkdir -p "$cache"
  local sources
  sources=$(mktemp -d)
  touch "$sources/machine.list" "$sources/machine.sources"
  system_sources "$system" "$sources"
  apt-config dump --no-empty --format '%f "%v";%n' Acquire::http::Proxy Acquire::https::Proxy \
    >"$sources/proxy.conf"
  local key
  key=$(cat <(echo "${recipe[*]}") "$sources"/machine.* "$sources/proxy.conf" | sha256sum | cut -c1-16)
  local tarball=$cache/$system-minbase-$key.tar
  (
    flock 9
    if [ ! -f "$tarball" ]; then
      command -v mmdebstrap >/dev/null || skip "needs mmdebstrap to make the tree"
      find "$cache" -maxdepth 1 -name '*-minbase-*.tar' -mtime +7 -delete
      local options=() mirrors=()
      case $system in
        noble | resolute) options+=(--keyring="$(ubuntu_keyring)" --components=main,universe) ;;
      esac
      [ -s "$sources/machine.list" ] && mirrors+=("$sources/machine.list")
      [ -s "$sources/machine.sources" ] && mirrors+=("$sources/machine.sources")
      mmdebstrap --quiet "${recipe[@]}" "${options[@]}" --aptopt="$sources/proxy.conf" \
        "$system" "$tarball.partial" "${mirrors[@]}" >&2
      mv "$tarball.partial" "$tarball"
    fi
    touch "$tarball"
  ) 9>"$cache/$system.lock"
  rm -rf "$sources"
  echo "$tarball"
}

# ---- A fresh copy
new_tree() {
  local system=$1 directory=$2 tarball
  tarball=$(tree_tarball "$system")
  mkdir "$directory"
  tar -xf "$tarball" -C "$directory"
  # The machine's name servers, and its host name (the tree shares it) for sudo
  cp /etc/resolv.conf "$directory/etc/resolv.conf"
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n::1 localhost ip6-localhost ip6-loopback\n' \
    "$(hostname)" >"$directory/etc/hosts"
}

# ---- A command inside a copy
run_in_tree() {
  local directory=$1 user=root namespaces=(--mount --pid) binds=()
  shift
  while true; do
    case ${1:-} in
      -u) user=$2; shift 2 ;;
      --offline) namespaces+=(--net); shift ;;
      --bind) binds+=("$2" "$3"); shift 3 ;;
      *) break ;;
    esac
  done
  [ -x "$directory/usr/bin/apt-get" ] || { echo "system_tree.sh: $directory is no tree" >&2; exit 2; }
  # Mounts live in the namespace and go with it; the tree's own processes die with COMMAND. The
  # tree is a mount of its own, so that trees can be made and entered inside it in turn.
  unshare "${namespaces[@]}" --fork --kill-child --propagation private -- \
    sh -c 'root=$1; shift
      mount --bind "$root" "$root" && mount -t proc proc "$root/proc" &&
        mount -t sysfs sysfs "$root/sys" && mount --rbind /dev "$root/dev" ||
        { echo "system_tree.sh: cannot mount here" >&2; exit 77; }
      while [ "$1" != -- ]; do
        mkdir -p "$root$2" && mount --bind "$1" "$root$2" || exit 1
        shift 2
      done
      shift
      ip link set lo up 2>/dev/null
      exec chroot "$root" "$@"' sh "$directory" "${binds[@]}" -- \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" \
    setsid --wait runuser -u "$user" -- sh -c 'cd 2>/dev/null; HOME=$(pwd) USER=$(id -un) LOGNAME=$(id -un) exec "$@"' sh "$@"
}

case "${1:-}" in
  path) tree_tarball "$2" ;;
  new) new_tree "$2" "$3" ;;
  run) shift; run_in_tree "$@" ;;
  *) sed -n '6,16p' "$0" >&2; exit 2 ;;
esac
