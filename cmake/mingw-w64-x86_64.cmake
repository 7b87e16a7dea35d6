# SPDX-License-Identifier: MIT
# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
# Libraries come only from the mingw sysroot and from the prefix that scripts/windows-deps builds:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DPARVELO_WINDOWS_PREFIX="$(scripts/windows-deps)" ...
# Qt's host tools (moc, rcc, uic) are the build machine's, from /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PARVELO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARVELO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARVELO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PARVELO_MINGW_TRIPLE}-windres)

# The prefix also reaches try_compile() projects, which read this file again.
if(NOT PARVELO_WINDOWS_PREFIX AND DEFINED ENV{PARVELO_WINDOWS_PREFIX})
    set(PARVELO_WINDOWS_PREFIX "$ENV{PARVELO_WINDOWS_PREFIX}")
endif()
set(PARVELO_WINDOWS_PREFIX "${PARVELO_WINDOWS_PREFIX}" CACHE PATH
    "Windows libraries built by scripts/windows-deps")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PARVELO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${PARVELO_WINDOWS_PREFIX} /usr/${PARVELO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files and never the host's.
if(PARVELO_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${PARVELO_WINDOWS_PREFIX}/lib/pkgconfig")
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/${PARVELO_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")

set(QT_HOST_PATH /usr CACHE PATH "Qt's host tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Qt's host CMake packages")
