#!/usr/bin/env bash
# ThreadSanitizer over the start-up path: the program and its test build compiled with
# -fsanitize=thread (build-tsan/), then the black-box suites that start the program with its
# fonts built on threads (test_foundation, test_fonts, test_early_exits) run against them in private X servers
# with Mesa's software renderer. A report changes the program's standard error and its exit
# status (66), so the suites' own checks fail on it.
#
# Known limits: only our own code and the C++ runtime are instrumented. Races that
# ThreadSanitizer reports inside outside libraries, whose synchronisation it cannot see, are
# suppressed by name in tsan.supp, each with its reason. GLib synchronises with
# its own futex-based primitives that ThreadSanitizer cannot see, so GTK's file dialog (whose
# worker threads read folders) shows false races and is left out. Thread leaks are not
# reported: a signal ends the process at once, by design, with the font threads neither
# stopped nor joined, and ThreadSanitizer counts that as a leak of each finished thread.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
flags="-fsanitize=thread -fno-omit-frame-pointer"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target corvel_test corvel_test_probe

cd tests/blackbox
TSAN_OPTIONS="report_thread_leaks=0 suppressions=$PWD/../sanitizers/tsan.supp" CORVEL_BIN="$PWD/../../build-tsan/corvel_test" CORVEL_PROBE="$PWD/../../build-tsan/tests/corvel_test_probe" \
  PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -v test_foundation test_fonts test_early_exits
