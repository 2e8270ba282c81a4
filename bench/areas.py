#!/usr/bin/env python3
"""Measures a pass of peltrake-feed over a whole system with nothing new:
one run of a list of areas against one run per group in a shell `for` loop.

Usage: bench/areas.py [--build DIR] [--areas 30] [--articles 200] [--runs 7]
                      [--jobs 1,4,16] [--work DIR]

Makes a spool of AREAS groups (bench/spoolgen, a fixed seed for each, ARTICLES
articles each, their times an hour back, as a spool's are by the time cron
looks), an area for each and a list of areas naming them, and gates every
group once. Then it times passes with nothing new, in turn, each after one
warm-up: the `for` loop a crontab ran before lists (`for g in ...; do
peltrake-feed --log LOG SPOOL/$g FIDO/$g; done`, through sh), and
`peltrake-feed --log LOG --areas LIST --jobs N` for each N. It prints a table
row for each: the median wall time of RUNS passes, the fastest and slowest,
the median against the `for` loop's, and the peak RSS (the largest single
process of the pass, GNU time's maximum resident set).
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


def timed(argv, env):
    """Runs argv; returns (wall seconds, peak RSS in KiB)."""
    with tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + argv, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        wall = time.perf_counter() - start
        if proc.returncode != 0 or proc.stdout:
            sys.exit(f"failed (status {proc.returncode}): {' '.join(argv)}\n{proc.stdout.decode(errors='replace')}")
        return wall, int(rss.read().split()[-1])


def setup(root, build, areas, articles):
    """The spool, the areas, the list; every group gated once."""
    shutil.rmtree(root, ignore_errors=True)
    spool, fido = os.path.join(root, "spool"), os.path.join(root, "fido")
    os.makedirs(fido)
    names = [f"g{n:02d}" for n in range(areas)]
    then = time.time() - 3600
    for n, name in enumerate(names):
        group = os.path.join(spool, "bench", name)
        os.makedirs(group)
        subprocess.run([os.path.join(build, "spoolgen"), group, str(articles), str(n + 1)], check=True,
                       stdout=subprocess.DEVNULL)
        for a in os.listdir(group):
            os.utime(os.path.join(group, a), (then, then))
    listfile = os.path.join(root, "areas")
    with open(listfile, "w") as f:
        f.write(f"spool {spool}\n")
        for name in names:
            f.write(f"bench.{name}  {os.path.join(fido, name)}  local\n")
    env = dict(os.environ, TZ="UTC0")
    feed = os.path.join(build, "peltrake-feed")
    log = os.path.join(root, "peltrake-feed.log")
    subprocess.run([feed, "--log", log, "--areas", listfile], env=env, check=True)
    loop = (f"for g in {' '.join(names)}; do {feed} --log {log} {spool}/bench/$g {fido}/$g; done")
    return env, ["sh", "-c", loop], [feed, "--log", log, "--areas", listfile]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--areas", type=int, default=30)
    ap.add_argument("--articles", type=int, default=200)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--jobs", default="1,4,16")
    ap.add_argument("--work", default=None, help="a directory on the local disk (default: a new one in /var/tmp)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = args.work or tempfile.mkdtemp(prefix="peltrake-areas-bench-", dir="/var/tmp")
    try:
        env, loop, listed = setup(os.path.join(work, "system"), build, args.areas, args.articles)
        kinds = [(f"`for` loop, {args.areas} runs of `peltrake-feed GROUPDIR AREADIR`", loop)]
        for jobs in (int(j) for j in args.jobs.split(",")):
            kinds.append((f"`peltrake-feed --areas`, `--jobs {jobs}`", listed + ["--jobs", str(jobs)]))
        times = {name: [] for name, _ in kinds}
        for name, argv in kinds:
            timed(argv, env)  # warm-up
        # In turn, so that a drift of the machine's speed touches all alike.
        for _ in range(args.runs):
            for name, argv in kinds:
                times[name].append(timed(argv, env))
        base = statistics.median(t[0] for t in times[kinds[0][0]])
        print(f"{args.areas} areas of {args.articles} articles each, nothing new; {args.runs} passes each")
        print()
        print("| pass | median wall (s) | fastest / slowest (s) | against the `for` loop | peak RSS (MiB) |")
        print("|---|---|---|---|---|")
        for name, _ in kinds:
            walls = [t[0] for t in times[name]]
            wall = statistics.median(walls)
            rss = max(t[1] for t in times[name]) / 1024
            print(f"| {name} | {wall:.3f} | {min(walls):.3f} / {max(walls):.3f} | {wall / base:.2f} | {rss:.1f} |",
                  flush=True)
    finally:
        if args.work is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
