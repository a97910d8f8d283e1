#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, start-up tests and the black-box suite of
# the real program in private X servers (through ctest), once in the normal build and once in
# the sanitizer build (ASan, UBSan, LSan); then ThreadSanitizer over start-up, bounded fuzzing
# runs of the font path and the layout file, the Windows suite under Wine, and the set-up tests
# in a bare Debian 12 tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=$(nproc 2>/dev/null || echo 2)

echo "== Build and test"
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$jobs")

echo "== Sanitizer build and test"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs")

echo "== ThreadSanitizer over start-up"
bash tests/sanitizers/thread_sanitizer.sh

echo "== Fuzz the font path and the layout file"
bash scripts/fuzz.sh

if [ -f scripts/windows/test.sh ]; then
  echo "== Windows build and test"
  bash scripts/windows/test.sh
fi

echo "== Set-up in a bare Debian 12"
bash tests/system/test.sh
