#!/bin/sh
# Installs what building the program and running the sample need, where it
# is missing (Debian): CMake, make, g++ and Python 3 (for the sample's
# message viewer). Does nothing when all is there. scripts/setup-tests.sh
# adds what the tests, the fuzzer and the benchmark need.
set -eu
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
set --
have_cmd cmake || set -- "$@" cmake
have_cmd make || set -- "$@" make
have_cmd g++ || set -- "$@" g++
have_cmd python3 || set -- "$@" python3
[ $# = 0 ] || apt_install "$@"
