#!/usr/bin/env bash
# Installs the packages corvel_test needs, only the missing ones (scripts/packages.sh), on
# Debian 12 and 13 and Ubuntu 24.04 and 26.04 alike: the names below exist on all four, apart
# from those a system lacks (the table at the end), which are left out there.
#   setup.sh run: what building and running the program needs (the run command, scripts/run.sh)
#   setup.sh [test]: that and what the tests, fuzzing and packaging checks add (the test
#     command, scripts/test.sh); the Windows suite installs its own (scripts/windows/packages.sh)
# Exits 1 when they cannot be installed (no root and no usable sudo, or apt failing).
set -euo pipefail

# ---- Building and running
run_packages=(
  # compilers and build tools
  build-essential cmake pkg-config
  # the GUI stack and the platform layer: Dear ImGui, GLFW, FreeType, fontconfig, GTK's file dialog
  libimgui-dev libglfw3-dev libfreetype-dev libfontconfig-dev libgtk-3-dev
  # the icon PNG made at build time
  libstb-dev
  # Mesa's OpenGL
  libgl1 libgl1-mesa-dri
  # Japanese fonts of the Linux font table
  fonts-noto-cjk fonts-ipaexfont-gothic fonts-ipafont-gothic
  # no display: a private X server, a window manager, the screenshot, closing the window
  xvfb openbox imagemagick wmctrl
)

# ---- What the tests, fuzzing and packaging checks add
test_packages=(
  # repeated builds
  ccache
  # unit and start-up tests
  libgtest-dev
  # black-box tests: their language, synthetic input, window inspection
  python3 xdotool x11-utils
  # fonts the unit tests use as fixtures: a plain Japanese font outside the table, a Latin one
  fonts-droid-fallback fonts-dejavu-core
  # input method tests: uim (with its candidate window) and fcitx5, both with Anthy; the
  # locale sources that localedef compiles ja_JP.UTF-8 from; nss_wrapper, which gives the
  # input methods a private home in the password database
  uim-xim uim-anthy uim-gtk3 fcitx5 fcitx5-anthy locales libnss-wrapper
  # and ibus with Anthy (its daemon's XIM front end and GTK panel, the engine in Debian's
  # python3-gi), which runs as root, and with Mozc and its candidate window, run as nobody
  ibus ibus-anthy python3-gi ibus-mozc mozc-utils-gui
  # packaging checks: lintian, the desktop entry, the AppStream entry, hardening-check
  # (devscripts), the SVG icon drawn to compare it with the PNGs (librsvg2-bin)
  lintian desktop-file-utils appstream devscripts librsvg2-bin
  # fuzzing: the system's clang with libFuzzer, and apt-get source's unpacking
  clang libclang-rt-dev dpkg-dev
  # set-up and clean-system tests: bare trees of each system, debootstrap's scripts giving
  # the Ubuntu mirror
  mmdebstrap debootstrap
  # the Debian package: its build, autopkgtest, reprotest with the tools of the variations it
  # applies (a faked clock, shuffled directory entries, the locales it builds in), and gdb for
  # the backtrace through its debug symbols
  debhelper autopkgtest reprotest faketime disorderfs locales-all gdb
)

# ---- What a system lacks ("ID/VERSION_CODENAME" of /etc/os-release, then the packages);
# the tests that need them skip there with the reason
lacking=(
  "ubuntu/noble ibus-anthy"
)

source "$(dirname "$0")/packages.sh"
case "${1:-test}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac
# ---- The wanted packages this system has, the missing ones installed
system=$(. /etc/os-release && echo "$ID/${VERSION_CODENAME:-}")
lacks=" "
for entry in "${lacking[@]}"; do
  [ "${entry%% *}" = "$system" ] && lacks+="${entry#* } "
done
available=()
for package in "${wanted[@]}"; do
  [[ $lacks == *" $package "* ]] || available+=("$package")
done
install_missing "${available[@]}" || exit 1
