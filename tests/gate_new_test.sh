#!/bin/sh
# examples/gate-new against a spool that grows between runs.
# Usage: gate_new_test.sh PELTRAKE
set -u
here=$(cd "$(dirname "$0")" && pwd)
export PELTRAKE=$1
gate=$here/../examples/gate-new
root=$(mktemp -d "${TMPDIR:-/tmp}/peltrake-gate.XXXXXX")
trap 'rm -rf "$root"' EXIT
export PELTRAKE_DRIVE_C=$root
mkdir -p "$root/spool/alt/test" "$root/MAIL"
passed=0 failed=0
check() {  # check NAME COMMAND...: one command, one condition per check
    name=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
article() { printf 'From: a%s@example.org\nSubject: article %s\nNewsgroups: alt.test\n\nbody %s\n' "$1" "$1" "$1" > "$root/spool/alt/test/$1"; }
body_of() { tail -c +191 "$root/MAIL/$1.MSG" | tr -d '\r'; }
run() { "$@" "$gate" "$root/spool/alt/test" "$root/batch" "$root/MAIL" > "$root/out" 2>&1; echo $? > "$root/status"; }
status() { cat "$root/status"; }

article 1; article 2; article 3
run
check "first run gates all" [ "$(status)" = 0 ]
check "three messages" [ "$(body_of 3)" = "body 3" ]
check "batch cleared" [ -z "$(ls -A "$root/batch")" ]
check "state holds the last number" grep -q "^3	$root/spool/alt/test\$" "$root/batch.state"

run
check "nothing new: status 0" [ "$(status)" = 0 ]
check "nothing new: no run" [ ! -s "$root/out" ]
check "nothing new: no message" [ ! -e "$root/MAIL/4.MSG" ]

article 4; article 6
run
check "only new articles gated: 4" [ "$(body_of 4)" = "body 4" ]
check "only new articles gated: 6 as 5" [ "$(body_of 5)" = "body 6" ]
check "the gap warned" grep -q "News does not exist" "$root/out"
check "no sixth message" [ ! -e "$root/MAIL/6.MSG" ]

# A failing run keeps its batch; the next one gates it with the new ones.
# (The area is held by another run: flock takes its lock.)
article 7
run flock "$root/MAIL"
check "failure passed on" [ "$(status)" = 1 ]
check "in use" grep -q "is in use" "$root/out"
check "batch kept" [ -f "$root/batch/7" ]
article 8
run
check "kept batch gated: status 0" [ "$(status)" = 0 ]
check "kept batch gated: 7 as 6" [ "$(body_of 6)" = "body 7" ]
check "kept batch gated: 8 as 7" [ "$(body_of 7)" = "body 8" ]
check "batch cleared again" [ -z "$(ls -A "$root/batch")" ]

# A run that fails part-way drops from the batch what it gated.
article 9; article 10
mkdir "$root/MAIL/9.MSG"   # the second new message's number is taken
run
check "part-way failure passed on" [ "$(status)" = 1 ]
check "gated article out of the batch" [ ! -e "$root/batch/9" ]
check "failed article kept" [ -f "$root/batch/10" ]
rmdir "$root/MAIL/9.MSG"
run
check "failed article gated next time: status 0" [ "$(status)" = 0 ]
check "failed article gated next time: 10 as 9" [ "$(body_of 9)" = "body 10" ]
check "gated article not gated twice" [ ! -e "$root/MAIL/10.MSG" ]

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
