#!/bin/sh
# Installs what the tests, the fuzzer and the benchmark need beyond
# scripts/setup.sh, where it is missing (Debian): GoogleTest and GoogleMock,
# Google Benchmark, strace for the durability test and the benchmark, GNU
# time for the benchmark, faketime for the feed's clock tests, rsync and
# dosfstools (mkfs.vfat) for the live-spool
# feed tests, clang and the fuzzer runtime of the clang version installed.
# Does nothing when all is there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/setup.sh"
# shellcheck source=scripts/lib.sh
. "$here/lib.sh"
set --
have_cmd clang++ || set -- "$@" clang
have_cmd strace || set -- "$@" strace
[ -x /usr/bin/time ] || set -- "$@" time
have_cmd rsync || set -- "$@" rsync
have_cmd faketime || set -- "$@" faketime
have_cmd mkfs.vfat || [ -x /usr/sbin/mkfs.vfat ] || set -- "$@" dosfstools
[ -f /usr/include/gtest/gtest.h ] || set -- "$@" libgtest-dev
[ -f /usr/include/gmock/gmock.h ] || set -- "$@" libgmock-dev
[ -f /usr/include/benchmark/benchmark.h ] || set -- "$@" libbenchmark-dev
[ $# = 0 ] || apt_install "$@"

# The fuzzer runtime belongs to one clang version: the one clang++ is. Its
# package is libclang-rt-N-dev (libclang-common-N-dev before LLVM 14).
probe=$(mktemp -d "${TMPDIR:-/tmp}/peltrake-setup.XXXXXX")
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    > "$probe/probe.cpp"
links() { clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; }
if ! links; then
    major=$(clang++ -dumpversion | cut -d. -f1)
    apt_update
    if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
        apt_install "libclang-rt-$major-dev"
    else
        apt_install "libclang-common-$major-dev"
    fi
    links || { echo "clang++ $major cannot link a fuzzer after installing its runtime"; exit 1; }
fi
