#!/usr/bin/env python3
"""Measures peltrake against the raw-copy floor, side by side.

Usage: bench/run.py [--build DIR] [--sizes 1000,10000,65000] [--runs 5]
                    [--work DIR]

For each size N it writes a synthetic spool of N articles (bench/spoolgen,
fixed seed), then on the local disk and on a tmpfs runs the floor and
peltrake alternately, each on a fresh message area, after one warm-up run
of each. It prints one table row per file system and N: the median wall
time of each, peltrake/floor, articles a second, peak RSS, user time per
article and system calls per article (strace -c, counted once). A last
table gives the cost of the end-of-run flush (floor with and without it),
the cost of handing each article's progress line on before the next
article is started (floor without the end-of-run flush, its lines to a file
on the local disk, block-buffered and flushed each article) and the peak
RSS for one article of 10 MB.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(argv, env=None, stdout=subprocess.DEVNULL):
    """Runs argv; returns (wall seconds, user seconds, peak RSS in KiB).

    GNU time reports the peak RSS: a child's own figure from wait4 would count
    the memory of this Python process it was forked from.
    """
    with tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name] + argv, env=env,
                                stdout=stdout)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(argv)}")
        return wall, usage.ru_utime, int(rss.read().split()[-1])


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)


def syscalls(argv, env, out_dir):
    """System calls of one run, as strace -c -f counts them."""
    if shutil.which("strace") is None:
        return float("nan")
    fresh(out_dir)
    log = out_dir + ".strace"
    subprocess.run(["strace", "-c", "-f", "-o", log] + argv, env=env, stdout=subprocess.DEVNULL, check=True)
    total = 0
    with open(log) as f:
        for line in f:
            words = line.split()
            if words and words[-1] == "total":
                total = int(words[3])
    os.unlink(log)
    return total


class Area:
    """A drive root holding NEWS (the spool) and MAIL (the message area)."""

    def __init__(self, root, build):
        self.root = root
        self.news = os.path.join(root, "NEWS")
        self.mail = os.path.join(root, "MAIL")
        self.env = dict(os.environ, PELTRAKE_DRIVE_C=root, TZ="UTC0")
        self.peltrake = [os.path.join(build, "peltrake"), "NEWS", "MAIL"]
        self.floor = [os.path.join(build, "floor"), self.news, self.mail]

    def timed(self, argv, stdout=subprocess.DEVNULL):
        fresh(self.mail)
        return run(argv, self.env, stdout)

    def timed_to_file(self, argv):
        """Timed with standard output to a new file beside the area."""
        with open(os.path.join(self.root, "report.txt"), "wb") as out:
            return self.timed(argv, out)


def measure(area, n, runs):
    timings = {"floor": [], "peltrake": []}
    for _ in range(runs + 1):  # the first round warms the cache
        for name in ("floor", "peltrake"):
            timings[name].append(area.timed(getattr(area, name)))
    row = {}
    for name, t in timings.items():
        t = t[1:]
        row[name] = {
            "wall": statistics.median(x[0] for x in t),
            # The kernel counts user time in ticks: the mean over the runs.
            "user": statistics.mean(x[1] for x in t) / n * 1e6,
            "rss": max(x[2] for x in t) / 1024,
            "calls": syscalls(getattr(area, name), area.env, area.mail) / n,
        }
    return row


def table(rows):
    print("| file system | N | floor (s) | peltrake (s) | peltrake/floor | articles/s | peak RSS floor / peltrake (MiB) "
          "| user µs/article floor / peltrake | syscalls/article floor / peltrake |")
    print("|---|---|---|---|---|---|---|---|---|")
    for fs, n, r in rows:
        f, p = r["floor"], r["peltrake"]
        print(f"| {fs} | {n} | {f['wall']:.3f} | {p['wall']:.3f} | {p['wall'] / f['wall']:.2f} "
              f"| {n / p['wall']:,.0f} | {f['rss']:.1f} / {p['rss']:.1f} | {f['user']:.1f} / {p['user']:.1f} "
              f"| {f['calls']:.2f} / {p['calls']:.2f} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--sizes", default="1000,10000,65000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=None, help="a directory on the local disk (default: a new one in /var/tmp)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    sizes = [int(x) for x in args.sizes.split(",")]

    disk = args.work or tempfile.mkdtemp(prefix="peltrake-bench-", dir="/var/tmp")
    shm = tempfile.mkdtemp(prefix="peltrake-bench-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
    places = [("local disk", disk)] + ([("tmpfs", shm)] if shm else [])
    rows = []
    try:
        for n in sizes:
            for fs, root in places:
                area = Area(root, build)
                fresh(area.news)
                subprocess.run([os.path.join(build, "spoolgen"), area.news, str(n), "1"], check=True)
                rows.append((fs, n, measure(area, n, args.runs)))
                shutil.rmtree(area.news)
                shutil.rmtree(area.mail, ignore_errors=True)
        table(rows)

        # The flush pass, and one very large article.
        area = Area(disk, build)
        n = sizes[-1]
        fresh(area.news)
        subprocess.run([os.path.join(build, "spoolgen"), area.news, str(n), "1"], check=True)
        synced, unsynced = [], []
        for _ in range(args.runs + 1):
            synced.append(area.timed(area.floor)[0])
            unsynced.append(area.timed(area.floor + ["--no-sync"])[0])
        s, u = statistics.median(synced[1:]), statistics.median(unsynced[1:])
        kinds = {"buffered": "--lines", "flushed": "--lines-flushed"}
        times = {k: [] for k in kinds}
        for _ in range(args.runs + 1):
            for k, option in kinds.items():
                times[k].append(area.timed_to_file(area.floor + ["--no-sync", option])[0])
        lines = {k: statistics.median(v[1:]) for k, v in times.items()}
        fresh(area.news)
        with open(os.path.join(area.news, "1"), "wb") as f:
            f.write(b"From: big@example.org\nSubject: big\n\n" + b"x" * (10 * 1024 * 1024) + b"\n")
        big = area.timed(area.peltrake)
        print()
        print("| measure | value |")
        print("|---|---|")
        print(f"| floor at N={n}, local disk, with / without the end-of-run flush (s) | {s:.3f} / {u:.3f} "
              f"(flush adds {100 * (s / u - 1):.0f}%) |")
        b, f = lines["buffered"], lines["flushed"]
        print(f"| floor at N={n}, local disk, no end-of-run flush, lines to a file block-buffered / flushed "
              f"each article (s) "
              f"| {b:.3f} / {f:.3f} ({(f - b) / n * 1e6:+.2f} µs an article) |")
        print(f"| peltrake peak RSS, one article of 10 MB (MiB) | {big[2] / 1024:.1f} |")
    finally:
        for _, root in places:
            if args.work is None or root != args.work:
                shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
