#!/usr/bin/env python3
"""peltrake-feed on a real news server's live spool.

Usage: inn_feed_test.py PELTRAKE-FEED

For wireformat: false and true, starts a private innd (see innserver.py)
whose peltrake.other group lives on a file system of its own (a tmpfs), so
that INN stores crossposts into it as symbolic links. Posts, feeds both
groups into their areas, posts more, cancels one old and one new article,
feeds again, and checks by content that every article that was in the spool
at a feed is a message exactly once, in order.

Exits 77 (skipped) with the reason when it cannot run here: not root, INN
not installed, no tmpfs. With PELTRAKE_REQUIRE_INN=1 in the environment it
fails instead.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

import innserver

GROUP, OTHER = "peltrake.test", "peltrake.other"
MS_DETACH = 2


# Posted in two rounds; bodies chosen so that wire format shows: leading
# dots, a line of only a dot, a long line.
FIRST = [
    innserver.article(1, GROUP, ["Plain first article."]),
    innserver.article(2, f"{GROUP},{OTHER}", ["Crossposted to two groups.", ".a dot starts this line"]),
    innserver.article(3, GROUP, ["..two dots", ".", "after a lone dot"]),
    innserver.article(4, OTHER, ["Only in the other group."]),
    innserver.article(5, GROUP, ["To be cancelled after the first feed."]),
]
SECOND = [
    innserver.article(6, GROUP, ["x" * 300]),
    innserver.article(7, f"{GROUP},{OTHER}", ["The second crosspost."]),
    innserver.article(8, GROUP, ["To be cancelled before the second feed."]),
    innserver.article(9, GROUP, ["The last one."]),
]


def body_bytes(body):
    return b"".join(line.encode() + b"\r\n" for line in body)


def messages(area):
    """The (subject, body) of each message of area, by number, and the
    numbers that are missing below the highest."""
    # A first feed into an empty area makes lower-case names on Linux.
    names = {int(n[:-4]): n for n in os.listdir(area) if n.lower().endswith(".msg") and n[:-4].isdigit()}
    numbers = sorted(names)
    out = []
    for n in numbers:
        with open(os.path.join(area, names[n]), "rb") as f:
            msg = f.read()
        out.append((innserver.field(msg[72:144]), msg[190:]))
    return numbers, out


def want(arts):
    return [(h["Subject"].encode(), body_bytes(b)) for h, b in arts]


def feed(program, group_dir, area, failures, label, verbose=False):
    """A feed as cron runs it: standard output a pipe, so that a success
    prints nothing (with verbose, -v: its report and summary)."""
    r = subprocess.run([program, *(["-v"] if verbose else []), group_dir, area], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    out = r.stdout.decode("latin-1")
    print(f"{label}: {out.strip() or '(quiet)'}")
    if not verbose and out:
        failures.append(f"{label}: a feed that succeeded printed {out!r}")
    if r.returncode != 0 or r.stderr:
        failures.append(f"{label}: status {r.returncode}, stdout {out!r}, stderr {r.stderr!r}")
    return out


def check(area, arts, failures, label):
    numbers, got = messages(area)
    if numbers != list(range(1, len(numbers) + 1)):
        failures.append(f"{label}: message numbers {numbers}")
    if got != want(arts):
        failures.append(f"{label}: messages {got!r}, want {want(arts)!r}")


def one_server(program, wireformat, failures):
    label = f"wireformat {'true' if wireformat else 'false'}"
    root = tempfile.mkdtemp(prefix="peltrake-inn-feed-")
    os.chmod(root, 0o755)
    server = innserver.Server(os.path.join(root, "news"), wireformat=wireformat, groups=(GROUP, OTHER))
    os.mkdir(server.root)
    other = server.group_dir(OTHER)
    libc = ctypes.CDLL(None, use_errno=True)
    mounted = False
    try:
        os.makedirs(other)
        if libc.mount(b"peltrake-test", other.encode(), b"tmpfs", 0, b"mode=0755") != 0:
            innserver.skip(f"cannot mount a tmpfs: {os.strerror(ctypes.get_errno())}")
        mounted = True
        areas = {g: os.path.join(root, "fido", g) for g in (GROUP, OTHER)}
        for a in areas.values():
            os.makedirs(a)
        server.start()
        os.chown(other, server.uid, server.gid)

        ids = [server.post(h, b) for h, b in FIRST]
        for g in (GROUP, OTHER):
            feed(program, server.group_dir(g), areas[g], failures, f"{label}, {g}, first feed")

        crosspost = os.path.join(other, "1")
        if not os.path.islink(crosspost):
            failures.append(f"{label}: the crosspost in {OTHER} is not stored as a symbolic link")
        with open(os.path.join(server.group_dir(GROUP), "3"), "rb") as f:
            stored = f.read()
        if wireformat != stored.endswith(b"\r\n.\r\n"):
            failures.append(f"{label}: article 3 is stored as {stored!r}")

        server.ctlinnd("cancel", ids[4])
        more = [server.post(h, b) for h, b in SECOND]
        server.ctlinnd("cancel", more[2])
        for g in (GROUP, OTHER):
            feed(program, server.group_dir(g), areas[g], failures, f"{label}, {g}, second feed")
        out = feed(program, server.group_dir(GROUP), areas[GROUP], failures, f"{label}, third feed", verbose=True)
        if not out.startswith("nothing new from "):
            failures.append(f"{label}: the third feed said {out!r}")

        posted = FIRST + SECOND
        in_group = [a for a in posted if GROUP in a[0]["Newsgroups"].split(",") and a is not SECOND[2]]
        in_other = [a for a in posted if OTHER in a[0]["Newsgroups"].split(",")]
        check(areas[GROUP], in_group, failures, f"{label}, {GROUP}")
        check(areas[OTHER], in_other, failures, f"{label}, {OTHER}")
    except Exception as e:
        failures.append(f"{label}: {type(e).__name__}: {e}")
        failures.append(server.logs())
    finally:
        server.shutdown()
        if mounted:
            libc.umount2(other.encode(), MS_DETACH)
        shutil.rmtree(root, ignore_errors=True)


def main():
    program = innserver.program_argument(__doc__)
    failures = []
    for wireformat in (False, True):
        one_server(program, wireformat, failures)
    for f in failures:
        print("FAILED:", f)
    print(f"{'1 failed' if failures else '1 passed'}: peltrake-feed on a news server's live spool")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
