#!/bin/sh
# Runs every test there is, installing first what a fresh Debian machine
# lacks for them: the build's tools and the tests' (setup-tests.sh), Debian's
# INN and leafnode for the news-server tests (setup-inn.sh), then the build
# with its tests, all of them, and the Windows build tested under wine
# (test-windows.sh, which installs the cross compiler and wine). Each step
# must succeed before the next; the first that fails ends it with its
# status. PELTRAKE_REQUIRE_INN=1 makes a skipped news-server test a failure,
# PELTRAKE_REQUIRE_TOOLS=1 one skipped for want of root, strace, prlimit or
# a mount.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
scripts/setup-tests.sh
scripts/setup-inn.sh
cmake -S . -B build -DPELTRAKE_TESTS=ON
cmake --build build -j "$(job_count)"
ctest --test-dir build -j4 --output-on-failure --no-tests=error
scripts/test-windows.sh
