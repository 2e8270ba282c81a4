#!/bin/sh
# Builds the Debian package from build/ into a fresh directory and checks
# it: lintian finds no error or warning; the two programs and their manual
# pages in the package work (peltrake's usage line and status 1, the feed's
# version and usage status 2; the pages render without warnings), and the
# examples are there: show-messages.py and sample.sh executable, the sample
# run from the installed examples directory with the packaged programs. The
# package's version (the build's, from CMakeLists.txt's project() line) is
# the one the feed prints, both manual pages and the change log name, and
# the README's package and ZIP names carry. Where no peltrake is installed,
# the package is also installed (apt-get), checked there and removed again;
# an installed one is never replaced. Purged, so that its files in /etc go too.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh
set --
have_cmd groff || set -- "$@" groff-base
have_cmd man || set -- "$@" man-db
have_cmd lintian || set -- "$@" lintian
have_cmd dpkg-shlibdeps || set -- "$@" dpkg-dev
[ $# = 0 ] || apt_install "$@"

work=$(mktemp -d "${TMPDIR:-/tmp}/peltrake-package.XXXXXX")
installed=""
cleanup() {
    [ -z "$installed" ] || apt_get purge peltrake >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cpack --config build/CPackConfig.cmake -G DEB -B "$work/out" >/dev/null
set -- "$work"/out/peltrake_*.deb
{ [ $# = 1 ] && [ -f "$1" ]; } || { echo "cpack made no single package: $*"; exit 1; }
deb=$1
dpkg-deb -I "$deb"
lintian --fail-on error,warning --display-info "$deb" || { echo "lintian: the package has errors or warnings"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
[ -n "$version" ] || { echo "the package has no version"; exit 1; }
# The README names the package and the ZIP by their file names.
stale=$(grep -o 'peltrake_[0-9][0-9.]*_amd64\.deb\|peltrake-[0-9][0-9.]*-windows-x64' README.md |
    grep -vF -e "_${version}_" -e "-${version}-" || true)
[ -z "$stale" ] || { echo "README.md names another version than $version:"; echo "$stale"; exit 1; }

# check_install ROOT: the program and manual page below ROOT.
check_install() {
    status=0
    out=$("$1/usr/bin/peltrake") || status=$?
    want=$(printf '\nUsage: %s FromDirectory ToDirectory' "$1/usr/bin/peltrake")
    [ "$status" = 1 ] || { echo "packaged peltrake: status $status, want 1"; exit 1; }
    [ "$out" = "$want" ] || { echo "packaged peltrake printed: $out"; exit 1; }
    out=$("$1/usr/bin/peltrake-feed" --version) || { echo "packaged peltrake-feed --version failed"; exit 1; }
    [ "$out" = "peltrake-feed $version" ] || { echo "packaged peltrake-feed --version printed: $out, want version $version"; exit 1; }
    status=0
    "$1/usr/bin/peltrake-feed" >/dev/null || status=$?
    [ "$status" = 2 ] || { echo "packaged peltrake-feed without arguments: status $status, want 2"; exit 1; }
    examples=$1/usr/share/doc/peltrake/examples
    for name in show-messages.py sample.sh; do
        { [ -f "$examples/$name" ] && [ -x "$examples/$name" ]; } ||
            { echo "packaged examples: $name missing or not executable"; exit 1; }
    done
    # From the examples directory as installed, the packaged peltrake
    # first on the PATH.
    out=$(PATH="$1/usr/bin:$PATH" "$examples/sample.sh" 2>&1) || { echo "packaged sample.sh failed:"; echo "$out"; exit 1; }
    drive=$(printf '%s\n' "$out" | sed -n 's/^drive C is //p')
    [ -z "$drive" ] || rm -rf "$drive"
    printf '%s\n' "$out" | grep -q '^(exit status 0)$' || { echo "packaged sample.sh printed:"; echo "$out"; exit 1; }
    printf '%s\n' "$out" | grep -q 'Copying 1001 into 1' || { echo "packaged sample.sh gated nothing:"; echo "$out"; exit 1; }
    for name in peltrake peltrake-feed; do
        page=$1/usr/share/man/man1/$name.1.gz
        warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || { echo "$name manual page warnings:"; echo "$warnings"; exit 1; }
        MANWIDTH=80 man -l "$page" 2>&1 >/dev/null | { ! grep .; } || { echo "man -l complained about $name"; exit 1; }
        got=$(zcat "$page" | sed -n 's/^\.TH .* "peltrake \([^"]*\)" .*/\1/p')
        [ "$got" = "$version" ] || { echo "$name manual page names version '$got', want $version"; exit 1; }
    done
    got=$(zcat "$1/usr/share/doc/peltrake/changelog.gz" | sed -n '1s/^peltrake (\([^)]*\)).*/\1/p')
    [ "$got" = "$version" ] || { echo "change log's last entry is version '$got', want $version"; exit 1; }
    MANWIDTH=80 man -l "$1/usr/share/man/man1/peltrake.1.gz" | grep -q 'PELTRAKE_DRIVE_C' ||
        { echo "manual page did not render"; exit 1; }
    MANWIDTH=80 man -l "$1/usr/share/man/man1/peltrake-feed.1.gz" | grep -q 'AREADIR/.peltrake-feed/state' ||
        { echo "peltrake-feed manual page did not render"; exit 1; }
}
dpkg-deb -x "$deb" "$work/root"
check_install "$work/root"
echo "package: lintian clean; both programs answer; both manual pages render without warnings; version $version throughout"

if dpkg -s peltrake >/dev/null 2>&1 || [ -e /usr/bin/peltrake ]; then
    echo "package: not installed, since this machine already has a peltrake"
    exit 0
fi
installed=1
apt_get install --no-install-recommends "$deb" >/dev/null
check_install ""
echo "package: installs and works; removed again"
