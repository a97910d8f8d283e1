#!/usr/bin/env bash
# A bare Debian 12 tree: system_tree.sh's bookworm, under the name the package tests use.
#   debian_tree.sh path | new DIR | run DIR [-u USER] COMMAND...   (see system_tree.sh)
here=$(dirname "${BASH_SOURCE[0]}")
case "${1:-}" in
  path | new) exec bash "$here/system_tree.sh" "$1" bookworm "${@:2}" ;;
  *) exec bash "$here/system_tree.sh" "$@" ;;
esac
