#!/usr/bin/env bash
# Sets up, builds and starts corvel_test. Without a display it runs the program in a private
# Xvfb for a few seconds, saves a screenshot and says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
BUILD_TESTING=OFF bash scripts/build.sh

if [ -n "${DISPLAY:-}" ]; then
  exec ./build/corvel_test
fi

shot="$PWD/build/screenshot.png"
workdir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$workdir"' EXIT
mkfifo "$workdir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$workdir/display" >/dev/null 2>&1 &
read -r number <"$workdir/display"
export DISPLAY=":$number"
openbox --config-file /dev/null >/dev/null 2>&1 &

(cd "$workdir" && exec "$OLDPWD/build/corvel_test") &
program=$!
sleep 5
import -window root "$shot"
wmctrl -c Corvel
status=0
wait "$program" || status=$?
echo "No display: corvel_test ran under a private Xvfb for 5 s and closed with status $status."
echo "Screenshot: $shot"
