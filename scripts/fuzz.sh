#!/bin/sh
# fuzz.sh [SECONDS]: builds the libFuzzer target with clang and runs it from
# the seed corpus for SECONDS (default 60). Exits non-zero on any finding;
# the crashing input is left in build-fuzz/.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
seconds=${1:-60}
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPELTRAKE_FUZZ=ON -DPELTRAKE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(job_count)" --target article_fuzz
work=$(mktemp -d "${TMPDIR:-/tmp}/peltrake-fuzz.XXXXXX")
cd build-fuzz
./article_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -print_final_stats=1 \
    "$work" ../tests/fuzz/corpus
rm -rf "$work"
