#!/bin/sh
# Builds the Debian package from build/, installs it with dpkg, and checks
# the installed program and manual page; removes the package again.
set -eu
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
command -v groff >/dev/null 2>&1 && command -v man >/dev/null 2>&1 || {
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends groff-base man-db
}
(cd build && cpack -G DEB)
deb=$(ls build/peltrake_*.deb | tail -n 1)
dpkg-deb -I "$deb"
$sudo dpkg -i "$deb"
trap '$sudo dpkg -r peltrake >/dev/null' EXIT

status=0
out=$(/usr/bin/peltrake) || status=$?
want=$(printf '\nUsage: /usr/bin/peltrake FromDirectory ToDirectory')
[ "$status" = 1 ] || { echo "installed peltrake: status $status, want 1"; exit 1; }
[ "$out" = "$want" ] || { echo "installed peltrake printed: $out"; exit 1; }

page=/usr/share/man/man1/peltrake.1
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "manual page warnings:"; echo "$warnings"; exit 1; }
MANWIDTH=80 man -l "$page" 2>&1 >/dev/null | { ! grep .; } || { echo "man -l complained"; exit 1; }
MANWIDTH=80 man -l "$page" | grep -q 'PELTRAKE_DRIVE_C' || { echo "manual page did not render"; exit 1; }
echo "package: installed, usage line and status 1, manual page renders without warnings"
