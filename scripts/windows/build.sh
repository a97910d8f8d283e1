#!/usr/bin/env bash
# Builds corvel_test.exe and its test build corvel_test_probe.exe for 64-bit Windows on Debian 12
# or 13 and Ubuntu 24.04 or 26.04.
#  1. Installs the cross compiler and the build tools with apt-get when they are missing.
#  2. Fetches the source packages of FreeType and of the Dear ImGui and GLFW that the Linux build
#     of this machine uses (those of its libimgui-dev and libglfw3-dev: the installed ones, else
#     the archive's candidates) with apt-get source, through a source list and a state directory
#     of its own: the machine's apt configuration stays as it is.
#  3. Builds them as static libraries for x86_64-w64-mingw32 into build-windows/deps (once; again
#     when this script, the toolchain file or those versions change).
#  4. Configures and builds the program in build-windows with cmake/mingw-w64-x86_64.cmake.
# Output: build-windows/corvel_test.exe and build-windows/tests/corvel_test_probe.exe, static
# console programs that need no MinGW DLL. Exits with status 77, saying why, where it cannot be
# made (below).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/packages.sh
source scripts/debian_source.sh
root=$PWD
build=$root/build-windows
deps=$build/deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc 2>/dev/null || echo 2)

# Source packages (source=version): Dear ImGui's and GLFW's those of the Linux build's, so that
# both builds run the same library code; FreeType follows the release's security updates.
glfw_source=$(linux_library_source libglfw3-dev)
imgui_source=$(linux_library_source libimgui-dev)
freetype_source=freetype

# The exit status when the Windows build cannot be made on this machine, said why on standard
# error (scripts/windows/test.sh skips then): its apt sources cannot give the source packages (an
# archive without them, or missing some of their files), or its Dear ImGui is 1.92 or later,
# whose glyph ranges the program's fonts still take and which it keeps only with the obsolete
# functions, which the Windows build leaves out.
cannot_build=77
if dpkg --compare-versions "${imgui_source#*=}" ge 1.92~; then
  echo "Windows build: Dear ImGui ${imgui_source#*=} is not supported on Windows yet (no ImFontAtlas::GetGlyphRangesJapanese without its obsolete functions)" >&2
  exit "$cannot_build"
fi

# Dear ImGui's build settings, shared by the library and the program through imgui.pc:
# assertions on (no NDEBUG), 16-bit ImDrawIdx and ImWchar (the defaults), no obsolete functions,
# the Windows clipboard and IME support (MinGW needs the IME asked for, and imm32), and our
# configuration header, which reports failed assertions in UTF-8 (installed next to imgui.h).
imgui_config=app/platform/imgui_config_win32.h
imgui_defines="-DIMGUI_DISABLE_OBSOLETE_FUNCTIONS -DIMGUI_ENABLE_WIN32_DEFAULT_IME_FUNCTIONS"
imgui_defines+=" -DIMGUI_USER_CONFIG=\\\"${imgui_config##*/}\\\""
imgui_objects="imgui.o imgui_demo.o imgui_draw.o imgui_tables.o imgui_widgets.o
  misc/freetype/imgui_freetype.o backends/imgui_impl_glfw.o backends/imgui_impl_opengl3.o"
# The source folder is "." in the libraries and in the program (assertions name their files,
# the installed imgui.h among them), so that the executable is the same wherever the project is
# built.
prefix_map="-ffile-prefix-map=$root=."
optimise="-O2 -g $prefix_map"

launcher=()
command -v ccache >/dev/null && launcher=(ccache)

# Runs a command with its output in the libraries' build log, shown only when it fails.
logged() {
  "$@" >>"$deps/build.log" 2>&1 || { tail -n 40 "$deps/build.log"; return 1; }
}

# ---- 1. Tools
install_missing "${windows_build_packages[@]}"

# ---- 2.-3. Sources (scripts/debian_source.sh), then static Windows libraries
cmake_dependency() {
  local source=$1 name=$2
  shift 2
  logged cmake -S "$source" -B "$deps/build/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS="$optimise" -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_C_COMPILER_LAUNCHER="${launcher[*]}" -DBUILD_SHARED_LIBS=OFF "$@"
  logged cmake --build "$deps/build/$name" -j "$jobs"
  logged cmake --install "$deps/build/$name"
}

build_imgui() {
  local source=$1
  # Debian's own Makefile, given the Windows compiler, these settings and our backends.
  local sources=${imgui_objects//.o/.cpp}
  install -d "$deps/include/imgui/backends" "$deps/include/imgui/misc/freetype"
  install -m 0644 "$root/$imgui_config" "$deps/include/imgui/"
  logged make -C "$source" -j "$jobs" libimgui.a SRCS="$sources" PKG_CONFIG=true \
    CXX="${launcher[*]} x86_64-w64-mingw32-g++-posix" AR=x86_64-w64-mingw32-ar \
    CPPFLAGS="-I. -I$deps/include -I$deps/include/freetype2 -I$deps/include/imgui $imgui_defines" \
    CXXFLAGS="$optimise -std=c++11"
  install -m 0644 "$source"/*.h "$source"/misc/freetype/*.h "$deps/include/imgui/"
  install -m 0644 "$source"/backends/imgui_impl_{glfw,opengl3,opengl3_loader}.h "$deps/include/imgui/backends/"
  install -m 0644 "$source/libimgui.a" "$deps/lib/"
  cat >"$deps/lib/pkgconfig/imgui.pc" <<PC
prefix=$deps
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Dear ImGui for Windows, with its GLFW and OpenGL 3 backends and FreeType builder
Version: $(upstream_version "$source")
Requires: freetype2 glfw3
Libs: -L\${libdir} -limgui -limm32
Cflags: -I\${includedir} $imgui_defines
PC
}

build_dependencies() {
  rm -rf "$deps"
  mkdir -p "$deps"
  fetch_debian_sources "$deps" "$glfw_source" "$imgui_source" "$freetype_source" || {
    echo "Windows build: the source packages $glfw_source $imgui_source $freetype_source cannot be fetched through this machine's apt sources" >&2
    exit "$cannot_build"
  }
  cmake_dependency "$(debian_source_dir "$deps" freetype)" freetype -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
  cmake_dependency "$(debian_source_dir "$deps" glfw3)" glfw -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF \
    -DGLFW_BUILD_DOCS=OFF
  build_imgui "$(debian_source_dir "$deps" imgui)"
}

recipe=$( (cat scripts/windows/build.sh "$toolchain" "$imgui_config"; echo "$glfw_source $imgui_source") |
  sha256sum | cut -d' ' -f1)
if [ "$(cat "$deps/recipe" 2>/dev/null)" != "$recipe" ]; then
  echo "== Windows libraries: FreeType, GLFW, Dear ImGui"
  build_dependencies
  echo "$recipe" >"$deps/recipe"
fi

# ---- 4. The program and its test build
echo "== Windows program"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVEL_WINDOWS_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" -DCMAKE_C_FLAGS="$prefix_map" \
  -DCMAKE_CXX_FLAGS="$prefix_map" >/dev/null
cmake --build "$build" -j "$jobs" --target corvel_test corvel_test_probe
