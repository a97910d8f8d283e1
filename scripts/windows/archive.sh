#!/usr/bin/env bash
# Builds the Windows executable (scripts/windows/build.sh) and packs the Windows archive
# build-windows/corvel_test-VERSION-windows-x86_64.zip, reproducibly: the same commit gives the
# same bytes in any folder. It holds
#   corvel_test.exe  stripped of its debug sections;
#   README.txt       packaging/windows/README.txt.in with the versions of the code linked in;
#   LICENSES/        the notices of that code: the copyright files of the Debian source packages
#                    of Dear ImGui, GLFW and FreeType that the build fetched, and the installed
#                    one of MinGW-w64 (winpthreads and the C runtime).
# The version is the latest entry of debian/changelog; the archive's and the executable's
# dates are the last commit's (SOURCE_DATE_EPOCH, kept when already set). Prints its path.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/windows/build.sh
source scripts/debian_source.sh
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null ||
    dpkg-parsechangelog -l debian/changelog -S Timestamp)
fi
export SOURCE_DATE_EPOCH
deps=build-windows/deps
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
archive=build-windows/corvel_test-$version-windows-x86_64.zip
stage=build-windows/archive
rm -rf "$stage"
mkdir -p "$stage/LICENSES"

# ---- The executable: the linker and strip date it with SOURCE_DATE_EPOCH
x86_64-w64-mingw32-strip -o "$stage/corvel_test.exe" build-windows/corvel_test.exe

# ---- Notices, and the versions README.txt names
imgui=$(debian_source_dir "$deps" imgui)
glfw=$(debian_source_dir "$deps" glfw3)
freetype=$(debian_source_dir "$deps" freetype)
cp "$imgui/debian/copyright" "$stage/LICENSES/Dear-ImGui.txt"
cp "$glfw/debian/copyright" "$stage/LICENSES/GLFW.txt"
cp "$freetype/debian/copyright" "$stage/LICENSES/FreeType.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/LICENSES/MinGW-w64.txt"
# FreeType's licence asks for its credit with the year of the release in use.
freetype_year=$(sed -n 's/.*Copyright (C) [0-9]*-\([0-9]*\) by.*/\1/p' \
  "$freetype/include/freetype/freetype.h" | head -n 1)
sed -e "s/@IMGUI_VERSION@/$(upstream_version "$imgui")/" -e "s/@GLFW_VERSION@/$(upstream_version "$glfw")/" \
  -e "s/@FREETYPE_VERSION@/$(upstream_version "$freetype")/" -e "s/@FREETYPE_YEAR@/$freetype_year/" \
  -e "s/@MINGW_VERSION@/$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev | sed 's/-.*//')/" \
  packaging/windows/README.txt.in >"$stage/README.txt"

# ---- The archive: entries in name order, each with the same date and mode bits
python3 - "$archive" "$stage" <<'PY'
import os, sys, time, zipfile
archive, stage = sys.argv[1:]
date = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]  # zip dates start in 1980
names = sorted(os.path.relpath(os.path.join(folder, name), stage)
               for folder, _, files in os.walk(stage) for name in files)
with zipfile.ZipFile(archive, "w") as zip_file:
    for name in names:
        entry = zipfile.ZipInfo(name, date)
        entry.create_system = 3
        entry.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
        with open(os.path.join(stage, name), "rb") as file:
            zip_file.writestr(entry, file.read(), zipfile.ZIP_DEFLATED, 9)
PY
echo "$archive"
