#!/usr/bin/env bash
# A bare tree of the machine's own system (system_tree.sh with VERSION_CODENAME of
# /etc/os-release: Debian 12's on Debian 12), under the name the package tests use.
#   debian_tree.sh path | new DIR | run DIR [-u USER] COMMAND...   (see system_tree.sh)
here=$(dirname "${BASH_SOURCE[0]}")
case "${1:-}" in
  path | new) exec bash "$here/system_tree.sh" "$1" "$(. /etc/os-release && echo "$VERSION_CODENAME")" "${@:2}" ;;
  *) exec bash "$here/system_tree.sh" "$@" ;;
esac
