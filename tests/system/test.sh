#!/usr/bin/env bash
# The set-up tests: the run command in bare trees of the machine's own system, or of those that
# CORVEL_TEST_SYSTEMS names (tests/system/system_tree.sh: root, mmdebstrap and private mount
# and PID namespaces; skipped with the reason where the machine lacks or refuses them), and the
# source-package fetch through the machine's own entries.
set -euo pipefail
cd "$(dirname "$0")"
export PYTHONDONTWRITEBYTECODE=1
if [ $# -gt 0 ]; then
  exec python3 -m unittest -v "$@"
fi
exec python3 -m unittest discover -v -p 'test_*.py'
