#!/usr/bin/env bash
# corvel_test benchmark: start-up time, resident memory and CPU per frame, against Dear ImGui's
# own GLFW + OpenGL 3 example program.
# Requires: the packages of scripts/setup.sh (libimgui-dev with its examples, libglfw3-dev,
# Mesa, Xvfb, fontconfig and the Japanese fonts), a C and a C++ compiler, python3.
#
# Builds into build-bench/ (or $BENCH_BUILD_DIR):
#  - frame_probe.so and frame_probe_allocs.so from bench/frame_probe.c, preloaded into every run
#  - the example program, copied from the installed package, as it stands ("floor") and with
#    the four Linux Japanese fonts added the way the library documents it ("peer"); both linked
#    with Debian's libimgui.a and the shared GLFW
#  - corvel_test, release build ("ours")
# Then runs the three programs interleaved, $BENCH_RUNS rounds (default 7) after one warm-up
# round, each round once on all cores and once pinned to two ($BENCH_PINNED_CPUS, default
# 0,1, with taskset), in a private Xvfb with Mesa's software renderer, each run in a fresh
# working directory; prints for each placement the medians, the ratios to the peer and to the
# floor, and each program's start-up timeline (exec, libraries loaded, glfwInit, window ready,
# first frame); then counts the heap allocations per steady-state frame of one more run of ours.
#
# Known limits: the example's window is 1280x720, ours 1080x800; the example's own small window
# differs from our test window. Timings depend on the machine's load: run it on an idle machine,
# or read the ratios of one run, never figures of different runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${BENCH_RUNS:-7}
pinnedCpus=${BENCH_PINNED_CPUS:-0,1}
frames=${BENCH_FRAMES:-300}
steadyFrom=${BENCH_STEADY_FROM:-100}
renderThreads=${BENCH_LP_NUM_THREADS:-2}
example=/usr/share/doc/libimgui-dev/examples/example_glfw_opengl3/main.cpp

mkdir -p "$build"
results="$build/results"
rm -rf "$results"
mkdir -p "$results"

# ---- The four Linux Japanese fonts, as fontconfig resolves them

fontRows=("Noto Sans CJK JP:style=Bold:14" "Noto Sans CJK JP:style=Regular:14"
          "IPAexGothic:style=Regular:11" "IPAGothic:style=Regular:11")
fontLines="$build/peer_fonts.inc"
: >"$fontLines"
for row in "${fontRows[@]}"; do
  pattern=${row%:*}
  points=${row##*:}
  family=${pattern%%:*}
  file=$(fc-match -f '%{file}' "$pattern")
  if [ "$(fc-match -f '%{family[0]}' "$pattern")" != "$family" ]; then
    echo "bench: font missing: $pattern (install the packages of scripts/setup.sh)" >&2
    exit 1
  fi
  echo "    io.Fonts->AddFontFromFileTTF(\"$file\", ${points}.0f * 96.0f / 72.0f, NULL, io.Fonts->GetGlyphRangesJapanese());" >>"$fontLines"
done

# ---- Probes

cc -std=c11 -O2 -Wall -Wextra -fPIC -shared "$root/bench/frame_probe.c" -o "$build/frame_probe.so" -ldl
cc -std=c11 -O2 -Wall -Wextra -fPIC -shared -DFRAME_PROBE_COUNT_ALLOCATIONS "$root/bench/frame_probe.c" \
  -o "$build/frame_probe_allocs.so" -ldl

# ---- The example program, as it stands and with the fonts after its commented font lines

cp "$example" "$build/example_main.cpp"
anchor='//IM_ASSERT(font != NULL);'
grep -qF "$anchor" "$build/example_main.cpp" || { echo "bench: no font section in $example" >&2; exit 1; }
awk -v anchor="$anchor" -v lines="$fontLines" '
  { print }
  index($0, anchor) { while ((getline line < lines) > 0) print line }
' "$build/example_main.cpp" >"$build/example_main_fonts.cpp"

buildExample() {
  # shellcheck disable=SC2046  # pkg-config's flags are words
  c++ -std=c++17 -O2 -I/usr/include/imgui/backends "$1" -o "$2" \
    $(pkg-config --cflags --libs imgui glfw3) -lGL -ldl
}
buildExample "$build/example_main.cpp" "$build/floor" & floorBuild=$!
buildExample "$build/example_main_fonts.cpp" "$build/peer" & peerBuild=$!
wait "$floorBuild"
wait "$peerBuild"

# ---- Ours, release build

cmake -S "$root" -B "$build/corvel" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
make -C "$build/corvel" -j4 --no-print-directory corvel_test >/dev/null

declare -A binary=([floor]="$build/floor" [peer]="$build/peer" [ours]="$build/corvel/corvel_test")

# ---- Private X server, software OpenGL

workdir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$workdir"' EXIT
mkfifo "$workdir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$workdir/display" >/dev/null 2>&1 &
read -r number <"$workdir/display"
export DISPLAY=":$number" LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=$renderThreads
export FRAME_PROBE_FRAMES=$frames FRAME_PROBE_STEADY_FROM=$steadyFrom

# One run of a program with a probe, in a fresh working directory, on the given CPUs ("" for
# all); its figures go to a file. The exec time is taken after the pinning.
runOnce() {
  local name=$1 probe=$2 report=$3 cpus=$4 cwd="$workdir/run"
  rm -rf "$cwd" && mkdir "$cwd"
  if ! (cd "$cwd" && { [ -z "$cpus" ] || taskset -pc "$cpus" "$BASHPID" >/dev/null; } &&
          export FRAME_PROBE_REPORT="$report" LD_PRELOAD="$probe" FRAME_PROBE_EXEC_NS="$(date +%s%N)" &&
          exec "${binary[$name]}") >"$workdir/log" 2>&1; then
    echo "bench: $name did not end with status 0:" >&2
    cat "$workdir/log" >&2
    exit 1
  fi
}

# ---- Interleaved runs, after one warm-up round that fills the page cache

programs=(floor peer ours)
declare -A placements=([all]="" [pinned]="$pinnedCpus")
for round in $(seq 0 "$runs"); do
  for placement in all pinned; do
    for name in "${programs[@]}"; do
      report="$results/$placement-$name.txt"
      [ "$round" -eq 0 ] && report="$workdir/warmup.txt"
      runOnce "$name" "$build/frame_probe.so" "$report" "${placements[$placement]}"
    done
  done
done

# ---- Heap allocations per steady-state frame, ours

runOnce ours "$build/frame_probe_allocs.so" "$results/allocations.txt" ""

# ---- Tables

python3 - "$results" "${binary[ours]}" "$runs" "$renderThreads" "$frames" "$steadyFrom" "$pinnedCpus" \
  "$(uptime)" <<'EOF'
import statistics, subprocess, sys
results, binary, runs, threads, frames, steady, pinned, load = sys.argv[1:]
programs = ("floor", "peer", "ours")

def figures(name):
    return [dict(item.split("=", 1) for item in line.split()) for line in open(f"{results}/{name}.txt")]

def medians(placement):
    rows = {name: figures(f"{placement}-{name}") for name in programs}
    return {name: {key: statistics.median(float(row[key]) for row in runs) for key in runs[0]}
            for name, runs in rows.items()}

keys = [("first_frame_ms", "first frame, ms", 1), ("rss_kib", "VmRSS, MiB", 1 / 1024),
        ("hwm_kib", "VmHWM, MiB", 1 / 1024), ("cpu_ms_per_frame", "CPU per frame, ms", 1)]
timeline = [("loaded_ms", "libraries loaded"), ("init_ms", "glfwInit called"), ("window_ms", "window ready"),
            ("first_frame_ms", "first frame")]
memory = [("window_hwm_kib", "at window ready"), ("first_frame_hwm_kib", "at first frame"),
          ("hwm_kib", f"after {frames} frames")]

print(f"Medians of {runs} interleaved runs; Xvfb, Mesa llvmpipe, LP_NUM_THREADS={threads}; memory after "
      f"{frames} frames, CPU over frames {steady}-{frames}")
print("Machine at the end: " + load.strip())
for placement, title in (("all", "all cores"), ("pinned", f"pinned to CPUs {pinned}")):
    m = medians(placement)
    print(f"\n{title}")
    print(f"{'':22}{'floor':>9}{'peer':>9}{'ours':>9}{'ours/peer':>11}{'ours/floor':>12}{'peer/floor':>12}")
    for key, label, scale in keys:
        print(f"{label:22}" + "".join(f"{m[name][key] * scale:9.1f}" for name in programs) +
              f"{m['ours'][key] / m['peer'][key]:11.2f}{m['ours'][key] / m['floor'][key]:12.2f}"
              f"{m['peer'][key] / m['floor'][key]:12.2f}")
    print("start-up timeline, ms from exec")
    for key, label in timeline:
        print(f"  {label:20}" + "".join(f"{m[name][key]:9.1f}" for name in programs))
    print("VmHWM, MiB")
    for key, label in memory:
        print(f"  {label:20}" + "".join(f"{m[name][key] / 1024:9.1f}" for name in programs))

alloc = figures("allocations")[0]
print(f"\nHeap allocations per steady-state frame, ours: {alloc['allocs_per_frame']} in all, "
      f"{alloc['program_allocs_per_frame']} from the program itself")
callers = [c for c in alloc["program_callers"].split(",") if c != "-"]
if callers:
    where = subprocess.run(["addr2line", "-Cfpe", binary, *sorted(set(callers))], capture_output=True, text=True)
    print("  from: " + where.stdout.strip().replace("\n", "\n        "))
EOF
