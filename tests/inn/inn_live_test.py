#!/usr/bin/env python3
"""peltrake-feed on a real news server's spool while it is written.

Usage: inn_live_test.py PELTRAKE-FEED

For wireformat: false and true, starts a private innd (see innserver.py)
carrying two groups, both fed into ONE message area. A poster posts
continuously over NNTP (several articles a second; some of nearly 1 MB,
some crossposted to both groups, now and then a cancel of one posted
before) while feeds of the two groups run back to back, some of them ended
by SIGKILL or SIGTERM at a random instant. Then the poster stops, one clean
feed of each group runs, and every posted article that was not cancelled
must be a message of the area exactly once and whole, by content (a
cancelled one at most once, as it may have been gated before its cancel),
and nothing else may be there.

The random choices (what is posted, which feed is signalled and when) come
from PELTRAKE_TEST_KILL_SEED when set, else from a fresh seed; it is
printed so that a failure can be repeated. PELTRAKE_TEST_LIVE_SECONDS sets
how long the poster posts on each server (default 25).

Exits 77 (skipped) with the reason when it cannot run here: not root, INN
not installed. With PELTRAKE_REQUIRE_INN=1 in the environment it fails
instead.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import innserver

GROUP, OTHER = "peltrake.test", "peltrake.other"


def body_lines(rng, k, big):
    """The body of article k: lines that show wire format (leading dots, a
    lone dot) and, for a big one, enough lines for nearly 1 MB."""
    lines = [f"Live article {k}.", ".a dot starts this line", "..two dots", ".", f"after a lone dot in {k}"]
    count = rng.randint(2000, 12000) if big else rng.randint(1, 40)
    lines += [f"line {n} of article {k}: " + "news from the live spool " * 2 for n in range(count)]
    return lines


def key(subject, lines):
    """A message as the area holds it: its subject field and its body."""
    return subject.encode(), b"".join(line.encode() + b"\r\n" for line in lines)


class Poster:
    """Posts until stopped; records what it posted, crossposted and
    cancelled. Any failure is kept in errors."""

    def __init__(self, server, rng, label):
        self.server = server
        self.rng = rng
        self.label = label
        self.posted = []        # (key, message-id, crossposted)
        self.cancelled = set()  # keys
        self.errors = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def post(self, headers, lines):
        """Posts, connecting again when the server turned the connection
        away before POST (a loaded machine): nothing was posted then."""
        for attempt in range(5):
            try:
                return self.server.post(headers, lines)
            except innserver.NntpError as e:
                if "wanted 200/201" not in str(e) or attempt == 4:
                    raise
                time.sleep(0.5)

    def run(self):
        k = 0
        try:
            while not self.stop.is_set():
                k += 1
                big = self.rng.random() < 0.06
                cross = self.rng.random() < 0.25
                lines = body_lines(self.rng, k, big)
                subject = f"Live {self.label} article {k}"
                headers = {"From": f"poster{k}@example.org (Poster {k})",
                           "Newsgroups": f"{GROUP},{OTHER}" if cross else GROUP, "Subject": subject}
                mid = self.post(headers, lines)
                self.posted.append((key(subject, lines), mid, cross))
                if len(self.posted) > 5 and self.rng.random() < 0.06:
                    victim = self.rng.choice(self.posted)
                    if victim[0] not in self.cancelled:
                        self.server.ctlinnd("cancel", victim[1])
                        self.cancelled.add(victim[0])
                time.sleep(self.rng.uniform(0, 0.3))
        except Exception as e:
            self.errors.append(f"the poster: {type(e).__name__}: {e}")


def messages(area):
    """The (subject, body) of each message of area, with its name."""
    out = []
    for name in sorted(os.listdir(area)):
        if not name.endswith((".MSG", ".msg")):
            continue
        with open(os.path.join(area, name), "rb") as f:
            msg = f.read()
        out.append((name, (innserver.field(msg[72:144]), msg[190:])))
    return out


def stopped_by_signal(out):
    """Whether a feed's lines end as a SIGTERM'd run's do: a batch a killed
    run left may be settled first, on a line of its own, then the stop."""
    lines = out.splitlines()
    return bool(lines) and lines[-1].startswith("stopped by a signal")


class Feeds:
    """Feeds of the groups into the area, back to back, some signalled."""

    def __init__(self, program, groups, area, rng):
        self.program = program
        self.groups = groups
        self.area = area
        self.rng = rng
        self.runs = 0
        self.kills = 0
        self.stops = 0
        self.failures = []
        self.took = 0.05  # the longest feed of late, seconds

    def one(self, group, may_signal):
        sig = None
        if may_signal and self.rng.random() < 0.3:
            sig = self.rng.choice((signal.SIGKILL, signal.SIGTERM))
        start = time.monotonic()
        p = subprocess.Popen([self.program, group, self.area], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if sig is not None:
            at = self.rng.uniform(0, 1.2 * self.took)
            try:
                out, err = p.communicate(timeout=at)
            except subprocess.TimeoutExpired:
                p.send_signal(sig)
                out, err = p.communicate()
        else:
            out, err = p.communicate()
        took = time.monotonic() - start
        self.took = max(took, self.took * 0.95)
        self.runs += 1
        out = out.decode("latin-1")
        what = (f"feed {self.runs} of {group}" + (f", {signal.Signals(sig).name} after {at:.3f} s" if sig else "") +
                f": status {p.returncode}, stdout {out!r}, stderr {err.decode('latin-1')!r}")
        if sig is not None and p.returncode == -sig:
            self.kills += 1
        elif sig == signal.SIGTERM and p.returncode == 1 and stopped_by_signal(out):
            self.stops += 1
        elif p.returncode != 0 or err:
            self.failures.append(what)
        return p.returncode


def check(area, poster, failures, label):
    want = {}
    for k, _, _ in poster.posted:
        want[k] = 0
    for name, got in messages(area):
        if got not in want:
            failures.append(f"{label}: {name} ({len(got[1])} body bytes, subject {got[0]!r}) is no posted "
                            "article's whole message")
        else:
            want[got] += 1
    for k, n in want.items():
        if k in poster.cancelled:
            if n > 1:
                failures.append(f"{label}: the cancelled {k[0]!r} is there {n} times")
        elif n != 1:
            failures.append(f"{label}: {k[0]!r} is there {n} times")


def one_server(program, wireformat, seconds, rng, failures):
    label = f"wireformat {'true' if wireformat else 'false'}"
    root = tempfile.mkdtemp(prefix="peltrake-inn-live-")
    os.chmod(root, 0o755)
    server = innserver.Server(os.path.join(root, "news"), wireformat=wireformat, groups=(GROUP, OTHER))
    os.mkdir(server.root)
    poster = None
    try:
        area = os.path.join(root, "fido", "area")
        os.makedirs(area)
        server.start()
        groups = [server.group_dir(g) for g in (GROUP, OTHER)]
        poster = Poster(server, random.Random(rng.random()), "wire" if wireformat else "native")
        feeds = Feeds(program, groups, area, rng)
        poster.thread.start()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and poster.thread.is_alive():
            for g in groups:
                if os.path.isdir(g):
                    feeds.one(g, True)
        poster.stop.set()
        poster.thread.join()
        failures.extend(f"{label}: {e}" for e in poster.errors)
        for g in groups:
            if feeds.one(g, False) != 0:
                failures.append(f"{label}: the clean feed of {g} failed")
        failures.extend(f"{label}: {f}" for f in feeds.failures[:10])
        if len(feeds.failures) > 10:
            failures.append(f"{label}: and {len(feeds.failures) - 10} more feeds failed")
        crossposted = sum(1 for _, _, cross in poster.posted if cross)
        print(f"{label}: {len(poster.posted)} posted, {crossposted} crossposted, {len(poster.cancelled)} "
              f"cancelled; {feeds.runs} feeds ({feeds.kills} killed, {feeds.stops} stopped by SIGTERM, "
              f"{len(feeds.failures)} failed)")
        found = []
        check(area, poster, found, label)
        failures.extend(found[:20])
        if len(found) > 20:
            failures.append(f"{label}: and {len(found) - 20} more wrong")
    except Exception as e:
        failures.append(f"{label}: {type(e).__name__}: {e}")
        failures.append(server.logs())
    finally:
        if poster is not None:
            poster.stop.set()
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


def main():
    program = innserver.program_argument(__doc__)
    given = os.environ.get("PELTRAKE_TEST_KILL_SEED", "")
    seed = int(given) if given else random.SystemRandom().randrange(2 ** 32)
    print(f"kill seed {seed} (PELTRAKE_TEST_KILL_SEED={seed} repeats it)")
    seconds = float(os.environ.get("PELTRAKE_TEST_LIVE_SECONDS", "25"))
    rng = random.Random(seed)
    failures = []
    for wireformat in (False, True):
        one_server(program, wireformat, seconds, rng, failures)
    for f in failures:
        print("FAILED:", f)
    print(f"{'1 failed' if failures else '1 passed'}: peltrake-feed on a news server's spool while it is written "
          f"(kill seed {seed})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
