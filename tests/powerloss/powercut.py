#!/usr/bin/env python3
"""Cuts the power under peltrake (and peltrake-feed) for real, in a virtual machine.

Usage: tests/powerloss/powercut.py --build DIR [--work DIR] [--seed N]
           [--fs ext4|xfs|btrfs|vfat] [--mount OPTIONS]
           [--program-cuts 20] [--feed-cuts 10] [--kills 4] [--after-cuts 2]
           [--jobs N] [--articles 4000] [--nofile 1040] [--accel tcg]

DIR holds statically linked programs (cmake -DPELTRAKE_STATIC=ON
-DPELTRAKE_BENCH=ON): peltrake, spoolgen and, when the feed's trials are
wanted, peltrake-feed. Trials whose cut came after their run's end are
topped up until each kind has had its cuts during a run.

Each trial boots Debian's kernel under qemu (software emulation) from an
initramfs holding busybox, the programs, the disk's and the file system's
modules and tests/powerloss/init, on a fresh copy of a 1 GiB disk image of
the chosen file system, made from a directory without mounting anything
(mkfs.ext4 -d, mkfs.xfs -p, mkfs.btrfs -r, mkfs.vfat and mcopy) and
attached with cache=none and aio=native: what the guest had not handed to
its disk is lost when the emulator dies. (With aio=threads, QEMU 7.2 under
load now and then never completes a guest's writes: the guest waits on
them for good.) The guest watches its disk: when requests are in flight
and none completes for a minute it says so (PL-STUCK), and the host cuts
the power there; a clean run cut that way is run again on what it left,
as after any cut, and the count of such runs is printed. The guest runs the program; the host kills the
emulator at a random instant (seeded). Then the file system's own checker
runs and the message area is taken out, still without mounting anything on
the host: e2fsck and debugfs (ext4), fsck.vfat -a and mcopy (vfat), btrfs
check and btrfs restore (btrfs); for xfs, whose log only the kernel
replays, one more boot mounts the disk and writes the area as a tar archive
onto a second disk, then xfs_repair -n must find nothing. Every message is
compared byte for byte (the date field aside) with what the same program
makes on the host from the same spool.

Program trials: no message may be empty, short or another's, none missing
below the highest, and the mark file must be the old one or the new one,
whole (on vfat the hidden working files a cut leaves are counted, not
faulted: the next run removes them). Feed trials: the feed runs over
several rounds with articles arriving between them, the power is cut, then
a clean feed runs on the same disk; every article must be in the area
exactly once. Kill trials (the control): the program is killed with SIGKILL
inside the guest, which then shuts down cleanly. One more uncut run of the
program counts the disk's cache flushes: the emulator's fdatasync calls on
the image, under strace.

The kernel and busybox are fetched with apt-get download and unpacked with
dpkg-deb -x, never installed. Exit status 0 when every trial passed.
"""
import argparse
import concurrent.futures
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from markfile import mark_bytes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The modules the guest loads (each after those it depends on, as
# modules.dep says): the virtual disk's, then the file system's. crc32c_generic
# serves the checksums of ext4, xfs and btrfs (crc32c-intel does not load
# under software emulation); FAT's names need its code pages.
DISK_MODULES = ["virtio_pci", "virtio_blk"]
FILESYSTEMS = {
    "ext4": {"modules": ["crc32c_generic", "ext4"], "type": "ext4", "unnamed": True},
    "xfs": {"modules": ["crc32c_generic", "xfs"], "type": "xfs", "unnamed": True},
    "btrfs": {"modules": ["crc32c_generic", "btrfs"], "type": "btrfs", "unnamed": True},
    "vfat": {"modules": ["vfat", "nls_cp437", "nls_iso8859-1", "nls_utf8", "nls_ascii"], "type": "vfat",
             "unnamed": False},
}
DATE = slice(144, 164)  # the date field of the 190-byte header
OLD_ARTICLES = 5        # messages already in the area before the trial's run
BOOT_TIMEOUT = 600      # seconds a guest may take before the trial fails
STUCK_RETRIES = 2       # clean runs after a cut run again when the virtual disk stuck


def sh(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def fetch(work):
    """Debian's kernel (what linux-image-amd64 depends on) and busybox-static,
    downloaded and unpacked into work/debs; returns (vmlinuz, modules dir,
    busybox, kernel package)."""
    debs = os.path.join(work, "debs")
    os.makedirs(debs, exist_ok=True)
    depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], check=True,
                             capture_output=True, text=True).stdout
    kernel = re.search(r"Depends: (linux-image-\S+)", depends).group(1)
    for pkg in (kernel, "busybox-static"):
        if not glob.glob(os.path.join(debs, pkg.replace(":", "%3a") + "_*.deb")):
            got = subprocess.run(["apt-get", "download", pkg], cwd=debs, capture_output=True, text=True)
            if got.returncode != 0:
                sys.exit(f"powercut: apt-get download {pkg} failed:\n{got.stdout}{got.stderr}")
    root = os.path.join(debs, "root")
    if not os.path.isdir(root):
        for deb in glob.glob(os.path.join(debs, "*.deb")):
            sh(["dpkg-deb", "-x", deb, root])
    vmlinuz = glob.glob(os.path.join(root, "boot", "vmlinuz-*"))[0]
    moddir = glob.glob(os.path.join(root, "lib", "modules", "*"))[0]
    return vmlinuz, moddir, os.path.join(root, "bin", "busybox"), kernel


def module_depends(path):
    """The modules a .ko file names in its depends= field."""
    with open(path, "rb") as f:
        data = f.read()
    found = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
    return [d.decode() for d in found.group(1).split(b",") if d] if found else []


def module_order(moddir, wanted):
    """The .ko paths (under moddir) of wanted and all they depend on, each
    after its dependencies, as each module's own depends= field says (the
    package holds no modules.dep: depmod makes it when it is installed)."""
    paths = {}
    for ko in glob.glob(os.path.join(moddir, "kernel", "**", "*.ko"), recursive=True):
        paths[os.path.basename(ko)[:-3].replace("-", "_")] = ko
    order = []

    def add(name):
        key = name.replace("-", "_")
        if key not in paths:
            sys.exit(f"powercut: module {name} not in {moddir}")
        for dep in module_depends(paths[key]):
            add(dep)
        if paths[key] not in order:
            order.append(paths[key])

    for m in wanted:
        add(m)
    return order


def initramfs(work, build, moddir, busybox, modules):
    """A newc cpio of busybox, /init, the programs and the modules (loaded in
    the order of /modules/order)."""
    tree = os.path.join(work, "initrd")
    shutil.rmtree(tree, ignore_errors=True)
    for d in ("bin", "modules"):
        os.makedirs(os.path.join(tree, d))
    shutil.copy(busybox, os.path.join(tree, "bin", "busybox"))
    shutil.copy(os.path.join(HERE, "init"), os.path.join(tree, "init"))
    os.chmod(os.path.join(tree, "init"), 0o755)
    for prog in ("peltrake", "peltrake-feed"):
        if os.path.exists(os.path.join(build, prog)):
            shutil.copy(os.path.join(build, prog), os.path.join(tree, prog))
    names = []
    for path in module_order(moddir, modules):
        shutil.copy(path, os.path.join(tree, "modules"))
        names.append(os.path.basename(path))
    with open(os.path.join(tree, "modules", "order"), "w") as f:
        f.write("\n".join(names) + "\n")
    cpio = os.path.join(work, "initrd.cpio")
    names = subprocess.run(["find", "."], cwd=tree, check=True, capture_output=True).stdout
    with open(cpio, "wb") as out:
        subprocess.run([busybox, "cpio", "-o", "-H", "newc"], cwd=tree, input=names, stdout=out,
                       stderr=subprocess.DEVNULL, check=True)
    return cpio


def gate(build, drive, *args):
    """peltrake on the host, drive C at drive."""
    env = dict(os.environ, PELTRAKE_DRIVE_C=drive, TZ="UTC0")
    sh([os.path.join(build, "peltrake")] + list(args), env=env, stdout=subprocess.DEVNULL)


def pad(spool, kb):
    """Lengthens every article's body by about kb KiB, so that the program's
    byte bound on a batch (32 MiB) cuts the run into several batches."""
    if kb <= 0:
        return
    for name in os.listdir(spool):
        lines = b"".join(b"padding line %d of article %s, so that the batch fills by bytes\n" % (k, name.encode())
                         for k in range(kb * 1024 // 60))
        with open(os.path.join(spool, name), "ab") as f:
            f.write(lines)


def xfs_proto(stage, out):
    """An mkfs.xfs prototype file that fills the file system from stage."""
    lines = ["/dev/null", "0 0", "d--755 0 0"]

    def walk(d, depth):
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if os.path.isdir(path):
                lines.append(f"{name} d--755 0 0")
                walk(path, depth + 1)
                lines.append("$")
            else:
                lines.append(f"{name} ---644 0 0 {path}")

    walk(stage, 0)
    lines.append("$")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def image(fs, stage, path):
    """A 1 GiB raw image of file system fs holding the tree stage, made
    without mounting anything."""
    if os.path.exists(path):
        os.unlink(path)
    quiet = {"stdout": subprocess.DEVNULL}
    if fs == "ext4":
        sh(["mkfs.ext4", "-q", "-F", "-d", stage, path, "1G"], **quiet)
        return
    sh(["truncate", "-s", "1G", path])
    if fs == "xfs":
        proto = path + ".proto"
        xfs_proto(stage, proto)
        sh(["mkfs.xfs", "-q", "-f", "-p", proto, path], **quiet)
        os.unlink(proto)
    elif fs == "btrfs":
        sh(["mkfs.btrfs", "-q", "-f", "-r", stage, path], **quiet)
    elif fs == "vfat":
        sh(["mkfs.vfat", "-F", "32", path], **quiet)
        for d in sorted(os.listdir(stage)):
            sh(["mcopy", "-s", "-Q", "-i", path, os.path.join(stage, d), "::/"], env=MTOOLS_ENV)


# mtools on an image: no check of the geometry, no configuration file.
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")


def messages(area):
    """{N: bytes} of the N.MSG files of a directory."""
    out = {}
    for name in os.listdir(area) if os.path.isdir(area) else []:
        m = re.fullmatch(r"(\d+)\.msg", name, re.IGNORECASE)
        if m:
            with open(os.path.join(area, name), "rb") as f:
                out[int(m.group(1))] = f.read()
    return out


def masked(msg):
    return msg[:DATE.start] + b"\0" * (DATE.stop - DATE.start) + msg[DATE.stop:] if len(msg) >= DATE.stop else msg


class Setup:
    """What every trial shares: the kernel, the initramfs, the disk images and
    the messages the host makes from the same spools."""

    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.build = args.build
        self.vmlinuz, moddir, busybox, self.kernel = fetch(self.work)
        self.kernel_version = os.path.basename(moddir)
        self.fs = FILESYSTEMS[args.fs]
        self.initrd = initramfs(self.work, self.build, moddir, busybox, DISK_MODULES + self.fs["modules"])
        self.spoolgen = os.path.join(self.build, "spoolgen")
        self.program_image = self.program_stage()
        self.feed = os.path.exists(os.path.join(self.build, "peltrake-feed"))
        if self.feed and args.feed_cuts > 0:
            self.feed_image = self.feed_stage()

    def program_stage(self):
        """NEWS: the spool; MAIL: OLD_ARTICLES messages and their mark, made
        by the host before the trial. The reference is the host's own run."""
        stage = os.path.join(self.work, "program-stage")
        shutil.rmtree(stage, ignore_errors=True)
        for d in ("NEWS", "OLD", "MAIL"):
            os.makedirs(os.path.join(stage, d))
        sh([self.spoolgen, os.path.join(stage, "NEWS"), str(self.args.articles), "1"])
        pad(os.path.join(stage, "NEWS"), self.args.pad_kb)
        sh([self.spoolgen, os.path.join(stage, "OLD"), str(OLD_ARTICLES), "2"])
        gate(self.build, stage, "OLD", "MAIL")
        with open(os.path.join(stage, "MAIL", "hi_water.mrk"), "rb") as f:
            self.old_mark = f.read()
        ref = os.path.join(self.work, "program-ref")
        shutil.rmtree(ref, ignore_errors=True)
        shutil.copytree(stage, ref)
        gate(self.build, ref, "NEWS", "MAIL")
        self.ref = messages(os.path.join(ref, "MAIL"))
        with open(os.path.join(ref, "MAIL", "hi_water.mrk"), "rb") as f:
            self.new_mark = f.read()
        path = os.path.join(self.work, "program.img")
        image(self.args.fs, stage, path)
        return path

    def feed_stage(self):
        """GROUP: empty; INCOMING/1..R: the articles that arrive before each
        round; MAIL: empty. The reference: the host's run over all of them."""
        stage = os.path.join(self.work, "feed-stage")
        shutil.rmtree(stage, ignore_errors=True)
        for d in ("GROUP", "MAIL", "INCOMING", "ALL"):
            os.makedirs(os.path.join(stage, d))
        n, rounds = self.args.feed_articles, self.args.rounds
        sh([self.spoolgen, os.path.join(stage, "ALL"), str(n), "3"])
        for r in range(1, rounds + 1):
            os.makedirs(os.path.join(stage, "INCOMING", str(r)))
        for a in range(1, n + 1):
            r = 1 + (a - 1) * rounds // n
            os.rename(os.path.join(stage, "ALL", str(a)), os.path.join(stage, "INCOMING", str(r), str(a)))
        os.rmdir(os.path.join(stage, "ALL"))
        ref = os.path.join(self.work, "feed-ref")
        shutil.rmtree(ref, ignore_errors=True)
        os.makedirs(os.path.join(ref, "NEWS"))
        os.makedirs(os.path.join(ref, "MAIL"))
        for r in range(1, rounds + 1):
            for a in os.listdir(os.path.join(stage, "INCOMING", str(r))):
                shutil.copy(os.path.join(stage, "INCOMING", str(r), a), os.path.join(ref, "NEWS", a))
        gate(self.build, ref, "NEWS", "MAIL")
        self.feed_ref = {masked(m): k for k, m in messages(os.path.join(ref, "MAIL")).items()}
        path = os.path.join(self.work, "feed.img")
        image(self.args.fs, stage, path)
        return path


class Guest:
    """One boot of the virtual machine on disk; lines holds what it printed."""

    def __init__(self, setup, disk, words, second=None, trace=None):
        self.lines = []
        self.seen = {}
        self.cond = threading.Condition()
        words = [f"pl.fs={setup.fs['type']}"] + words
        append = "console=ttyS0 quiet loglevel=3 panic=-1 " + " ".join(words)
        argv = ["qemu-system-x86_64", "-accel", setup.args.accel, "-cpu", "max", "-smp", "1", "-m", "512",
                "-kernel", setup.vmlinuz, "-initrd", setup.initrd, "-append", append,
                "-drive", f"file={disk},format=raw,if=virtio,cache=none,aio=native",
                "-nographic", "-monitor", "none", "-serial", "stdio", "-no-reboot", "-net", "none"]
        if second:
            argv += ["-drive", f"file={second},format=raw,if=virtio,cache=none,aio=native"]
        if trace:
            # The emulator empties the disk's cache (with cache=none: makes
            # what it wrote to the image durable) by fdatasync on the image;
            # strace counts those calls, and only those are stopped.
            argv = ["strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=fdatasync,fsync", "-o", trace] + argv
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.proc.stdout:
            line = raw.decode("latin-1").rstrip("\r\n")
            with self.cond:
                self.lines.append(line)
                word = line.split(" ")[0]
                if word.startswith("PL-"):
                    self.seen[word] = (time.monotonic(), line)
                self.cond.notify_all()
        with self.cond:
            self.seen["EOF"] = (time.monotonic(), "")
            self.cond.notify_all()

    def wait_for(self, word, timeout=BOOT_TIMEOUT):
        """The time word was printed, or None when the guest ended, its disk
        stuck or the time ran out."""
        end = time.monotonic() + timeout
        with self.cond:
            while word not in self.seen and "EOF" not in self.seen and "PL-STUCK" not in self.seen:
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.seen[word][0] if word in self.seen else None

    def cut(self):
        """The power cut: the emulator killed by its process id."""
        try:
            os.kill(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self.reader.join()

    def stuck(self):
        return "PL-STUCK" in self.seen

    def finish(self):
        if self.wait_for("EOF") is None:
            self.cut()
        self.proc.wait()
        self.reader.join()


def checked(argv, ok_codes, what):
    run = subprocess.run(argv, capture_output=True, text=True)
    if run.returncode not in ok_codes:
        raise RuntimeError(f"{what} (status {run.returncode}): " + run.stdout[-2000:] + run.stderr[-2000:])
    return run


def extract(setup, disk, out):
    """The file system's own checker, then MAIL copied to out, without
    mounting anything on the host. Returns what the checker repaired (a
    count: names put in lost+found, or 1 when fsck.vfat changed anything)."""
    fs = setup.args.fs
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    if fs == "ext4":
        # e2fsck replays the journal (status 1 after a replay).
        checked(["e2fsck", "-fy", disk], (0, 1, 2, 3), "e2fsck")
        sh(["debugfs", "-R", f"rdump /MAIL {out}", disk], capture_output=True)
        listing = subprocess.run(["debugfs", "-R", "ls -p /lost+found", disk], capture_output=True,
                                 text=True).stdout
        # /INODE/MODE/UID/GID/NAME/SIZE/; empty slots have inode 0.
        return len([line for line in listing.splitlines()
                    if line.count("/") > 5 and line.split("/")[1] != "0" and line.split("/")[5] not in (".", "..")])
    if fs == "vfat":
        # A cut leaves the volume marked dirty, and clusters of files whose
        # entry was never written; -a repairs, status 1 when it did.
        run = checked(["fsck.vfat", "-a", "-w", disk], (0, 1), "fsck.vfat")
        sh(["mcopy", "-s", "-n", "-m", "-i", disk, "::/MAIL", out], env=MTOOLS_ENV, capture_output=True)
        return 1 if run.returncode == 1 else 0
    if fs == "btrfs":
        # btrfs check reads the image as it is; btrfs restore copies the
        # last committed tree out, as a mount would find it (nothing here
        # is fsynced, so the log tree holds nothing).
        checked(["btrfs", "check", "--readonly", disk], (0,), "btrfs check")
        sh(["btrfs", "restore", "-i", "--path-regex", "^/(|MAIL(|/.*))$", disk, out], capture_output=True)
        return 0
    # xfs: only the kernel replays its log, so one more boot mounts the disk
    # and writes MAIL as a tar archive onto a second disk; after that clean
    # unmount xfs_repair -n must find nothing to repair.
    tar = disk + ".tar"
    sh(["truncate", "-s", "256M", tar])
    guest = Guest(setup, disk, ["pl.mode=copy"], second=tar)
    guest.finish()
    if guest.seen.get("PL-STATUS", (0, ""))[1] != "PL-STATUS 0":
        raise RuntimeError("the boot that copies the area out failed: " + " | ".join(guest.lines[-5:]))
    checked(["xfs_repair", "-n", disk], (0,), "xfs_repair -n")
    sh(["tar", "-xf", tar, "-C", out])
    os.unlink(tar)
    return 0


def summary(faults):
    """One line for a list of faulty messages: how many, and the first few."""
    return f"{len(faults)} bad messages: {', '.join(faults[:5])}{' ...' if len(faults) > 5 else ''}"


def check_program(setup, area, finished):
    """Counts of the area after a trial of the program; 'bad' lists faults."""
    have = messages(area)
    new = {k: v for k, v in have.items() if k > OLD_ARTICLES}
    res = {"present": len(new), "whole": 0, "empty": 0, "short": 0, "wrong": 0, "bad": []}
    top = max(have) if have else 0
    gaps = [k for k in range(1, top + 1) if k not in have]
    if gaps:
        res["bad"].append(f"gaps below {top}: {gaps[:5]}")
    faults = []
    for k, msg in sorted(have.items()):
        want = setup.ref.get(k)
        if want is not None and masked(msg) == masked(want):
            if k > OLD_ARTICLES:
                res["whole"] += 1
            continue
        kind = "empty" if not msg else "short" if want is not None and len(msg) < len(want) else "wrong"
        res[kind] += 1
        faults.append(f"{k}.MSG {kind} ({len(msg)} bytes)")
    if faults:
        res["bad"].append(summary(faults))
    mark_path = os.path.join(area, "hi_water.mrk")
    mark = open(mark_path, "rb").read() if os.path.exists(mark_path) else None
    if mark not in (setup.old_mark, setup.new_mark):
        res["bad"].append(f"mark file neither old nor new: {mark!r}")
    if finished and (mark != setup.new_mark or len(new) != len(setup.ref) - OLD_ARTICLES):
        res["bad"].append("a run that ended with status 0 lost its messages or mark file")
    others = [n for n in os.listdir(area) if n != "hi_water.mrk" and not re.fullmatch(r"\d+\.msg", n, re.I)]
    if not setup.fs["unnamed"]:
        # Named working files that a cut left (.peltrake.tmp when it came as
        # one was being made); the next run removes them.
        working = [n for n in others if re.fullmatch(r"\.peltrake(\.\d+)?\.tmp", n)]
        res["working"] = len(working)
        others = [n for n in others if n not in working]
    if others:
        res["bad"].append(f"left behind: {others[:5]}")
    return res


def check_feed(setup, area, final):
    """Counts of the area after a feed trial. After the cut: only whole
    messages, no gap; after the clean run (final): every article exactly once."""
    have = messages(area)
    res = {"present": len(have), "whole": 0, "empty": 0, "short": 0, "wrong": 0, "bad": []}
    top = max(have) if have else 0
    gaps = [k for k in range(1, top + 1) if k not in have]
    if gaps:
        res["bad"].append(f"gaps below {top}: {gaps[:5]}")
    count = {}
    faults = []
    for k, msg in sorted(have.items()):
        article = setup.feed_ref.get(masked(msg))
        if article is None:
            kind = "empty" if not msg else "wrong"
            res[kind] += 1
            faults.append(f"{k}.MSG {kind} ({len(msg)} bytes)")
            continue
        res["whole"] += 1
        count[article] = count.get(article, 0) + 1
    if faults:
        res["bad"].append(summary(faults))
    twice = [a for a, c in count.items() if c > 1]
    if twice:
        res["bad"].append(f"articles gated twice: {sorted(twice)[:5]} ({len(twice)} in all)")
    if final:
        missing = [a for a in setup.feed_ref.values() if a not in count]
        if missing:
            res["bad"].append(f"articles never gated: {sorted(missing)[:5]} ({len(missing)} in all)")
    mark_path = os.path.join(area, "hi_water.mrk")
    if os.path.exists(mark_path):
        mark = open(mark_path, "rb").read()
        if mark not in {mark_bytes(j) for j in range(1, len(setup.feed_ref) + 2)}:
            res["bad"].append(f"mark file not whole: {mark!r}")
    elif final:
        res["bad"].append("no mark file after the clean run")
    return res


def trial(setup, kind, index, delay, mount):
    """One trial; returns its record. A run meant to finish, or to be cut
    only at its end, whose virtual disk stuck is tried again from the start."""
    for attempt in range(STUCK_RETRIES + 1):
        rec = trial_once(setup, kind, index, delay, mount)
        if not rec.pop("stuck first", False) or attempt == STUCK_RETRIES:
            return rec


def trial_once(setup, kind, index, delay, mount):
    work = os.path.join(setup.work, f"{kind}-{index}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    disk = os.path.join(work, "disk.img")
    source = setup.feed_image if kind == "feed" else setup.program_image
    mode = {"kill": "kill", "feed": "feed"}.get(kind, "program")
    sh(["cp", "--sparse=always", source, disk])
    words = [f"pl.mount={mount}"] if mount else []
    # The count: an uncut run of the program under strace (which slows the
    # emulator down, so this run times nothing).
    trace = os.path.join(work, "trace") if kind == "count" else None
    rec = {"kind": kind, "index": index, "delay": delay or 0.0, "mount": mount or "defaults"}
    words += [f"pl.mode={mode}"]
    if mode in ("program", "kill") and setup.args.nofile > 0:
        words += [f"pl.nofile={setup.args.nofile}"]
    if kind == "kill":
        words += [f"pl.delay={int(delay * 1000)}"]
    elif kind == "feed":
        words += [f"pl.rounds={setup.args.rounds}"]
    guest = Guest(setup, disk, words, trace=trace)
    started = guest.wait_for("PL-START")
    if started is None:
        guest.finish()
        rec["bad"] = ["the guest never started the run: " + " | ".join(guest.lines[-5:])]
        return rec
    if kind in ("kill", "count") or delay is None:
        guest.finish()
        rec["cut"] = guest.seen.get("PL-STATUS", (0, ""))[1] == "PL-STATUS 137"
    elif kind == "after":
        # Cut the moment the run has ended with status 0: all must be there.
        rec["cut"] = False
        guest.wait_for("PL-STATUS")
        guest.cut()
    else:
        done = guest.wait_for("PL-STATUS", timeout=delay)
        rec["cut"] = done is None
        guest.cut()
    if guest.stuck() and (kind in ("kill", "count", "after") or delay is None):
        rec["stuck first"] = True
        rec["bad"] = ["the virtual disk stopped completing the guest's requests: " + guest.seen["PL-STUCK"][1]]
        return rec
    finished = "PL-STATUS" in guest.seen and guest.seen["PL-STATUS"][1] == "PL-STATUS 0"
    rec["finished"] = finished
    rec["ran"] = (guest.seen.get("PL-STATUS", (time.monotonic(),))[0] - started) if finished else None
    rec["kernel"] = guest.seen.get("PL-KERNEL", (0, "PL-KERNEL ?"))[1].split(" ")[1]
    if trace:
        # The disk's cache flushes the emulator was asked for, counted from
        # the mount to the shutdown; and from the guest's block layer, those
        # of the run alone.
        with open(trace, errors="replace") as f:
            rec["flushes"] = sum(1 for line in f if "sync(" in line)
        rec["run flushes"] = guest.seen.get("PL-FLUSHES", (0, "PL-FLUSHES ?"))[1].split(" ")[1]
    area = os.path.join(work, "area")
    try:
        lost = extract(setup, disk, area)
    except RuntimeError as e:
        rec["bad"] = [f"{setup.args.fs} checker: {e}"]
        return rec
    res = check_feed(setup, os.path.join(area, "MAIL"), False) if kind == "feed" else \
        check_program(setup, os.path.join(area, "MAIL"), finished)
    rec.update(res)
    rec["lost+found"] = lost
    if kind == "feed":
        # The clean run after the cut, on the same disk. The disk as the cut
        # and the checker left it is kept until the trial passes, and the
        # clean run's console beside it, so that a failure can be run again.
        sh(["cp", "--sparse=always", disk, os.path.join(work, "disk-after-cut.img")])
        rec["stuck"] = 0
        for attempt in range(STUCK_RETRIES + 1):
            settle = Guest(setup, disk, ["pl.mode=settle"] + ([f"pl.mount={mount}"] if mount else []))
            settle.finish()
            with open(os.path.join(work, f"clean-run-{attempt}.log"), "w") as f:
                f.write("\n".join(settle.lines) + "\n")
            try:
                extract(setup, disk, area)
            except RuntimeError as e:
                rec["bad"].append(f"after the clean run, {setup.args.fs} checker: {e}")
                return rec
            if not settle.stuck() or attempt == STUCK_RETRIES:
                break
            # The emulator stopped completing the guest's writes: the clean
            # run was cut there, like any cut, and runs again on what it left.
            rec["stuck"] += 1
        if settle.seen.get("PL-STATUS", (0, ""))[1] != "PL-STATUS 0":
            rec["bad"].append("the clean run after the cut failed: " + " | ".join(settle.lines[-5:]))
        after = check_feed(setup, os.path.join(area, "MAIL"), True)
        rec["bad"] += ["after the clean run: " + b for b in after["bad"]]
        rec["settled"] = after["present"]
    if rec.get("bad"):
        rec["bad"].append(f"kept in {work}")
    else:
        shutil.rmtree(work)
    return rec


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="the statically linked build")
    ap.add_argument("--work", default=None, help="scratch directory (default: a new one in /var/tmp)")
    ap.add_argument("--seed", type=int, default=None, help="the seed of the cut instants (printed)")
    ap.add_argument("--program-cuts", type=int, default=20)
    ap.add_argument("--feed-cuts", type=int, default=10)
    ap.add_argument("--feed-span", type=float, default=0.0,
                    help="seconds from the start of the feed's rounds within which its cuts fall (default: "
                         "the length of its uncut run)")
    ap.add_argument("--kills", type=int, default=4, help="SIGKILL trials inside the guest (the control)")
    ap.add_argument("--after-cuts", type=int, default=2,
                    help="cuts the moment a run has ended with status 0 (everything must be there)")
    ap.add_argument("--articles", type=int, default=4000)
    ap.add_argument("--pad-kb", type=int, default=0, help="KiB added to each article of the program's spool")
    ap.add_argument("--nofile", type=int, default=1040,
                    help="the limit on open files peltrake runs under in the guest (1040: batches of 1024, so "
                         "that a run has several); 0 for none")
    ap.add_argument("--feed-articles", type=int, default=3000)
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--jobs", type=int, default=max(1, min(4, os.cpu_count() or 1)),
                    help="trials at a time (each guest runs on one processor)")
    ap.add_argument("--accel", default="tcg", help="tcg, or kvm where it boots a stock kernel")
    ap.add_argument("--fs", default="ext4", choices=sorted(FILESYSTEMS), help="the file system of the test disk")
    ap.add_argument("--mount", default="", help="mount options of every trial (vfat: flush, ...)")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    print(f"powercut: seed {args.seed} (--seed {args.seed} repeats these cut instants)", flush=True)
    made_work = args.work is None
    args.work = os.path.abspath(args.work or __import__("tempfile").mkdtemp(prefix="peltrake-powercut-", dir="/var/tmp"))
    os.makedirs(args.work, exist_ok=True)
    rng = random.Random(args.seed)

    setup = Setup(args)
    print(f"powercut: kernel {setup.kernel} ({setup.kernel_version}), {args.fs} "
          f"({args.mount or 'default options'}), {args.articles} articles, "
          f"accel {args.accel}, {args.jobs} at a time", flush=True)
    kinds = ["program"] + (["feed"] if setup.feed and args.feed_cuts > 0 else [])
    if args.feed_cuts > 0 and not setup.feed:
        print("powercut: no peltrake-feed in the build; its trials are not run", flush=True)

    # One clean run of each kind first: it must be complete, and its length
    # spreads the cut instants over the run (a little past its end too).
    records = []
    length = {}
    for kind in kinds:
        rec = trial(setup, kind, 0, None, args.mount or None)
        records.append(rec)
        if rec.get("bad") or not rec.get("finished"):
            print(f"powercut: the uncut {kind} run failed: {rec}", flush=True)
            return 1
        length[kind] = rec["ran"]
        print(f"powercut: uncut {kind} run: {rec['ran']:.1f} s in the guest", flush=True)

    def run(plan):
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for rec in pool.map(lambda p: trial(setup, *p), plan):
                records.append(rec)
                state = "FAIL " + "; ".join(rec["bad"]) if rec.get("bad") else "ok"
                if rec["kind"] == "count":
                    print(f"powercut: cache flushes of the disk in an uncut run of peltrake: {rec.get('flushes')} "
                          f"from mount to shutdown (fdatasync calls of the emulator), {rec.get('run flushes')} "
                          f"during the run (the guest's count): {state}", flush=True)
                    continue
                what = "killed" if rec["kind"] == "kill" else "cut"
                when = f"{what} during the run" if rec.get("cut") else f"{what} after the run"
                print(f"powercut: {rec['kind']} {rec['index']}: {when}, at "
                      f"{rec['delay']:.2f} s ({rec['mount']}), {rec.get('present', 0)} messages, "
                      f"{rec.get('whole', 0)} whole, {rec.get('empty', 0)} empty"
                      f"{', %d working files left' % rec['working'] if rec.get('working') else ''}"
                      f"{', %d clean runs cut by a stuck virtual disk' % rec['stuck'] if rec.get('stuck') else ''}"
                      f": {state}", flush=True)

    def options(i):
        # On ext4 and btrfs every other trial commits each second, so that
        # cuts early in a run also fall after a commit.
        every = "commit=1" if i % 2 == 0 and args.fs in ("ext4", "btrfs") else None
        return ",".join(o for o in (args.mount, every) if o) or None

    def trial_plan(kind, first, n, span):
        return [(kind, i, None if kind == "after" else rng.uniform(0.0, span), options(i))
                for i in range(first, first + n)]

    plan = [("count", 0, None, args.mount or None)]
    for kind, n in (("program", args.program_cuts), ("feed", args.feed_cuts if "feed" in kinds else 0),
                    ("kill", args.kills), ("after", args.after_cuts)):
        if n > 0:
            span = length["feed" if kind == "feed" else "program"]
            if kind == "feed" and args.feed_span > 0:
                span = min(span, args.feed_span)
            plan += trial_plan(kind, 1, n, span)
    run(plan)
    # A guest runs faster or slower beside others than the uncut run did
    # alone; a cut that came after its run's end is no cut during one (it
    # still checks that status 0 means on disk). Until each kind has had its
    # cuts during a run, more trials, within the shortest run seen.
    for _ in range(3):
        plan = []
        for kind, want in (("program", args.program_cuts), ("feed", args.feed_cuts if "feed" in kinds else 0)):
            rs = [r for r in records if r["kind"] == kind]
            missing = want - sum(1 for r in rs if r["index"] > 0 and r.get("cut"))
            if missing > 0:
                span = min([r["ran"] for r in rs if r.get("ran")] + [length[kind]])
                plan += trial_plan(kind, max(r["index"] for r in rs) + 1, missing, 0.9 * span)
        if not plan:
            break
        run(plan)

    kernels = sorted({r["kernel"] for r in records if r.get("kernel")})
    print(f"\nkernel: {', '.join(kernels)}; seed {args.seed}; {args.fs} ({args.mount or 'default options'}); "
          f"{args.articles} articles; working files left by cuts: {sum(r.get('working', 0) for r in records)}; "
          f"checker repairs: {sum(1 for r in records if r.get('lost+found'))} trials; clean runs cut by a stuck "
          f"virtual disk and run again: {sum(r.get('stuck', 0) for r in records)}; cache flushes of the disk "
          f"in an uncut run: {', '.join(str(r.get('flushes')) for r in records if r['kind'] == 'count')}\n")
    print("| what was cut | trials | cuts during a run | messages present | whole | empty | short or wrong | failed |")
    print("|---|---|---|---|---|---|---|---|")
    for kind, what in (("program", "the power, under peltrake"), ("feed", "the power, under peltrake-feed"),
                       ("kill", "peltrake (SIGKILL in the guest)"),
                       ("after", "the power, just after peltrake ended with status 0")):
        rs = [r for r in records if r["kind"] == kind and r["index"] > 0]
        if not rs:
            continue
        during = sum(1 for r in rs if r.get("cut"))
        print(f"| {what} | {len(rs)} | {during} | {sum(r.get('present', 0) for r in rs):,} "
              f"| {sum(r.get('whole', 0) for r in rs):,} | {sum(r.get('empty', 0) for r in rs):,} "
              f"| {sum(r.get('short', 0) + r.get('wrong', 0) for r in rs):,} | {sum(1 for r in rs if r.get('bad'))} |")
    failed = [r for r in records if r.get("bad")]
    if made_work and not failed:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
