# corvel_test Windows scripts: what building the Windows executables needs (sourced, not run),
# and install_missing from scripts/packages.sh.

source "$(dirname "${BASH_SOURCE[0]}")/../packages.sh"

windows_build_packages=(
  # the cross compiler and the build tools
  g++-mingw-w64-x86-64-posix cmake make pkg-config ccache
  # apt-get source's unpacking of the libraries' Debian sources
  dpkg-dev xz-utils
)
