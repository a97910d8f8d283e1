#!/usr/bin/env bash
# Builds the Windows executables and archive (scripts/windows/archive.sh) and runs their
# black-box suite, tests/windows, under Wine in private X servers. When the cross compiler or
# Wine cannot be installed on this machine, the Windows build cannot be made here (status 77 of
# scripts/windows/build.sh, which says why), or Wine cannot run without address-space
# randomisation, says so and exits 0; a failing test exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows/packages.sh

windows_test_packages=(
  # Wine
  wine wine64
  # private X servers and what the suite drives and inspects them with
  xvfb openbox xdotool wmctrl x11-utils imagemagick python3
  # the Japanese fonts copied into the Windows fonts folder
  fonts-noto-cjk fonts-ipaexfont-gothic fonts-ipafont-gothic
)
if ! install_missing "${windows_build_packages[@]}" "${windows_test_packages[@]}"; then
  echo "Windows suite skipped: the cross compiler or Wine cannot be installed on this machine"
  exit 0
fi

# Wine's processes run without address-space randomisation (tests/windows/wine.py says why):
# where the machine refuses that (seccomp profiles of some containers do), the suite cannot run.
if ! setarch --addr-no-randomize true 2>/dev/null; then
  echo "Windows suite skipped: this machine refuses to turn off address-space randomisation (setarch --addr-no-randomize), which Debian's Wine needs to start reliably"
  exit 0
fi

# Japanese input under Wine (test_windows_composition.py skips without it): uim with Anthy and
# its candidate window; the locale sources that localedef compiles ja_JP.UTF-8 from;
# nss_wrapper, which gives uim a private home in the password database
windows_input_method_packages=(uim-xim uim-anthy uim-gtk3 locales libnss-wrapper)
install_missing "${windows_input_method_packages[@]}" ||
  echo "uim cannot be installed on this machine: the composition tests under Wine will skip"

status=0
archive=$PWD/$(bash scripts/windows/archive.sh | tail -n 1) || status=$?
if [ "$status" -eq 77 ]; then
  echo "Windows suite skipped: the Windows build cannot be made on this machine (its line above says why)"
  exit 0
fi
[ "$status" -eq 0 ] || exit "$status"

echo "== Windows suite under Wine"
export CORVEL_WINDOWS_BIN=$PWD/build-windows/corvel_test.exe
export CORVEL_WINDOWS_PROBE=$PWD/build-windows/tests/corvel_test_probe.exe
export CORVEL_WINDOWS_ARCHIVE=$archive
export PYTHONDONTWRITEBYTECODE=1
cd tests/windows
if [ $# -gt 0 ]; then
  python3 -m unittest -v "$@"
else
  python3 -m unittest discover -v
fi
