#!/bin/sh
# Installs what building the program and running the sample need, where it
# is missing (Debian): CMake, make, g++ and Python 3 (for the sample's
# message viewer). Does nothing when all is there. scripts/setup-tests.sh
# adds what the tests, the fuzzer and the benchmark need.
set -eu
need=""
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_cmd cmake || need="$need cmake"
have_cmd make || need="$need make"
have_cmd g++ || need="$need g++"
have_cmd python3 || need="$need python3"
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
        --no-install-recommends $need
fi
