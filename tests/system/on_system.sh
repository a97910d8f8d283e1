#!/usr/bin/env bash
# The project on another system, in a fresh bare tree of it (tests/system/system_tree.sh):
#   on_system.sh SYSTEM core    the set-up of the test set as a user with sudo, then as root
#                               the build, and the unit tests and the core black-box set
#                               (ctest labels unit and core) in a network of the tree's own;
#                               each phase gives its time, the first failing one ends it
#   on_system.sh SYSTEM whole   the whole test command (scripts/test.sh) as root in the tree
# SYSTEM: bookworm, trixie, noble or resolute. The tree is made for the run and removed after;
# its ccache lives on in the machine's tree cache (ccache-SYSTEM), as the machine's own does.
# Where the machine cannot make or enter a tree (no root, no mmdebstrap, no namespaces), it
# says why and exits 0: the steps are skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
system=$1 what=$2
trees=(bash tests/system/system_tree.sh)
cache=${CORVEL_DEBIAN_TREE_CACHE:-/var/cache/corvel-test}
project=/home/builder/corvel_test

# ---- A fresh tree with a user with sudo, and the project as git sees it in the user's home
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
mkdir -p "$cache/ccache-$system"
status=0
reason=$(in_tree true 2>&1) || status=$?
[ "$status" -ne 77 ] || skip "${reason#system_tree.sh: }"
in_tree sh -c 'useradd --create-home --shell /bin/bash builder &&
  echo "builder ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/builder && chmod 440 /etc/sudoers.d/builder'
mkdir -p "$tree$project"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$tree$project"
in_tree chown -R builder: "$project"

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
    phase "Build" in_tree env CCACHE_DIR=/var/cache/ccache sh -c "cd $project && bash scripts/build.sh"
    phase "Unit and core black-box tests" in_tree --offline sh -c \
      "cd $project/build && ctest -L '^(unit|core)\$' --output-on-failure -j $jobs"
    ;;
  whole)
    in_tree env CCACHE_DIR=/var/cache/ccache sh -c "cd $project && bash scripts/test.sh"
    ;;
  *) echo "usage: on_system.sh SYSTEM core|whole" >&2; exit 2 ;;
esac
