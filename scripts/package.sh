#!/usr/bin/env bash
# Builds the Debian package build-package/corvel-test_VERSION_ARCH.deb from this source tree,
# reproducibly: the same commit gives the same bytes in any folder.
#  1. Version and date: the version is the latest entry of packaging/changelog; file dates and
#     the archive's own dates are the last commit's (SOURCE_DATE_EPOCH, kept when already set).
#  2. Builds the program with Debian's build flags (dpkg-buildflags, every hardening feature),
#     which also map the source folder to "." in the binary.
#  3. Installs it into the package tree, strips it as debhelper does, and writes the control
#     file: Depends from the program's shared libraries (dpkg-shlibdeps) plus libgl1 and GTK, which are
#     loaded at run time; Built-Using for the statically linked Dear ImGui (packaging/).
#  4. Packs the tree with dpkg-deb, owned by root, with its file dates set to SOURCE_DATE_EPOCH.
# Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-package
package=corvel-test
tree=$build/debian/$package

# ---- 1. Version and date
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null ||
    dpkg-parsechangelog -l packaging/changelog -S Timestamp)
fi
export SOURCE_DATE_EPOCH

# ---- 2. Build with Debian's flags (CMake reads no CPPFLAGS: they go with the compiler flags)
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# ---- 3. Package tree and control file
DESTDIR=$PWD/$tree cmake --install "$build" --prefix /usr >/dev/null
strip --remove-section=.comment --remove-section=.note "$tree/usr/bin/corvel_test"
mkdir -p "$tree/DEBIAN"
cp packaging/control packaging/changelog "$build/debian/"
cp "$build/packaging/substvars" "$build/debian/substvars"
(
  cd "$build"
  dpkg-shlibdeps -Tdebian/substvars "debian/$package/usr/bin/corvel_test"
  dpkg-gencontrol -p"$package" -P"debian/$package" -Tdebian/substvars
)
(cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$tree/DEBIAN/md5sums"

# ---- 4. The archive
chmod -R u=rwX,go=rX "$tree"
chmod 0755 "$tree/usr/bin/corvel_test"
find "$tree" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$tree" "$build" | sed -n "s/.* in '\(.*\)'\.$/\1/p"
