#!/bin/sh
# Installs what the Windows build and its tests need, where it is missing
# (Debian): the mingw-w64 cross compiler with POSIX threads, wine to run
# the programs, GoogleTest's sources for the cross build, groff for the
# manual pages as text, and CMake. Does nothing when all is there.
set -eu
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
have_cmd() { command -v "$1" >/dev/null 2>&1; }
need=""
have_cmd cmake || need="$need cmake"
have_cmd x86_64-w64-mingw32-g++-posix || need="$need g++-mingw-w64-x86-64-posix"
[ -x /usr/lib/wine/wine64 ] || need="$need wine64"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
have_cmd groff || need="$need groff-base"
if [ -n "$need" ]; then
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
        --no-install-recommends $need
fi
