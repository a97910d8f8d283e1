#!/usr/bin/env bash
# Builds the font path's libFuzzer target (check, add, build the atlas) with clang
# (build-fuzz/), against FreeType built from Debian's source with the same instrumentation,
# and runs it for CORVEL_FUZZ_SECONDS seconds (default 60) over a generated seed corpus, and
# the layout file's target beside it for as long, over its own seeds. Any crash, hang, sanitizer report
# or atlas assertion fails the run and leaves the input in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian_source.sh
seconds=${CORVEL_FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_flags="-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"

# FreeType itself, from Debian's source, instrumented like our code: the check is mostly
# FreeType's parsing, and the fuzzer needs to see its coverage to get anywhere.
freetype=$PWD/build-fuzz/freetype
if [ ! -f "$freetype/lib/libfreetype.a" ]; then
  rm -rf "$freetype"
  fetch_newest_whole_source "$freetype" freetype >/dev/null
  CC=clang cmake -S "$(debian_source_dir "$freetype" freetype)" -B "$freetype/build" \
    -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS="$fuzz_flags" -DCMAKE_INSTALL_PREFIX="$freetype" \
    -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON >/dev/null
  cmake --build "$freetype/build" -j "$jobs" >/dev/null
  cmake --install "$freetype/build" >/dev/null
fi

PKG_CONFIG_PATH="$freetype/lib/pkgconfig" CC=clang CXX=clang++ \
  cmake -S . -B build-fuzz -DCORVEL_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_font_check fuzz_layout_file

cd build-fuzz
rm -rf corpus layout-corpus && mkdir corpus layout-corpus
python3 ../tests/fuzz/make_seeds.py seeds
python3 ../tests/fuzz/make_layout_seeds.py layout-seeds
export LSAN_OPTIONS="suppressions=$PWD/../tests/sanitizers/lsan.supp:print_suppressions=0"

# Both targets at once: each fuzzer runs on one core for its whole time.
# Whole fonts are among the seeds: inputs may be as large as the largest of them
max_len=$(find seeds -type f -printf '%s\n' | sort -n | tail -n 1)
./tests/fuzz/fuzz_font_check -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len="$max_len" \
  -artifact_prefix="$PWD/" corpus seeds >fuzz.log 2>&1 &
font_fuzzer=$!
./tests/fuzz/fuzz_layout_file -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$PWD/layout-" layout-corpus layout-seeds >fuzz-layout.log 2>&1 &
layout_fuzzer=$!
status=0
wait "$font_fuzzer" || status=$?
wait "$layout_fuzzer" || status=$?
grep -v "^font file skipped" fuzz.log | tail -n 12
tail -n 12 fuzz-layout.log
exit "$status"
