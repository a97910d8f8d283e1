#!/usr/bin/env bash
# The project on another system, in a fresh bare tree of it (tests/system/system_tree.sh):
#   on_system.sh SYSTEM core    the set-up of the test set as a user with sudo, then as root
#                               the build, and the unit tests and the core black-box set
#                               (ctest labels unit and core) in a network of the tree's own;
#                               each phase gives its time, the first failing one ends it
#   on_system.sh SYSTEM whole   the whole test command (scripts/test.sh) as root in the tree,
#                               on a git repository of the project's files there
# SYSTEM: bookworm, trixie, noble or resolute. The tree is made for the run and removed after;
# its ccache and the packages its apt downloads live on in the machine's tree cache
# (ccache-SYSTEM, debs-SYSTEM: linked into each tree and back, so that trees of one system can
# run at once), as the machine's own do; apt still checks each package against its index.
# Where the machine cannot make or enter a tree (no root, no mmdebstrap, no namespaces), it
# says why and exits 0: the steps are skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
system=$1 what=$2
trees=(bash tests/system/system_tree.sh)
cache=${CORVEL_DEBIAN_TREE_CACHE:-/var/cache/corvel-test}
case $what in
  core) project=/home/builder/corvel_test owner=builder ;;
  whole) project=/root/corvel_test owner=root ;;
  *) echo "usage: on_system.sh SYSTEM core|whole" >&2; exit 2 ;;
esac

# ---- A fresh tree with a user with sudo, and the project as git sees it in the owner's home
skip() {
  echo "skipped: $*"
  exit 0
}
status=0
reason=$("${trees[@]}" path "$system" 2>&1 >/dev/null) || status=$?
[ "$status" -ne 77 ] || skip "${reason#system_tree.sh: }"
[ "$status" -eq 0 ] || { echo "$reason" >&2; exit 1; }
parent=$(mktemp -d /var/tmp/corvel-"$system"-XXXXXX)
trap 'rm -rf "$parent"' EXIT
tree=$parent/root
"${trees[@]}" new "$system" "$tree"
in_tree() { "${trees[@]}" run "$tree" --bind "$cache/ccache-$system" /var/cache/ccache "$@"; }
mkdir -p "$cache/ccache-$system" "$cache/debs-$system"
# share_debs FROM TO: the .deb files of FROM that TO lacks, linked into TO
share_debs() { find "$1" -maxdepth 1 -name '*.deb' -exec cp -n --link -t "$2" {} +; }
share_debs "$cache/debs-$system" "$tree/var/cache/apt/archives"
status=0
reason=$(in_tree true 2>&1) || status=$?
[ "$status" -ne 77 ] || skip "${reason#system_tree.sh: }"
in_tree sh -c 'useradd --create-home --shell /bin/bash builder &&
  echo "builder ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/builder && chmod 440 /etc/sudoers.d/builder'
mkdir -p "$tree$project"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$tree$project"
in_tree chown -R "$owner": "$project"

# phase NAME COMMAND...: one phase under its heading, with its time
phase() {
  local name=$1 from=$SECONDS
  shift
  echo "== $system: $name"
  "$@"
  echo "== $system: $name: $((SECONDS - from)) s"
}
jobs=$(nproc 2>/dev/null || echo 2)

case $what in
  core)
    phase "Set-up" in_tree -u builder sh -c "cd $project && bash scripts/setup.sh test"
    share_debs "$tree/var/cache/apt/archives" "$cache/debs-$system"
    phase "Build" in_tree env CCACHE_DIR=/var/cache/ccache sh -c "cd $project && bash scripts/build.sh"
    phase "Unit and core black-box tests" in_tree --offline sh -c \
      "cd $project/build && ctest -L '^(unit|core)\$' --output-on-failure -j $jobs"
    ;;
  whole)
    in_tree sh -c "cd $project && git init -q && git add -A &&
      git -c user.name=corvel -c user.email=corvel@localhost commit -qm 'The project as tested'"
    status=0
    in_tree env CCACHE_DIR=/var/cache/ccache sh -c "cd $project && bash scripts/test.sh" || status=$?
    share_debs "$tree/var/cache/apt/archives" "$cache/debs-$system"
    exit "$status"
    ;;
esac
