#!/bin/sh
# Converts the sample news directory into a fresh message area and shows
# what was written. Run from anywhere after building into build/.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=${PELTRAKE:-$here/../build/peltrake}
drive=$(mktemp -d "${TMPDIR:-/tmp}/peltrake-sample.XXXXXX")
mkdir "$drive/NEWS" "$drive/MAIL"
cp "$here"/news/* "$drive/NEWS/"
echo "drive C is $drive"
echo "\$ peltrake NEWS MAIL"
status=0
PELTRAKE_DRIVE_C=$drive "$program" NEWS MAIL || status=$?
echo "(exit status $status)"
echo
python3 "$here/show-messages.py" "$drive/MAIL"
exit "$status"
