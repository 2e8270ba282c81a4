#!/bin/sh
# Builds peltrake for Windows (build-win) and tests it under wine: the unit
# tests cross-built and run through wine, then the end-to-end suites of the
# native harness (built in build-wine) against the Windows program, then
# the ZIP a sysop unpacks, checked for its files.
#
# One wine prefix for the whole run (the first start makes it: about 4 s,
# 700 MB), removed at the end. A persistent wineserver is started first, and
# the prefix booted, with every standard stream on /dev/null: wine's helper
# processes would otherwise inherit a test's standard error, and whatever
# reads that to its end would wait for them.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
jobs=$(job_count)
scripts/setup-windows.sh

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/peltrake-wine.XXXXXX")
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
wineserver=/usr/lib/wine/wineserver
stop() {
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap stop EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1

echo "== Windows build"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
cmake --build build-win -j "$jobs"

echo "== Windows unit tests under wine"
ctest --test-dir build-win -j4 --output-on-failure --no-tests=error

echo "== end-to-end tests against the Windows program under wine"
cmake -S . -B build-wine -DPELTRAKE_TESTS=ON -DPELTRAKE_WINDOWS_BUILD="$PWD/build-win"
cmake --build build-wine -j "$jobs"
ctest --test-dir build-wine -j4 --output-on-failure --no-tests=error -R '^Wine\.'

echo "== Windows ZIP"
# The ZIP this build names (its version in the name), made afresh: never
# one an earlier version left.
zip=build-win/$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' build-win/CPackConfig.cmake).zip
[ "$zip" != build-win/.zip ] || { echo "build-win/CPackConfig.cmake names no package file" >&2; exit 1; }
rm -f "$zip"
(cd build-win && cpack -G ZIP)
[ -f "$zip" ] || { echo "cpack made no $zip" >&2; exit 1; }
python3 - "$zip" <<'PY'
import os, sys, zipfile
names = {n.split("/", 1)[1] for n in zipfile.ZipFile(sys.argv[1]).namelist() if "/" in n}
programs = [p for p in ("peltrake", "peltrake-feed") if os.path.exists("doc/%s.1" % p)]
want = {"README.md", "LICENSE"} | {p + ".exe" for p in programs} | {p + ".txt" for p in programs}
missing = want - names
print(sys.argv[1] + ":", " ".join(sorted(names)))
sys.exit("missing from the ZIP: " + " ".join(sorted(missing)) if missing else 0)
PY

echo "== stripped programs, in the build and in the ZIP"
unpacked=$(mktemp -d)
(cd "$unpacked" && python3 -m zipfile -e "$OLDPWD/$zip" .)
for exe in build-win/peltrake*.exe "$unpacked"/*/peltrake*.exe; do
    if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug_'; then
        rm -rf "$unpacked"
        echo "$exe keeps debug information" >&2
        exit 1
    fi
    echo "$exe: $(wc -c <"$exe") bytes, no debug information"
done
rm -rf "$unpacked"
