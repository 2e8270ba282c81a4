#!/usr/bin/env python3
"""Measures peltrake-feed's runs against the size of the area's history.

Usage: bench/feed.py [--build DIR] [--history 0,30000,300000] [--runs 5]
                     [--new 10] [--work DIR]

For each history size H it makes an area on the local disk whose feed has
gated a synthetic group of 200 articles (bench/spoolgen, fixed seed) and
whose history then holds H entries more (as many articles gated from other
groups), and times two kinds of run, each after one warm-up: one with
nothing new, and one with NEW articles arrived since the last. It prints a
table row per H and kind: the median wall time, the peak RSS, the bytes the
run wrote (write and pwrite64, strace), and its flushes (fsync, fdatasync,
syncfs), both counted once. A run that costs what it gates shows the same
figures for every H, but for the history read of a run with something new.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GROUP_ARTICLES = 200


def run(argv, env):
    """Runs argv; returns (wall seconds, peak RSS in KiB)."""
    with tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + argv, env=env,
                              stdout=subprocess.DEVNULL, check=False)
        wall = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"failed: {' '.join(argv)}")
        return wall, int(rss.read().split()[-1])


def traced(argv, env, log):
    """The bytes one run writes and the flushes it makes, as strace sees them."""
    subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=write,pwrite64,fsync,fdatasync,syncfs"] + argv,
                   env=env, stdout=subprocess.DEVNULL, check=True)
    written = flushes = 0
    with open(log) as f:
        for line in f:
            call = line.split(None, 1)[-1]
            result = line.rsplit("=", 1)[-1].split()[0] if "=" in line else ""
            if call.startswith(("write(", "pwrite64(")) and result.lstrip("-").isdigit():
                written += max(0, int(result))
            elif call.startswith(("fsync(", "fdatasync(", "syncfs(")):
                flushes += 1
    os.unlink(log)
    return written, flushes


def settle_times(group):
    """Gives every article a data time an hour back, as a spool's articles
    have by the time a feed from cron looks: not written just now."""
    then = time.time() - 3600
    for name in os.listdir(group):
        os.utime(os.path.join(group, name), (then, then))


def seed_history(area, entries):
    """Appends entries lines to the area's history: articles gated from
    another group, today."""
    rnd = random.Random(entries)
    now = int(time.time())
    path = os.path.join(area, ".peltrake-feed", "history")
    with open(path, "a") as f:
        for n in range(1, entries + 1):
            f.write(f"gated {rnd.getrandbits(64):016x} {now} {n} {0x5eed5eed5eed5eed:016x}\n")


def setup(root, build, entries):
    group, area = os.path.join(root, "alt.bench"), os.path.join(root, "area")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(group)
    os.makedirs(area)
    subprocess.run([os.path.join(build, "spoolgen"), group, str(GROUP_ARTICLES), "1"], check=True)
    settle_times(group)
    env = dict(os.environ, TZ="UTC0", PELTRAKE_TEST_QUIET_MS="0")
    feed = [os.path.join(build, "peltrake-feed"), group, area]
    subprocess.run(feed, env=env, stdout=subprocess.DEVNULL, check=True)
    seed_history(area, entries)
    return group, env, feed


def measure(root, build, entries, new, runs):
    group, env, feed = setup(root, build, entries)
    rows = {}
    # Nothing new: the same run again and again.
    times = [run(feed, env) for _ in range(runs + 1)][1:]
    written, flushes = traced(feed, env, os.path.join(root, "trace"))
    rows["nothing new"] = (times, written, flushes)
    # NEW articles before each run.
    times = []
    next_number = GROUP_ARTICLES + 1
    for k in range(runs + 2):
        subprocess.run([os.path.join(build, "spoolgen"), group, str(new), str(2 + k), str(next_number)], check=True)
        settle_times(group)
        next_number += new
        if k == runs + 1:
            written, flushes = traced(feed, env, os.path.join(root, "trace"))
        else:
            t = run(feed, env)
            if k > 0:
                times.append(t)
    rows[f"{new} new"] = (times, written, flushes)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--history", default="0,30000,300000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--new", type=int, default=10)
    ap.add_argument("--work", default=None, help="a directory on the local disk (default: a new one in /var/tmp)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = args.work or tempfile.mkdtemp(prefix="peltrake-feed-bench-", dir="/var/tmp")
    print("| history | run | wall (s) | peak RSS (MiB) | bytes written | flushes |")
    print("|---|---|---|---|---|---|")
    try:
        for entries in (int(x) for x in args.history.split(",")):
            rows = measure(os.path.join(work, str(entries)), build, entries, args.new, args.runs)
            for kind, (times, written, flushes) in rows.items():
                wall = statistics.median(t[0] for t in times)
                rss = max(t[1] for t in times) / 1024
                print(f"| {entries:,} | {kind} | {wall:.4f} | {rss:.1f} | {written:,} | {flushes} |", flush=True)
    finally:
        if args.work is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
