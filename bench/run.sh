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
# working directory: once with no imgui.ini (each program's own first-use layout), once with
# the shared layout, one imgui.ini for all three that places the demo window where ours opens
# it on first use, at its size, and the example's own small window ("Hello, world!") where and
# as large as our test window opens (both taken from the imgui.ini ours saves in the warm-up).
# Prints for each placement the medians, the ratios to the peer and to the floor, CPU per frame
# with both layouts, and each program's start-up timeline (exec, libraries loaded, glfwInit,
# window ready, first frame); then counts the heap allocations per steady-state frame of one
# more run of ours. The load average is printed at the start and at the end.
# With --markdown it prints the figures as one Markdown table instead, with the date and the
# machine's core count, for the README.
#
# Known limits: the example's window is 1280x720, ours 1080x800, so the renderer clears and
# presents different surfaces; the shared layout makes the windows' places and sizes the same,
# not their contents. Start-up and memory figures are those of the own-layout runs. Timings
# depend on the machine's load: run it on an idle machine, or read the ratios of one run, never
# figures of different runs.
set -euo pipefail

format=text
case "${1:-}" in
  "") ;;
  --markdown) format=markdown ;;
  *) echo "usage: bash bench/run.sh [--markdown]" >&2; exit 2 ;;
esac
loadAtStart=$(cut -d' ' -f1-3 /proc/loadavg)
libraryVersion=$(pkg-config --modversion imgui)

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
anchor=$(grep -oE '//IM_ASSERT\(font != (NULL|nullptr)\);' "$build/example_main.cpp" | head -n1) ||
  { echo "bench: no font section in $example" >&2; exit 1; }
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

# One run of a program with a probe, in a fresh working directory holding the given layout
# file ("" for none), on the given CPUs ("" for all); its figures go to a file. The exec time
# is taken after the pinning.
runOnce() {
  local name=$1 probe=$2 report=$3 cpus=$4 layout=$5 cwd="$workdir/run"
  rm -rf "$cwd" && mkdir "$cwd"
  [ -z "$layout" ] || cp "$layout" "$cwd/imgui.ini"
  if ! (cd "$cwd" && { [ -z "$cpus" ] || taskset -pc "$cpus" "$BASHPID" >/dev/null; } &&
          export FRAME_PROBE_REPORT="$report" LD_PRELOAD="$probe" FRAME_PROBE_EXEC_NS="$(date +%s%N)" &&
          exec "${binary[$name]}") >"$workdir/log" 2>&1; then
    echo "bench: $name did not end with status 0:" >&2
    cat "$workdir/log" >&2
    exit 1
  fi
}

# ---- The shared layout, from the first-use layout ours saves: its demo window entry as it is,
# and its test window's place and size for the example's own window

sharedLayout() {
  python3 - "$1" <<'EOF'
import re, sys
entries = re.findall(r"^\[Window\]\[(.*)\]\n((?:[^\[\n].*\n)*)", open(sys.argv[1]).read(), re.M)
windows = {name: body for name, body in entries if name != "Debug##Default"}
demo = windows.pop("Dear ImGui Demo")
(test,) = windows.values()
print(f"[Window][Dear ImGui Demo]\n{demo}\n[Window][Hello, world!]\n{test}")
EOF
}

# ---- Interleaved runs, after one warm-up round that fills the page cache and gives the layout

programs=(floor peer ours)
declare -A placements=([all]="" [pinned]="$pinnedCpus")
shared="$build/shared_imgui.ini"
for round in $(seq 0 "$runs"); do
  for placement in all pinned; do
    for name in "${programs[@]}"; do
      for layout in own shared; do
        [ "$round" -eq 0 ] && [ "$layout" = shared ] && continue
        report="$results/$placement-$layout-$name.txt"
        [ "$round" -eq 0 ] && report="$workdir/warmup.txt"
        runOnce "$name" "$build/frame_probe.so" "$report" "${placements[$placement]}" \
          "$([ "$layout" = own ] || echo "$shared")"
        [ "$round$placement$name" != 0allours ] || sharedLayout "$workdir/run/imgui.ini" >"$shared"
      done
    done
  done
done

# ---- Heap allocations per steady-state frame, ours

runOnce ours "$build/frame_probe_allocs.so" "$results/allocations.txt" "" ""

# ---- Tables

python3 - "$results" "${binary[ours]}" "$runs" "$renderThreads" "$frames" "$steadyFrom" "$pinnedCpus" \
  "$format" "$loadAtStart" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(getconf _NPROCESSORS_ONLN)" "$libraryVersion" <<'EOF'
import datetime, statistics, subprocess, sys
results, binary, runs, threads, frames, steady, pinned, form, load_start, load_end, cores, version = sys.argv[1:]
programs = ("floor", "peer", "ours")

def figures(name):
    return [dict(item.split("=", 1) for item in line.split()) for line in open(f"{results}/{name}.txt")]

def medians(placement, layout):
    rows = {name: figures(f"{placement}-{layout}-{name}") for name in programs}
    return {name: {key: statistics.median(float(row[key]) for row in runs) for key in runs[0]}
            for name, runs in rows.items()}

# (layout, key, label, scale): start-up and memory from the runs with each program's own layout
keys = [("own", "first_frame_ms", "first frame, ms", 1), ("own", "rss_kib", "VmRSS, MiB", 1 / 1024),
        ("own", "hwm_kib", "VmHWM, MiB", 1 / 1024),
        ("own", "cpu_ms_per_frame", "CPU per frame, ms, own layouts", 1),
        ("shared", "cpu_ms_per_frame", "CPU per frame, ms, shared layout", 1)]
timeline = [("loaded_ms", "libraries loaded"), ("init_ms", "glfwInit called"), ("window_ms", "window ready"),
            ("first_frame_ms", "first frame")]
memory = [("window_hwm_kib", "at window ready"), ("first_frame_hwm_kib", "at first frame"),
          ("hwm_kib", f"after {frames} frames")]
placements = (("all", f"all {cores} cores"), ("pinned", f"pinned to CPUs {pinned}"))
m = {(placement, layout): medians(placement, layout) for placement, _ in placements for layout in ("own", "shared")}

def row(placement, layout, key, scale):
    f = m[placement, layout]
    values = [f[name][key] * scale for name in programs]
    return values, f["ours"][key] / f["peer"][key], f["ours"][key] / f["floor"][key], f["peer"][key] / f["floor"][key]

if form == "markdown":
    print(f"{datetime.date.today().isoformat()}, {cores} cores, load average {load_start} at the start and "
          f"{load_end} at the end; medians of {runs} interleaved runs; Xvfb, Mesa llvmpipe, "
          f"LP_NUM_THREADS={threads}; memory after {frames} frames, CPU over frames {steady}-{frames}.")
    print()
    print("| | Dear ImGui | cores | floor | peer | ours | ours/peer | ours/floor |")
    print("|---|---|---|---|---|---|---|---|")
    for layout, key, label, scale in keys:
        for placement, title in placements:
            values, to_peer, to_floor, _ = row(placement, layout, key, scale)
            cpus = cores if placement == "all" else pinned
            print(f"| {label} | {version} | {cpus} | " + " | ".join(f"{v:.1f}" for v in values) +
                  f" | {to_peer:.2f} | {to_floor:.2f} |")
    sys.exit(0)

print(f"Dear ImGui {version}; medians of {runs} interleaved runs; Xvfb, Mesa llvmpipe, LP_NUM_THREADS={threads}; "
      f"memory after {frames} frames, CPU over frames {steady}-{frames}")
print(f"Load average: {load_start} at the start, {load_end} at the end")
for placement, title in placements:
    print(f"\n{title}, Dear ImGui {version}")
    print(f"{'':34}{'floor':>9}{'peer':>9}{'ours':>9}{'ours/peer':>11}{'ours/floor':>12}{'peer/floor':>12}")
    for layout, key, label, scale in keys:
        values, to_peer, to_floor, peer_to_floor = row(placement, layout, key, scale)
        print(f"{label:34}" + "".join(f"{v:9.1f}" for v in values) + f"{to_peer:11.2f}{to_floor:12.2f}{peer_to_floor:12.2f}")
    own = m[placement, "own"]
    print("start-up timeline, ms from exec")
    for key, label in timeline:
        print(f"  {label:32}" + "".join(f"{own[name][key]:9.1f}" for name in programs))
    print("VmHWM, MiB")
    for key, label in memory:
        print(f"  {label:32}" + "".join(f"{own[name][key] / 1024:9.1f}" for name in programs))

alloc = figures("allocations")[0]
print(f"\nHeap allocations per steady-state frame, ours: {alloc['allocs_per_frame']} in all, "
      f"{alloc['program_allocs_per_frame']} from the program itself")
callers = [c for c in alloc["program_callers"].split(",") if c != "-"]
if callers:
    where = subprocess.run(["addr2line", "-Cfpe", binary, *sorted(set(callers))], capture_output=True, text=True)
    print("  from: " + where.stdout.strip().replace("\n", "\n        "))
EOF
