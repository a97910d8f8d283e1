#!/usr/bin/env bash
# Builds the Windows executable (scripts/windows/build.sh) and packs the Windows archive:
# build-windows/corvel_test-VERSION-windows-x86_64.zip with corvel_test.exe and README.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/windows/build.sh
version=$(sed -n 's/^project(corvel_test VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive=build-windows/corvel_test-$version-windows-x86_64.zip
python3 - "$archive" build-windows/corvel_test.exe packaging/windows/README.txt <<'PY'
import os, sys, zipfile
archive, *files = sys.argv[1:]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zip_file:
    for path in files:
        zip_file.write(path, os.path.basename(path))
PY
echo "$archive"
