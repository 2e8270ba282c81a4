#!/bin/sh
# Converts the sample news directory into a fresh message area and shows
# what was written. Run from anywhere: in a checkout it takes the program
# built into build/, where it is installed (the package's examples) the
# peltrake on the PATH; PELTRAKE names another. Only the temporary drive
# is written to.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=${PELTRAKE:-}
if [ -z "$program" ]; then
    if [ -x "$here/../build/peltrake" ]; then
        program=$here/../build/peltrake
    else
        program=$(command -v peltrake) || { echo "sample.sh: no peltrake built in $here/../build nor on the PATH"; exit 1; }
    fi
fi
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
