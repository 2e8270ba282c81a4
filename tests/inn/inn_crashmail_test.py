#!/usr/bin/env python3
"""News that travels: INN -> peltrake-feed --local -> CrashMail II SCAN -> an
outbound packet for the uplink.

Usage: inn_crashmail_test.py PELTRAKE-FEED

Starts a private innd (see innserver.py), posts articles into one group, and
runs the chain as a sysop sets it up on Linux:
  - the README's way: an empty 1.msg made first (CrashMail II keeps its
    high-water mark in 1.msg and never exports it), the feed run with
    --local as the area's owner, then `crashmail SCAN`: the packet CrashMail
    II writes for the uplink is read back (FTS-0001) and must hold every
    article once, as an echomail message of the area;
  - a first feed into an empty area: the lower-case N.msg names CrashMail II
    on Linux reads (messages 2 on; 1.msg is its mark);
  - without --local: nothing is exported;
  - an area with upper-case N.MSG names (as made before): CrashMail II on
    Linux opens none of them.

Exits 77 (skipped) with the reason when it cannot run here: not root, INN
or CrashMail II not installed (scripts/setup-inn.sh installs both). With
PELTRAKE_REQUIRE_INN=1 in the environment it fails instead.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import innserver

GROUP = "peltrake.test"
TAG = "PELTRAKE.TEST"
CRASHMAIL = "/usr/bin/crashmail"
OUR, UPLINK = "2:200/207.6", "2:200/100.0"


ARTICLES = [
    ({"From": f"poster{k}@example.org (Poster {k})", "Newsgroups": GROUP, "Subject": f"Travelling article {k}"},
     [f"Body of article {k}.", "..a dot line" if k % 2 else "plain", "x" * (40 + k)])
    for k in range(1, 9)
]


def prefs(root, areas, highwater=False):
    """A crashmail.prefs (the format of /usr/share/doc/crashmail/example.prefs)
    in root, with each (tag, directory) of areas an echomail area exported to
    the uplink, packets left unpacked; with highwater, CrashMail II keeps the
    areas' 1.msg high-water mark. Returns its path and its directories."""
    d = {k: os.path.join(root, k) for k in ("inb", "outb", "tmp", "pkt", "bad", "netmail")}
    for p in d.values():
        os.makedirs(p, exist_ok=True)
    echo = "".join(f'AREA "{tag}" {OUR} MSG "{area}"\nEXPORT {UPLINK}\n' for tag, area in areas)
    mark = "MSG_HIGHWATER\n" if highwater else ""
    text = f'''SYSOP "Test Sysop"
LOGFILE "{root}/crashmail.log"
LOGLEVEL 6
DUPEFILE "{root}/dupes" 200
DUPEMODE BAD
DEFAULTZONE 2
{mark}INBOUND "{d['inb']}"
OUTBOUND "{d['outb']}"
TEMPDIR "{d['tmp']}"
CREATEPKTDIR "{d['tmp']}"
PACKETDIR "{d['pkt']}"
STATSFILE "{root}/stats"
AKA {OUR}
DOMAIN "FidoNet"
NODE {UPLINK} "" ""
NETMAIL "NETMAIL" {OUR} MSG "{d['netmail']}"
AREA "BAD" {OUR} MSG "{d['bad']}"
{echo}'''
    path = os.path.join(root, "crashmail.prefs")
    with open(path, "w") as f:
        f.write(text)
    return path, d


def cstr(data, at, most):
    """A NUL-ended string of at most most bytes at at; returns it and where
    the next field begins."""
    end = data.index(b"\0", at)
    if end - at > most:
        raise ValueError(f"a field of {end - at} bytes at {at}")
    return data[at:end], end + 1


def read_packet(path):
    """The messages of an FTS-0001 packet: (area tag, to, from, subject,
    body lines before the tear line), and the packet's destination."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 60 or struct.unpack_from("<H", data, 18)[0] != 2:
        raise ValueError(f"{path}: not a type 2 packet")
    orig_node, dest_node = struct.unpack_from("<HH", data, 0)
    orig_net, dest_net = struct.unpack_from("<HH", data, 20)
    at, out = 58, []
    while True:
        (kind,) = struct.unpack_from("<H", data, at)
        if kind == 0:
            break
        if kind != 2:
            raise ValueError(f"{path}: a packed message of type {kind} at {at}")
        at += 14
        _, at = cstr(data, at, 19)  # the date
        to, at = cstr(data, at, 35)
        frm, at = cstr(data, at, 35)
        subj, at = cstr(data, at, 71)
        text, at = cstr(data, at, 1 << 20)
        # The message's lines end in CR LF as it was stored; CrashMail II's
        # own lines in CR.
        lines = text.replace(b"\r\n", b"\r").split(b"\r")
        tag = lines[0][5:] if lines[0].startswith(b"AREA:") else None
        body = []
        for line in lines[1:]:
            if line.startswith(b"\x01"):
                continue
            if line.startswith(b"--- ") or line == b"---" or line.startswith(b"SEEN-BY:"):
                break
            body.append(line)
        while body and body[-1] == b"":
            body.pop()
        out.append((tag, to, frm, subj, body))
    return (dest_net, dest_node, orig_net, orig_node), out


def scan(prefs_path, pkt_dir):
    """Runs `crashmail SCAN` and reads back every packet it made."""
    for n in os.listdir(pkt_dir):
        os.remove(os.path.join(pkt_dir, n))
    r = subprocess.run([CRASHMAIL, "SETTINGS", prefs_path, "SCAN"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"crashmail SCAN: status {r.returncode}: {r.stdout}")
    msgs, dests = [], set()
    for n in sorted(os.listdir(pkt_dir)):
        if n.endswith(".pkt"):
            dest, got = read_packet(os.path.join(pkt_dir, n))
            dests.add(dest[:2])
            msgs += got
    return msgs, dests, r.stdout


def feed(program, group_dir, area, extra, user):
    r = subprocess.run([program, *extra, group_dir, area], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       user=user)
    if r.returncode != 0 or r.stdout or r.stderr:
        raise RuntimeError(f"feed {extra}: status {r.returncode}, {r.stdout!r}, {r.stderr!r}")


def expected(arts):
    out = []
    for h, body in arts:
        subj = h["Subject"].encode()
        out.append((TAG.encode(), f"USENET: {GROUP}".encode(), h["From"].split(" ")[0].encode(), subj,
                    [line.encode() for line in body]))
    return out


def area_names(area):
    return sorted((n for n in os.listdir(area) if not n.startswith(".") and n != "hi_water.mrk"),
                  key=lambda n: int(n.split(".")[0]))


def one_case(program, server, root, name, touch, extra, upper, failures):
    """Feeds the group into a new area owned by the news user (made as the
    README says), scans it, and returns what was exported."""
    area = os.path.join(root, name)
    os.makedirs(area)
    os.chown(area, server.uid, server.gid)
    if upper:
        # An area made with upper-case names: one message of its own there.
        with open(os.path.join(area, "1.MSG"), "wb") as f:
            f.write(b"\0" * 190)
        os.chown(os.path.join(area, "1.MSG"), server.uid, server.gid)
        extra = [*extra, "--all"]
    if touch:
        open(os.path.join(area, "1.msg"), "w").close()
        os.chown(os.path.join(area, "1.msg"), server.uid, server.gid)
    feed(program, server.group_dir(GROUP), area, extra, server.uid)
    prefs_path, dirs = prefs(os.path.join(root, name + ".cm"), [(TAG, area)])
    pkt_dir = dirs["pkt"]
    msgs, dests, log = scan(prefs_path, pkt_dir)
    print(f"{name}: {area_names(area)[:4]}...; {len(msgs)} exported")
    return area, msgs, dests, log


def run(program, failures):
    root = tempfile.mkdtemp(prefix="peltrake-crashmail-")
    os.chmod(root, 0o755)
    server = innserver.Server(os.path.join(root, "news"), groups=(GROUP,))
    os.mkdir(server.root)
    try:
        server.start()
        for h, b in ARTICLES:
            server.post(h, b)
        want = expected(ARTICLES)

        # The README's way: every article travels, once, to the uplink.
        area, msgs, dests, log = one_case(program, server, root, "readme", True, ["--local"], False, failures)
        names = area_names(area)
        if names != ["1.msg"] + [f"{k}.msg" for k in range(2, len(ARTICLES) + 2)]:
            failures.append(f"the README's area holds {names}")
        if sorted(msgs) != sorted(want):
            failures.append(f"the packet holds {msgs!r}, want {want!r}; crashmail said {log}")
        if dests != {(200, 100)}:
            failures.append(f"packets for {dests}, want the uplink 200/100")

        # A first feed into an empty area: lower-case names, read by
        # CrashMail II (all but 1.msg, its mark).
        area, msgs, dests, log = one_case(program, server, root, "empty", False, ["--local"], False, failures)
        names = area_names(area)
        if names != [f"{k}.msg" for k in range(1, len(ARTICLES) + 1)]:
            failures.append(f"a first feed into an empty area made {names}")
        if sorted(msgs) != sorted(want[1:]):
            failures.append(f"from lower-case names CrashMail II exported {msgs!r}, want {want[1:]!r}")

        # Without --local nothing travels.
        _, msgs, _, log = one_case(program, server, root, "notlocal", True, [], False, failures)
        if msgs:
            failures.append(f"without --local CrashMail II exported {len(msgs)} messages")

        # Upper-case names: CrashMail II on Linux opens none.
        area, msgs, _, log = one_case(program, server, root, "upper", False, ["--local"], True, failures)
        if not all(n.endswith(".MSG") for n in area_names(area)):
            failures.append(f"an upper-case area got {area_names(area)}")
        if msgs:
            failures.append(f"from upper-case names CrashMail II exported {len(msgs)} messages")
    except Exception as e:
        failures.append(f"{type(e).__name__}: {e}")
        failures.append(server.logs())
    finally:
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


def main():
    program = innserver.program_argument(__doc__)
    if not os.access(CRASHMAIL, os.X_OK):
        innserver.skip(f"CrashMail II is not installed ({CRASHMAIL}; Debian's crashmail)")
    failures = []
    run(program, failures)
    for f in failures:
        print("FAILED:", f)
    print(f"{'1 failed' if failures else '1 passed'}: INN, peltrake-feed --local, CrashMail II SCAN, the packet")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
