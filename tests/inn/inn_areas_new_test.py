#!/usr/bin/env python3
"""A new group on the list of areas, tossed into before its first article.

Usage: inn_areas_new_test.py PELTRAKE-FEED

Starts a private innd (see innserver.py) carrying two groups, one with an
article and one new, with none yet (INN makes a group's directory with its
first article), and a list of areas with a line for each (`local
tosser-mark`), as the README's sysop's guide sets them up, with CrashMail
II's prefs holding both areas as echomail from the uplink. Then, as the news
user (the areas' owner), as a system runs:

  1. `peltrake-feed --areas LIST --log LOG`: it makes both areas (each with
     an empty 1.msg) and gates the first group; the new group waits
     quietly;
  2. the uplink's echomail for the new area arrives before any article of
     its group: CrashMail II tosses it (a packet made by crashwrite) into
     the area the list made;
  3. the new group's first article is posted, and the list runs again, then
     `crashmail SCAN`.

The second run must end with status 0 and print nothing, as every run of
the list that fails nothing; the article must be a message of its area
once, the tossed message still there, and the article must travel to the
uplink.

Exits 77 (skipped) with the reason when it cannot run here: not root, INN or
CrashMail II not installed (scripts/setup-inn.sh installs both). With
PELTRAKE_REQUIRE_INN=1 in the environment it fails instead.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import innserver
from inn_crashmail_test import prefs as crashmail_prefs, read_packet

CRASHMAIL = "/usr/bin/crashmail"
CRASHWRITE = "/usr/bin/crashwrite"
OUR, UPLINK = "2:200/207.6", "2:200/100.0"
OLD, NEW = "peltrake.test", "peltrake.new"


def subjects(area):
    """The subject of each message of area but 1.msg (the tosser's mark)."""
    out = []
    for name in sorted(os.listdir(area)):
        if name.endswith(".msg") and name != "1.msg":
            with open(os.path.join(area, name), "rb") as f:
                out.append(innserver.field(f.read()[72:144]))
    return sorted(out)


def run(program, failures):
    root = tempfile.mkdtemp(prefix="peltrake-inn-areas-new-")
    os.chmod(root, 0o755)
    server = innserver.Server(os.path.join(root, "news"), wireformat=True, groups=(OLD, NEW))
    os.mkdir(server.root)
    try:
        uid, gid = server.uid, server.gid
        fido, cm = os.path.join(root, "fido"), os.path.join(root, "crashmail")
        os.mkdir(fido)
        areas = {OLD: os.path.join(fido, "test"), NEW: os.path.join(fido, "new")}
        prefs, dirs = crashmail_prefs(cm, [("PELTRAKE.TEST", areas[OLD]), ("PELTRAKE.NEW", areas[NEW])],
                                      highwater=True)
        dirs["write"] = os.path.join(cm, "write")
        os.mkdir(dirs["write"])
        for d in (fido, cm, *dirs.values(), prefs):
            os.chown(d, uid, gid)
        log = os.path.join(cm, "peltrake-feed.log")
        listfile = os.path.join(root, "areas")
        server.start()
        with open(listfile, "w") as f:
            f.write(f"spool {server.path('spool', 'articles')}\n"
                    f"{OLD}  {areas[OLD]}  local tosser-mark\n{NEW}  {areas[NEW]}  local tosser-mark\n")

        def as_news(argv):
            return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, user=uid,
                                  group=gid)

        def list_run(label):
            r = as_news([program, "--areas", listfile, "--log", log])
            print(f"{label}: status {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")
            if r.returncode != 0 or r.stdout or r.stderr:
                failures.append(f"{label}: status {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")

        def crashmail(*args):
            r = as_news([CRASHMAIL, "SETTINGS", prefs, *args])
            if r.returncode != 0:
                raise RuntimeError(f"crashmail {' '.join(args)}: status {r.returncode}: {r.stdout}")

        server.post({"From": "poster1@example.org (Poster 1)", "Newsgroups": OLD, "Subject": "Old group"},
                    ["In the group with articles."])
        list_run("the first run of the list")
        for group, area in areas.items():
            if not os.path.isfile(os.path.join(area, "1.msg")):
                failures.append(f"the first run made no {area}/1.msg for {group}")

        # The uplink's echomail for the new area, tossed into the area.
        text = os.path.join(cm, "text")
        with open(text, "w") as f:
            f.write("Echomail from the uplink, before the group's first article.\n")
        os.chmod(text, 0o644)
        r = as_news([CRASHWRITE, "DIR", dirs["write"], "FROMNAME", "Uplink Sysop", "FROMADDR", UPLINK,
                     "PKTTOADDR", OUR, "AREA", "PELTRAKE.NEW", "SUBJECT", "Tossed first", "TEXT", text,
                     "ORIGIN", "the uplink"])
        if r.returncode != 0:
            raise RuntimeError(f"crashwrite: status {r.returncode}: {r.stdout}")
        crashmail("TOSSDIR", dirs["write"], "NOSECURITY")
        if subjects(areas[NEW]) != [b"Tossed first"]:
            raise RuntimeError(f"CrashMail II tossed {subjects(areas[NEW])} into {areas[NEW]}")

        server.post({"From": "poster2@example.org (Poster 2)", "Newsgroups": NEW, "Subject": "New group"},
                    ["The new group's first article."])
        list_run("the run after the toss and the new group's first article")
        crashmail("SCAN")
        got = subjects(areas[NEW])
        if got != [b"New group", b"Tossed first"]:
            failures.append(f"{areas[NEW]} holds {got}, want the new group's article and the tossed message")
        exported = []
        for n in sorted(os.listdir(dirs["pkt"])):
            exported += [m[3] for m in read_packet(os.path.join(dirs["pkt"], n))[1]]
        if sorted(exported) != [b"New group", b"Old group"]:
            failures.append(f"exported {exported}, want both groups' articles once")
        if failures:
            status = as_news([program, "--status", "--areas", listfile])
            failures.append(f"--status --areas:\n{status.stdout}{status.stderr}")
            with open(log) as f:
                failures.append("the log:\n" + f.read())
    except Exception as e:
        failures.append(f"{type(e).__name__}: {e}")
        failures.append(server.logs())
    finally:
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


def main():
    program = innserver.program_argument(__doc__)
    for tool in (CRASHMAIL, CRASHWRITE):
        if not os.access(tool, os.X_OK):
            innserver.skip(f"CrashMail II is not installed ({tool}; Debian's crashmail)")
    failures = []
    run(program, failures)
    for f in failures:
        print("FAILED:", f)
    print(f"{'1 failed' if failures else '1 passed'}: a new group on the list, tossed into before its first article")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
