#!/bin/sh
# Installs what building and testing need, where it is missing (Debian):
# the compilers, CMake, GoogleTest and Google Benchmark, strace for the
# durability test and the benchmark, GNU time for the benchmark, clang's
# runtime for the fuzzer, Python 3 for the sample viewer and the benchmark.
set -eu
need=""
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_cmd cmake || need="$need cmake"
have_cmd g++ || need="$need g++"
have_cmd clang++ || need="$need clang"
have_cmd python3 || need="$need python3"
have_cmd strace || need="$need strace"
[ -x /usr/bin/time ] || need="$need time"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -f /usr/include/gmock/gmock.h ] || need="$need libgmock-dev"
[ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need="$need libclang-rt-14-dev"
if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $need
fi
