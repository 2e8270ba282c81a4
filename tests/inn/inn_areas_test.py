#!/usr/bin/env python3
"""A whole system from one list of areas: a private INN with 30 groups, one
areas file, `peltrake-feed --areas` from cron while the server takes posts,
CrashMail II tossing into two of the areas and scanning after every feed.

Usage: inn_areas_test.py PELTRAKE-FEED

Starts a private innd (see innserver.py, wireformat: true, Debian's
default) carrying 30 groups, and writes one list of areas for them, as the
README's sysop's guide sets a system up: most groups into an area of their
own, two groups into one area, a group and its subgroup into areas of their
own, `local` on some lines, `tosser-mark` on some; no area is there before
the first run, which makes them. Then, as the news user (the areas' owner):

  - a poster posts over NNTP into six groups with traffic, some articles
    crossposted among them (into two areas, and into the two groups that
    share one area), and into three groups whose directories appear only
    with their first article, mid-run;
  - `peltrake-feed --areas LIST --log LOG` runs back to back, as cron would
    run it (standard output not a terminal), some runs ended at a random
    instant by SIGTERM or SIGKILL, sent to the list's process alone (its
    feeds run on, as orphans) or to its whole process group;
  - after each run `crashmail SCAN`, as the crontab line has it; and now and
    then, once no feed is left running, CrashMail II tosses a packet from
    the uplink (made by crashwrite) into one of the two areas it tosses
    into: messages of its own, numbered in among the gateway's.

After the poster stops, two clean runs of the list, each with its scan.
Then every posted article must be a message of its area exactly once, by
content (a crosspost once in each of its areas), every tossed message once,
and nothing else there; every message of an area the tosser exports must
have travelled in a packet to the uplink exactly once and whole, as an
echomail message of its area, and nothing else; and every run of the list
that was not signalled must have ended with status 0 and printed nothing.

The random choices (what is posted where, which run is signalled, how and
when, when the tosser tosses) come from PELTRAKE_TEST_KILL_SEED when set,
else from a fresh seed; it is printed so that a failure can be repeated.
PELTRAKE_TEST_LIVE_SECONDS sets how long the poster posts (default 40).

Exits 77 (skipped) with the reason when it cannot run here: not root, INN or
CrashMail II not installed (scripts/setup-inn.sh installs both). With
PELTRAKE_REQUIRE_INN=1 in the environment it fails instead.
"""
import collections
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
from inn_crashmail_test import prefs, read_packet

CRASHMAIL = "/usr/bin/crashmail"
CRASHWRITE = "/usr/bin/crashwrite"
OUR, UPLINK = "2:200/207.6", "2:200/100.0"

# Groups with traffic all through the run.
HOT = ("alt.bbs", "alt.bbs.misc", "comp.lang.c", "fido.sysops", "alt.test.one", "alt.test.two")
# Groups whose first article (and so their directory) comes mid-run.
LATE = ("news.late.one", "news.late.two", "comp.os.late")
# Groups with a few articles from before the first run, then none.
QUIET = tuple(f"peltrake.quiet.q{n:02d}" for n in range(12))
# Groups that never get an article.
NEVER = tuple(f"peltrake.never.n{n:02d}" for n in range(9))
GROUPS = HOT + LATE + QUIET + NEVER

# The list's lines: (groups, area, options); the areas CrashMail II knows
# (tag, area, tosses into it).
LINES = [
    (("alt.bbs",), "altbbs", "local tosser-mark"),
    (("alt.bbs.misc",), "altbbsmisc", "local"),
    (("comp.lang.c",), "clc", "local tosser-mark"),
    (("fido.sysops",), "sysops", "tosser-mark"),
    (("alt.test.one", "alt.test.two"), "tests", "local tosser-mark"),
    (("news.late.one",), "lateone", "local tosser-mark"),
    (("news.late.two",), "latetwo", ""),
    (("comp.os.late",), "oslate", "tosser-mark"),
] + [((g,), g.rsplit(".", 1)[1], ("local", "tosser-mark", "", "local tosser-mark")[n % 4])
     for n, g in enumerate(QUIET + NEVER)]
TOSSER_AREAS = [("ALT.BBS", "altbbs", True), ("ALT.TEST", "tests", True), ("COMP.LANG.C", "clc", False),
                ("FIDO.SYSOPS", "sysops", False), ("NEWS.LATE.ONE", "lateone", False)]
assert sum(len(g) for g, _, _ in LINES) == len(GROUPS) == 30


def posted_key(subject, lines):
    """An article as its message holds it: its subject field and its body."""
    return subject.encode(), b"".join(line.encode() + b"\r\n" for line in lines)


def area_of(group):
    for groups, area, _ in LINES:
        if group in groups:
            return area
    raise KeyError(group)


def options_of(area):
    return next(opts.split() for _, a, opts in LINES if a == area)


class Poster:
    """Posts until stopped, now and then crossposting; records each
    article's key, groups and From address. Any failure is kept in errors."""

    def __init__(self, server, rng):
        self.server = server
        self.rng = rng
        self.posted = []  # (key, groups, from address)
        self.errors = []
        self.k = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def post(self, groups):
        """Posts one article into groups (a crosspost when more than one)."""
        self.k += 1
        k = self.k
        lines = [f"Article {k} for {', '.join(groups)}.", ".a dot starts this line", "..two dots", ".",
                 f"after a lone dot in {k}"]
        lines += [f"line {n} of article {k}: news for a whole system " * 2 for n in range(self.rng.randint(0, 30))]
        subject = f"Listed article {k}"
        sender = f"poster{k}@example.org"
        headers = {"From": f"{sender} (Poster {k})", "Newsgroups": ",".join(groups), "Subject": subject}
        for attempt in range(5):
            try:
                self.server.post(headers, lines)
                break
            except innserver.NntpError as e:
                # Turned away before POST (a loaded machine): nothing posted.
                if "wanted 200/201" not in str(e) or attempt == 4:
                    raise
                time.sleep(0.5)
        self.posted.append((posted_key(subject, lines), tuple(groups), sender))

    def choose(self):
        r = self.rng.random()
        if r < 0.06 and self.k > 20:
            # A late group's first articles, mid-run.
            return [self.rng.choice(LATE)] + ([self.rng.choice(HOT)] if self.rng.random() < 0.3 else [])
        if r < 0.30:
            # A crosspost: into the two groups that share one area, or into
            # two or three groups of areas of their own.
            if self.rng.random() < 0.4:
                return ["alt.test.one", "alt.test.two"] + (["alt.bbs"] if self.rng.random() < 0.5 else [])
            return self.rng.sample(HOT, self.rng.choice((2, 3)))
        return [self.rng.choice(HOT)]

    def run(self):
        try:
            while not self.stop.is_set():
                self.post(self.choose())
                time.sleep(self.rng.uniform(0, 0.25))
        except Exception as e:
            self.errors.append(f"the poster: {type(e).__name__}: {e}")


class Tosser:
    """CrashMail II as the news user: SCAN after each feed, and TOSSDIR of
    packets from the uplink. Keeps every message it exported and every one
    it was given to toss."""

    def __init__(self, root, fido, uid, gid, rng):
        self.root = root
        self.uid, self.gid = uid, gid
        self.rng = rng
        # The tosser's areas as echomail areas exported to the uplink, as
        # the README sets them up.
        self.prefs, self.dirs = prefs(root, [(tag, os.path.join(fido, area)) for tag, area, _ in TOSSER_AREAS],
                                      highwater=True)
        for dirpath, dirs, files in os.walk(root):
            for name in dirs + files:
                os.chown(os.path.join(dirpath, name), uid, gid)
        os.chown(root, uid, gid)
        self.exported = []  # (destination, message) of every packet made
        self.tossed = []    # (area, subject, text lines)
        self.scans = self.tosses = 0

    def crashmail(self, *args):
        r = subprocess.run([CRASHMAIL, "SETTINGS", self.prefs, *args], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, user=self.uid, group=self.gid)
        if r.returncode != 0:
            raise RuntimeError(f"crashmail {' '.join(args)}: status {r.returncode}: {r.stdout}")
        self.collect()
        return r.stdout

    def collect(self):
        """Takes every packet CrashMail II has made for the uplink."""
        pkt = self.dirs["pkt"]
        for n in sorted(os.listdir(pkt)):
            if n.endswith(".pkt"):
                dest, got = read_packet(os.path.join(pkt, n))
                self.exported += [(dest[:2], m) for m in got]
                os.remove(os.path.join(pkt, n))

    def scan(self):
        self.scans += 1
        self.crashmail("SCAN")

    def toss(self):
        """A packet from the uplink with one to three messages for one of
        the areas CrashMail II tosses into, tossed."""
        tag, area, _ = self.rng.choice([a for a in TOSSER_AREAS if a[2]])
        where = tempfile.mkdtemp(dir=self.root, prefix="write-")
        os.chown(where, self.uid, self.gid)
        for _ in range(self.rng.randint(1, 3)):
            self.tosses += 1
            subject = f"Tossed {self.tosses}"
            text = [f"Message {self.tosses} from the uplink into {tag}.",
                    *(f"its line {n}" for n in range(self.rng.randint(1, 6)))]
            body = os.path.join(self.root, "text")
            with open(body, "w") as f:
                f.write("\n".join(text) + "\n")
            # One packet a directory, no MSGID: crashwrite names packets and
            # numbers MSGIDs by the second (the same MSGID twice is a dupe).
            out = os.path.join(where, str(self.tosses))
            os.mkdir(out)
            r = subprocess.run([CRASHWRITE, "DIR", out, "FROMNAME", "Uplink Sysop", "FROMADDR", UPLINK,
                                "PKTTOADDR", OUR, "AREA", tag, "SUBJECT", subject, "TEXT", body,
                                "ORIGIN", "the uplink", "NOMSGID"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
            if r.returncode != 0:
                raise RuntimeError(f"crashwrite: status {r.returncode}: {r.stdout}")
            for n in os.listdir(out):
                os.chown(os.path.join(out, n), self.uid, self.gid)
            os.chown(out, self.uid, self.gid)
            self.crashmail("TOSSDIR", out, "NOSECURITY")
            self.tossed.append((area, subject.encode(), [t.encode() for t in text]))
        shutil.rmtree(where)


def feeds_left(session):
    """The processes still running in a list run's session (its feeds, once
    the list's own process was killed alone)."""
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] != "Z" and int(fields[3]) == session:
            left.append(int(pid))
    return left


def plain_stop(out):
    """Whether the lines of a list run ended by SIGTERM are a stop's: the
    runs the signal kept from starting, and what the signalled feeds said of
    their own stop (a batch settled, a feed stopped before or after its
    handler was in place)."""
    for line in out.splitlines():
        if not ("stopped by a signal" in line or "interrupted feed's batch settled" in line or
                "ended with status 143" in line):
            return False
    return True


class Lists:
    """Runs of the list, back to back, some signalled."""

    def __init__(self, program, listfile, log, uid, gid, rng):
        self.argv = [program, "--areas", listfile, "--log", log]
        self.uid, self.gid = uid, gid
        self.rng = rng
        self.runs = self.kills = self.stops = 0
        self.orphaned = 0
        self.failures = []
        self.took = 1.0  # how long a run takes of late, seconds

    def one(self, may_signal):
        """One run of the list; returns the process session it ran in."""
        sig, group = None, False
        if may_signal and self.rng.random() < 0.35:
            sig = self.rng.choice((signal.SIGKILL, signal.SIGTERM))
            group = self.rng.random() < 0.5
            at = self.rng.uniform(0, self.took)
        start = time.monotonic()
        p = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, user=self.uid,
                             group=self.gid, start_new_session=True)
        if sig is not None:
            try:
                out, err = p.communicate(timeout=at)
            except subprocess.TimeoutExpired:
                if group:
                    os.killpg(p.pid, sig)
                else:
                    p.send_signal(sig)
                out, err = p.communicate()
        else:
            out, err = p.communicate()
        took = time.monotonic() - start
        self.took = 0.7 * self.took + 0.3 * took
        self.runs += 1
        out, err = out.decode("latin-1"), err.decode("latin-1")
        what = (f"run {self.runs} of the list" +
                (f", {signal.Signals(sig).name} to the {'group' if group else 'list'} after {at:.3f} s"
                 if sig else "") + f": status {p.returncode}, stdout {out!r}, stderr {err!r}")
        if os.environ.get("PELTRAKE_TEST_VERBOSE"):
            print(f"{what} ({took:.3f} s)", flush=True)
        if sig is not None and p.returncode == -sig:
            self.kills += 1
        elif sig == signal.SIGTERM and p.returncode == 1 and not err and plain_stop(out):
            self.stops += 1
        elif p.returncode != 0 or out or err:
            self.failures.append(what)
        return p.pid, what


def messages(area, mark):
    """The (subject, body) of each message of area, with its name; 1.msg
    left out where it is the tosser's mark."""
    out = []
    for name in os.listdir(area):
        if not name.endswith((".MSG", ".msg")) or (mark and name == "1.msg"):
            continue
        with open(os.path.join(area, name), "rb") as f:
            msg = f.read()
        out.append((name, (innserver.field(msg[72:144]), msg[190:])))
    return sorted(out, key=lambda m: int(m[0].split(".")[0]))


def check_areas(fido, poster, tosser, failures):
    """Every posted article once in each of its areas, every tossed message
    once in its own, nothing else."""
    want = collections.defaultdict(collections.Counter)
    for k, groups, _ in poster.posted:
        for area in {area_of(g) for g in groups}:
            want[area][k] += 1
    tossed = collections.defaultdict(dict)
    for area, subject, text in tosser.tossed:
        tossed[area][subject] = text
    for _, area, opts in LINES:
        path = os.path.join(fido, area)
        if not os.path.isdir(path):
            failures.append(f"the area {area} was never made")
            continue
        if "tosser-mark" in opts.split() and not os.path.isfile(os.path.join(path, "1.msg")):
            failures.append(f"the area {area} (tosser-mark) has no 1.msg")
        got = collections.Counter()
        seen_tossed = collections.Counter()
        for name, (subject, body) in messages(path, "tosser-mark" in opts.split()):
            if subject in tossed[area]:
                seen_tossed[subject] += 1
                lines = body.replace(b"\r\n", b"\r").split(b"\r")
                if not all(t in lines for t in tossed[area][subject]):
                    failures.append(f"{area}/{name}: the tossed {subject!r} is not whole: {body!r}")
            elif (subject, body) in want[area]:
                got[(subject, body)] += 1
            else:
                failures.append(f"{area}/{name} ({len(body)} body bytes, subject {subject!r}) is no posted "
                                "article's whole message, nor a tossed one")
        for k, n in want[area].items():
            if got[k] != 1:
                failures.append(f"{area}: {k[0]!r} is there {got[k]} times")
        for subject in tossed[area]:
            if seen_tossed[subject] != 1:
                failures.append(f"{area}: the tossed {subject!r} is there {seen_tossed[subject]} times")
    return sum(sum(c.values()) for c in want.values())


def check_exported(poster, tosser, failures):
    """What the scans exported: each message of an exported `local` area
    once, whole, as echomail of its area, to the uplink; nothing else."""
    want = collections.Counter()
    allowed_to = {}
    for (subject, body), groups, sender in poster.posted:
        lines = tuple(body[:-2].split(b"\r\n")) if body else ()
        for tag, area, _ in TOSSER_AREAS:
            ours = [g for g in groups if area_of(g) == area]
            if ours and "local" in options_of(area):
                key = (tag.encode(), sender.encode(), subject, lines)
                want[key] += 1
                # To: the article's Newsgroups line, as much as the field holds.
                allowed_to[key] = {f"USENET: {g}".encode()[:35] for g in (",".join(groups),)}
    got = collections.Counter()
    for dest, (tag, to, frm, subject, body) in tosser.exported:
        key = (tag, frm, subject, tuple(body))
        if dest != (200, 100):
            failures.append(f"a packet for {dest}, not the uplink 200/100: {subject!r}")
        if key not in want:
            failures.append(f"exported {subject!r} (area {tag!r}, from {frm!r}, {len(body)} lines), "
                            "no message of an exported local area")
            continue
        if to not in allowed_to[key]:
            failures.append(f"exported {subject!r} addressed to {to!r}, not {sorted(allowed_to[key])}")
        got[key] += 1
    for key, n in want.items():
        if got[key] != n:
            failures.append(f"{key[2]!r} of {key[0]!r} was exported {got[key]} times, want {n}")
    return sum(want.values())


def run(program, seconds, rng, failures):
    root = tempfile.mkdtemp(prefix="peltrake-inn-areas-")
    os.chmod(root, 0o755)
    server = innserver.Server(os.path.join(root, "news"), wireformat=True, groups=GROUPS)
    os.mkdir(server.root)
    poster = None
    try:
        uid, gid = server.uid, server.gid
        fido = os.path.join(root, "fido")
        os.mkdir(fido)
        os.chown(fido, uid, gid)
        logdir = os.path.join(root, "log")
        os.mkdir(logdir)
        os.chown(logdir, uid, gid)
        log = os.path.join(logdir, "peltrake-feed.log")
        server.start()
        listfile = os.path.join(root, "areas")
        with open(listfile, "w") as f:
            f.write(f"# {len(GROUPS)} groups of a private news server\nspool {server.path('spool', 'articles')}\n")
            for groups, area, opts in LINES:
                f.write(f"{' '.join(groups):30} {os.path.join(fido, area)}  {opts}\n".rstrip() + "\n")
        tosser = Tosser(os.path.join(root, "crashmail"), fido, uid, gid, random.Random(rng.random()))
        poster = Poster(server, random.Random(rng.random()))
        # The articles from before the first run: one in each group with
        # traffic, a few in each quiet one.
        for g in HOT:
            poster.post([g])
        for g in QUIET:
            for _ in range(rng.randint(1, 3)):
                poster.post([g] + (["comp.lang.c"] if rng.random() < 0.2 else []))
        lists = Lists(program, listfile, log, uid, gid, rng)
        poster.thread.start()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and poster.thread.is_alive():
            # The first run, whole, gives every area there is a group for
            # its feed state before the tosser writes into any.
            session, what = lists.one(lists.runs > 0)
            # The crontab line's scan, right after the list's process ends.
            tosser.scan()
            left = feeds_left(session)
            if left:
                lists.orphaned += 1
            # The mailer's toss, once no feed is left writing the areas.
            waited = time.monotonic() + 120
            while feeds_left(session):
                if time.monotonic() > waited:
                    raise RuntimeError(f"the feeds of {what} still run two minutes after it ended")
                time.sleep(0.02)
            if rng.random() < 0.3:
                tosser.toss()
        poster.stop.set()
        poster.thread.join()
        failures.extend(poster.errors)
        for _ in range(2):
            session, what = lists.one(False)
            tosser.scan()
        failures.extend(lists.failures[:10])
        if len(lists.failures) > 10:
            failures.append(f"and {len(lists.failures) - 10} more runs of the list failed")
        status = subprocess.run([program, "--status", "--areas", listfile], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, user=uid, group=gid)
        if status.returncode != 0:
            failures.append(f"--status --areas: status {status.returncode}: {status.stdout}")
        crossposted = sum(1 for _, groups, _ in poster.posted if len(groups) > 1)
        found = []
        messages_wanted = check_areas(fido, poster, tosser, found)
        exported_wanted = check_exported(poster, tosser, found)
        print(f"{len(poster.posted)} posted ({crossposted} crossposted), {messages_wanted} messages wanted in "
              f"{len(LINES)} areas; {lists.runs} runs of the list ({lists.kills} killed, {lists.stops} stopped "
              f"by SIGTERM, {lists.orphaned} leaving feeds running, {len(lists.failures)} failed); "
              f"{tosser.scans} scans exported {len(tosser.exported)} (want {exported_wanted}); "
              f"{tosser.tosses} tossed")
        if os.environ.get("PELTRAKE_TEST_ALL_FAILURES"):
            failures.extend(found)
        else:
            failures.extend(found[:20])
        if len(found) > 20 and not os.environ.get("PELTRAKE_TEST_ALL_FAILURES"):
            failures.append(f"and {len(found) - 20} more wrong")
        if failures:
            failures.append("--status --areas:\n" + status.stdout)
            with open(log, errors="replace") as f:
                failures.append("the log's last lines:\n" + "".join(f.readlines()[-40:]))
    except Exception as e:
        failures.append(f"{type(e).__name__}: {e}")
        failures.append(server.logs())
    finally:
        if poster is not None:
            poster.stop.set()
        server.shutdown()
        if failures and os.environ.get("PELTRAKE_TEST_KEEP"):
            print(f"kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


def main():
    program = innserver.program_argument(__doc__)
    for tool in (CRASHMAIL, CRASHWRITE):
        if not os.access(tool, os.X_OK):
            innserver.skip(f"CrashMail II is not installed ({tool}; Debian's crashmail)")
    given = os.environ.get("PELTRAKE_TEST_KILL_SEED", "")
    seed = int(given) if given else random.SystemRandom().randrange(2 ** 32)
    print(f"kill seed {seed} (PELTRAKE_TEST_KILL_SEED={seed} repeats it)", flush=True)
    seconds = float(os.environ.get("PELTRAKE_TEST_LIVE_SECONDS", "40"))
    failures = []
    run(program, seconds, random.Random(seed), failures)
    for f in failures:
        print("FAILED:", f)
    print(f"{'1 failed' if failures else '1 passed'}: a list of areas from a news server, killed runs and "
          f"a tosser (kill seed {seed})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
