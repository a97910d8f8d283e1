# Sourced by the tests: a private X server for the rest of the test.
#   start_x_server [XVFB OPTION...]: starts Xvfb on a free display with a 1280x1024 screen
#     and the options given, exports DISPLAY, and stops it when the test ends.
# Its own output goes to $AUTOPKGTEST_TMP/xvfb.log, so that the test's standard error holds
# only what the program and the checks write.

start_x_server() {
  mkfifo "$AUTOPKGTEST_TMP/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "$@" 3>"$AUTOPKGTEST_TMP/display" \
    >"$AUTOPKGTEST_TMP/xvfb.log" 2>&1 &
  x_server=$!
  trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
  local number
  read -r -t 30 number <"$AUTOPKGTEST_TMP/display" || fail "Xvfb did not start: $(cat "$AUTOPKGTEST_TMP/xvfb.log")"
  rm "$AUTOPKGTEST_TMP/display"
  export DISPLAY=":$number"
}

# Fails the test with a message.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
