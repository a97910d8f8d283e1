#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, start-up tests and the black-box suite of
# the real program in private X servers (through ctest), once in the normal build and once in
# the sanitizer build (ASan, UBSan, LSan); then ThreadSanitizer over start-up, bounded fuzzing
# runs of the font path and the layout file, the Windows suite under Wine, the set-up tests in
# bare trees; then, in a fresh bare tree of each of the other supported systems, the set-up,
# the build, the unit tests and the core black-box set (tests/system/on_system.sh). Each step
# says how long it took; the first failing step ends the run.
#   test.sh --system SYSTEM: the whole of it inside a fresh bare tree of SYSTEM (bookworm,
#   trixie, noble, resolute) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --system ]; then
  exec bash tests/system/on_system.sh "${2:?test.sh --system SYSTEM}" whole
fi
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS
systems=(bookworm "Debian 12" trixie "Debian 13" noble "Ubuntu 24.04" resolute "Ubuntu 26.04")
this_system=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# step NAME COMMAND...: runs one step under its heading and gives its time
step() {
  local name=$1 from=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - from)) s"
}

sanitizer_build_and_test() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  (cd build-asan && ctest --output-on-failure -j "$jobs")
}

step "Set-up" bash scripts/setup.sh test
step "Build" bash scripts/build.sh
step "Test" bash -c 'cd build && ctest --output-on-failure -j "$1"' - "$jobs"
step "Sanitizer build and test" sanitizer_build_and_test
step "ThreadSanitizer over start-up" bash tests/sanitizers/thread_sanitizer.sh
step "Fuzz the font path and the layout file" bash scripts/fuzz.sh
step "Windows build and test" bash scripts/windows/test.sh
step "Set-up in a bare tree of this system" bash tests/system/test.sh
for ((i = 0; i < ${#systems[@]}; i += 2)); do
  [ "${systems[i]}" = "$this_system" ] && continue
  step "${systems[i + 1]} (${systems[i]}): set-up, build, unit and core black-box tests" \
    bash tests/system/on_system.sh "${systems[i]}" core
done
echo "== All tests passed in $((SECONDS - started)) s on $jobs cores"
