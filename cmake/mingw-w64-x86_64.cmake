# corvel_test: CMake toolchain for 64-bit Windows with Debian's MinGW-w64 (posix threads)
# Requires: g++-mingw-w64-x86-64-posix; the Windows builds of the libraries installed under
# CORVEL_WINDOWS_DEPS (lib/ and lib/pkgconfig/), as scripts/windows/build.sh makes them.
#
# Implemented: the cross compilers, library and package searches kept inside the MinGW sysroot
# and CORVEL_WINDOWS_DEPS, pkg-config reading only the .pc files there, and fully static
# executables (libgcc, libstdc++ and winpthread included), so that no MinGW DLL is needed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CORVEL_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows builds of the libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVEL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${CORVEL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(CORVEL_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} ${CORVEL_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
