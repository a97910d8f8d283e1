#!/usr/bin/env bash
# Configures and builds corvel_test, its test build and its tests into build/;
# BUILD_TESTING=OFF leaves the tests out (the run command, which installs no test tools).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DBUILD_TESTING="${BUILD_TESTING:-ON}" >/dev/null
cmake --build build -j "$jobs"
