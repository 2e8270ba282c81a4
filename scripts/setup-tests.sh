#!/bin/sh
# Installs what the tests, the fuzzer and the benchmark need beyond
# scripts/setup.sh, where it is missing (Debian): GoogleTest and GoogleMock,
# Google Benchmark, strace for the durability test and the benchmark, GNU
# time for the benchmark, rsync and dosfstools (mkfs.vfat) for the live-spool
# feed tests, clang and the fuzzer runtime of the clang version installed.
# Does nothing when all is there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/setup.sh"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
updated=""
update_once() {
    [ -n "$updated" ] || $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
    updated=1
}
install() {
    update_once
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
        --no-install-recommends "$@"
}
have_cmd() { command -v "$1" >/dev/null 2>&1; }
need=""
have_cmd clang++ || need="$need clang"
have_cmd strace || need="$need strace"
[ -x /usr/bin/time ] || need="$need time"
have_cmd rsync || need="$need rsync"
have_cmd mkfs.vfat || [ -x /usr/sbin/mkfs.vfat ] || need="$need dosfstools"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/gmock/gmock.h ] || need="$need libgmock-dev"
[ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
[ -z "$need" ] || install $need

# The fuzzer runtime belongs to one clang version: the one clang++ is. Its
# package is libclang-rt-N-dev (libclang-common-N-dev before LLVM 14).
probe=$(mktemp -d "${TMPDIR:-/tmp}/peltrake-setup.XXXXXX")
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    > "$probe/probe.cpp"
links() { clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; }
if ! links; then
    major=$(clang++ -dumpversion | cut -d. -f1)
    update_once
    if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
        install "libclang-rt-$major-dev"
    else
        install "libclang-common-$major-dev"
    fi
    links || { echo "clang++ $major cannot link a fuzzer after installing its runtime"; exit 1; }
fi
