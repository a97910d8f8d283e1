#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing corvel_test need.
# Only missing packages are installed; through sudo when not run as root.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ccache
  libimgui-dev libstb-dev libglfw3-dev libfreetype-dev libfontconfig-dev libgtk-3-dev
  libgtest-dev
  # run: Mesa's OpenGL, and a private X server when no display is there
  libgl1 libgl1-mesa-dri xvfb imagemagick
  # Japanese fonts of the Linux font table
  fonts-noto-cjk fonts-ipaexfont-gothic fonts-ipafont-gothic
  # black-box tests: window manager, synthetic input, window inspection
  python3 openbox xdotool wmctrl x11-utils
  # fonts the unit tests use as fixtures: a plain Japanese font outside the table, a Latin one
  fonts-droid-fallback fonts-dejavu-core
  # input method tests: uim (with its candidate window) and fcitx5, both with Anthy; the
  # locale sources that localedef compiles ja_JP.UTF-8 from; nss_wrapper, which gives the
  # input methods a private home in the password database
  uim-xim uim-anthy uim-gtk3 fcitx5 fcitx5-anthy locales libnss-wrapper
  # packaging checks: lintian, the desktop entry, hardening-check (devscripts), the SVG icon
  # drawn to compare it with the PNGs (librsvg2-bin), the clean-system tree (mmdebstrap)
  lintian desktop-file-utils devscripts librsvg2-bin mmdebstrap
  # fuzzing: clang with libFuzzer
  clang-14 libclang-rt-14-dev dpkg-dev
)

source "$(dirname "$0")/packages.sh"
install_missing "${packages[@]}" || { echo "could not install: ${packages[*]}" >&2; exit 1; }
