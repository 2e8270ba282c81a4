#!/bin/sh
# Installs what the Windows build and its tests need, where it is missing
# (Debian): the mingw-w64 cross compiler with POSIX threads, wine to run
# the programs, GoogleTest's sources for the cross build, groff for the
# manual pages as text, and CMake. Does nothing when all is there.
set -eu
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
set --
have_cmd cmake || set -- "$@" cmake
have_cmd x86_64-w64-mingw32-g++-posix || set -- "$@" g++-mingw-w64-x86-64-posix
[ -x /usr/lib/wine/wine64 ] || set -- "$@" wine64
[ -f /usr/src/googletest/CMakeLists.txt ] || set -- "$@" googletest
have_cmd groff || set -- "$@" groff-base
[ $# = 0 ] || apt_install "$@"
