#!/usr/bin/env python3
"""peltrake-feed on leafnode's spool, leafnode fetching from a news server.

Usage: leafnode_feed_test.py PELTRAKE-FEED

Starts a private innd (see innserver.py), posts to two groups, has Debian's
leafnode fetch them over loopback (fetchnews), feeds both groups from
leafnode's spool into their areas, posts and fetches more, feeds again, and
checks by content that every article is a message exactly once, in order.

leafnode keeps its configuration and spool at fixed places
(/etc/news/leafnode, /var/spool/news): fetchnews runs in a mount namespace
of its own where directories of the test's are mounted over /etc/news and
/var/spool/news, so that nothing of the machine's own news system is
touched.

leafnode's programs come from Debian's package, unpacked by
scripts/setup-inn.sh (PELTRAKE_LEAFNODE names another place). Exits 77
(skipped) with the reason when it cannot run here: not root, INN or leafnode
not installed, no mount namespace. With PELTRAKE_REQUIRE_INN=1
in the environment it fails instead.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import innserver

GROUP, OTHER = "peltrake.test", "peltrake.other"
# leafnode's programs, unpacked from Debian's package by scripts/setup-inn.sh
# (the package itself conflicts with inn2).
LEAFNODE = os.environ.get("PELTRAKE_LEAFNODE", "/usr/local/lib/peltrake-tests/leafnode")
FETCHNEWS = os.path.join(LEAFNODE, "usr/sbin/fetchnews")
# Where leafnode's programs look, fixed when they were built: its
# configuration in /etc/news/leafnode, its spool in /var/spool/news.
NEWS_ETC, LEAF_SPOOL = "/etc/news", "/var/spool/news"


# Bodies that show a spool's form: leading dots, a line of only a dot, a
# long line; crossposts, which leafnode stores as hard links.
FIRST = [
    innserver.article(1, GROUP, ["Plain first article."]),
    innserver.article(2, f"{GROUP},{OTHER}", ["Crossposted to two groups.", ".a dot starts this line"]),
    innserver.article(3, GROUP, ["..two dots", ".", "after a lone dot"]),
    innserver.article(4, OTHER, ["Only in the other group."]),
]
SECOND = [
    innserver.article(5, GROUP, ["x" * 300]),
    innserver.article(6, f"{GROUP},{OTHER}", ["The second crosspost."]),
    innserver.article(7, GROUP, ["The last one."]),
]


def unavailable():
    reason = innserver.unavailable()
    if reason is not None:
        return reason
    if not os.path.exists(FETCHNEWS):
        return f"leafnode (Debian's leafnode) is not unpacked in {LEAFNODE}; scripts/setup-inn.sh unpacks it"
    for d in (NEWS_ETC, LEAF_SPOOL):
        if not os.path.isdir(d):
            return f"{d} is not there to mount leafnode's own over"
    if shutil.which("unshare") is None:
        return "unshare (util-linux) is not installed"
    r = subprocess.run(["unshare", "--mount", "true"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        return f"cannot make a mount namespace: {r.stdout.decode(errors='replace').strip()}"
    return None


def leafnode_dirs(root, server, uid, gid):
    """leafnode's configuration and spool for the test, owned by news."""
    conf, spool = os.path.join(root, "leafnode-etc"), os.path.join(root, "leafnode-spool")
    os.makedirs(os.path.join(conf, "leafnode"))
    with open(os.path.join(conf, "leafnode", "config"), "w") as f:
        f.write(f"server = 127.0.0.1\nport = {server.port}\nexpire = 20\n"
                "hostname = leaf.peltrake-test.net\nnodesc = 1\ninitialfetch = 0\n")
    for d in ("failed.postings", "interesting.groups", "leaf.node", "out.going", "temp.files"):
        os.makedirs(os.path.join(spool, d))
    for k in range(1000):
        os.makedirs(os.path.join(spool, "message.id", f"{k:03d}"))
    # Groups that someone reads are the ones leafnode fetches.
    for g in (GROUP, OTHER):
        open(os.path.join(spool, "interesting.groups", g), "w").close()
    for top in (conf, spool):
        os.chown(top, uid, gid)
        for dirpath, dirs, files in os.walk(top):
            for name in dirs + files:
                os.chown(os.path.join(dirpath, name), uid, gid)
    return conf, spool


def fetch(conf, spool, failures, label):
    """fetchnews once, in a mount namespace where conf is /etc/news and
    spool leafnode's; -n keeps the groups read, -w finishes the overview before
    it returns."""
    script = 'mount --bind "$1" "$3" && mount --bind "$2" "$4" && exec "$5" -n -w -v'
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "fetch", conf, spool,
                        NEWS_ETC, LEAF_SPOOL, FETCHNEWS],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if r.returncode != 0:
        failures.append(f"{label}: fetchnews status {r.returncode}: {r.stdout.decode(errors='replace')}")


def body_bytes(body):
    return b"".join(line.encode() + b"\r\n" for line in body)


def messages(area):
    numbers = sorted(int(n[:-4]) for n in os.listdir(area) if n.upper().endswith(".MSG"))
    names = {int(n[:-4]): n for n in os.listdir(area) if n.upper().endswith(".MSG")}
    out = []
    for n in numbers:
        with open(os.path.join(area, names[n]), "rb") as f:
            msg = f.read()
        out.append((innserver.field(msg[72:144]), msg[190:]))
    return numbers, out


def feed(program, group_dir, area, failures, label):
    r = subprocess.run([program, group_dir, area], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    print(f"{label}: status {r.returncode} {r.stdout.decode('latin-1').strip()}")
    if r.returncode != 0 or r.stderr:
        failures.append(f"{label}: status {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")


def check(area, arts, failures, label):
    numbers, got = messages(area)
    if numbers != list(range(1, len(numbers) + 1)):
        failures.append(f"{label}: message numbers {numbers}")
    want = [(h["Subject"].encode(), body_bytes(b)) for h, b in arts]
    if got != want:
        failures.append(f"{label}: messages {got!r}, want {want!r}")


def in_group(arts, group):
    return [a for a in arts if group in a[0]["Newsgroups"].split(",")]


def run(program, failures):
    root = tempfile.mkdtemp(prefix="peltrake-leafnode-")
    os.chmod(root, 0o755)
    server = innserver.Server(os.path.join(root, "news"), groups=(GROUP, OTHER))
    os.mkdir(server.root)
    try:
        server.start()
        conf, spool = leafnode_dirs(root, server, server.uid, server.gid)
        areas = {g: os.path.join(root, "fido", g) for g in (GROUP, OTHER)}
        for a in areas.values():
            os.makedirs(a)
        leaf = {g: os.path.join(spool, *g.split(".")) for g in (GROUP, OTHER)}

        posted = []
        for rnd, arts in (("first", FIRST), ("second", SECOND)):
            for h, b in arts:
                server.post(h, b)
            posted += arts
            fetch(conf, spool, failures, f"{rnd} fetch")
            for g in (GROUP, OTHER):
                if not os.path.isdir(leaf[g]):
                    failures.append(f"{rnd} fetch: leafnode made no {leaf[g]}")
                    return
                feed(program, leaf[g], areas[g], failures, f"{g}, {rnd} feed")
            for g in (GROUP, OTHER):
                check(areas[g], in_group(posted, g), failures, f"{g}, after the {rnd} feed")

        stored = sorted(os.listdir(leaf[GROUP]), key=lambda n: (len(n), n))
        numbered = [n for n in stored if n.isdigit()]
        if len(numbered) != len(in_group(posted, GROUP)):
            failures.append(f"leafnode's {GROUP} holds {stored}")
        # A feed with nothing new gates nothing.
        feed(program, leaf[GROUP], areas[GROUP], failures, f"{GROUP}, third feed")
        check(areas[GROUP], in_group(posted, GROUP), failures, f"{GROUP}, after the third feed")
    except Exception as e:
        failures.append(f"{type(e).__name__}: {e}")
        failures.append(server.logs())
    finally:
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


def main():
    program = innserver.program_argument(__doc__)
    reason = unavailable()
    if reason is not None:
        innserver.skip(reason)
    failures = []
    run(program, failures)
    for f in failures:
        print("FAILED:", f)
    print(f"{'1 failed' if failures else '1 passed'}: peltrake-feed on leafnode's spool, fetched from a news server")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
