#!/usr/bin/env bash
# A bare Debian 12 system for clean-system tests: mmdebstrap's minbase variant plus git and
# sudo, made from the machine's own apt sources (scripts/debian_source.sh) and cached as a
# tarball, so that each test unpacks a fresh copy in a few seconds.
#
# Usage:
#   debian_tree.sh path            builds the cached tarball when missing; prints its path
#   debian_tree.sh new DIR         unpacks a fresh tree into DIR (created; must not exist)
#   debian_tree.sh run DIR [-u USER] COMMAND...
#                                  runs COMMAND in the tree DIR as root (or USER, with HOME
#                                  and groups set), with /proc, /sys and /dev mounted and the
#                                  machine's network, in private mount and PID namespaces with
#                                  no controlling terminal; exits with COMMAND's status. Every
#                                  process it started is ended when COMMAND ends.
#
# Requires root, mmdebstrap, unshare and setsid; exits 77 (a test's "skipped") without root or
# mmdebstrap, and where private mount and PID namespaces are not allowed (an unprivileged
# container, a chroot whose root is no mount point): a tree could not be used there, so none is
# made. "run" also exits 77 where the tree's /proc, /sys and /dev cannot be mounted.
# The cache lives in $CORVEL_DEBIAN_TREE_CACHE, default /var/cache/corvel-test; it is rebuilt
# when the machine's Debian 12 apt entries or the recipe below change, kept otherwise (delete
# the directory to refresh it), and trees unused for a week are deleted. Builds from several
# processes at once take turns (flock).
# The tree's apt gets the machine's Debian 12 entries and its proxy settings, nothing else of
# the machine's apt configuration.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/debian_source.sh"

# ---- What the machine must allow
skip() {
  echo "debian_tree.sh: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (mmdebstrap and chroot)"
unshare --mount --pid --fork true 2>/dev/null ||
  skip "private mount and PID namespaces are not allowed here"

cache=${CORVEL_DEBIAN_TREE_CACHE:-/var/cache/corvel-test}
recipe=(--mode=root --format=tar --variant=minbase --include=git,sudo)

# ---- The cached tarball, named after what it is made of
tree_tarball() {
  mkdir -p "$cache"
  local sources
  sources=$(mktemp -d)
  machine_sources deb "$sources"
  apt-config dump --no-empty --format '%f "%v";%n' Acquire::http::Proxy Acquire::https::Proxy \
    >"$sources/proxy.conf"
  local key
  key=$(cat <(echo "${recipe[*]}") "$sources"/machine.* "$sources/proxy.conf" | sha256sum | cut -c1-16)
  local tarball=$cache/debian12-minbase-$key.tar
  (
    flock 9
    if [ ! -f "$tarball" ]; then
      command -v mmdebstrap >/dev/null || skip "needs mmdebstrap to make the tree"
      find "$cache" -maxdepth 1 -name 'debian12-minbase-*.tar' -mtime +7 -delete
      local mirrors=()
      [ -s "$sources/machine.list" ] && mirrors+=("$sources/machine.list")
      [ -s "$sources/machine.sources" ] && mirrors+=("$sources/machine.sources")
      mmdebstrap --quiet "${recipe[@]}" --aptopt="$sources/proxy.conf" \
        "$debian_release" "$tarball.partial" "${mirrors[@]}" >&2
      mv "$tarball.partial" "$tarball"
    fi
    touch "$tarball"
  ) 9>"$cache/lock"
  rm -rf "$sources"
  echo "$tarball"
}

# ---- A fresh copy
new_tree() {
  local directory=$1 tarball
  tarball=$(tree_tarball)
  mkdir "$directory"
  tar -xf "$tarball" -C "$directory"
  # The machine's name servers, and its host name (the tree shares it) for sudo
  cp /etc/resolv.conf "$directory/etc/resolv.conf"
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n::1 localhost ip6-localhost ip6-loopback\n' \
    "$(hostname)" >"$directory/etc/hosts"
}

# ---- A command inside a copy
run_in_tree() {
  local directory=$1 user=root
  shift
  if [ "${1:-}" = "-u" ]; then
    user=$2
    shift 2
  fi
  [ -x "$directory/usr/bin/apt-get" ] || { echo "debian_tree.sh: $directory is no tree" >&2; exit 2; }
  # Mounts live in the namespace and go with it; the tree's own processes die with COMMAND.
  unshare --mount --pid --fork --kill-child --propagation private -- \
    sh -c 'root=$1; shift
      mount -t proc proc "$root/proc" && mount -t sysfs sysfs "$root/sys" &&
        mount --rbind /dev "$root/dev" || { echo "debian_tree.sh: cannot mount here" >&2; exit 77; }
      exec chroot "$root" "$@"' sh "$directory" \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" \
    setsid --wait runuser -u "$user" -- sh -c 'cd 2>/dev/null; HOME=$(pwd) USER=$(id -un) LOGNAME=$(id -un) exec "$@"' sh "$@"
}

case "${1:-}" in
  path) tree_tarball ;;
  new) new_tree "$2" ;;
  run) shift; run_in_tree "$@" ;;
  *) sed -n '5,14p' "$0" >&2; exit 2 ;;
esac
