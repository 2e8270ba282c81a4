#!/usr/bin/env python3
"""A real news server's spool, end to end.

Usage: inn_spool_test.py PELTRAKE

Starts a private innd (its own inn.conf, spool, history and run directory
under a temporary directory, on 127.0.0.1 and a free port, tradspool with
wireformat: false), posts a varied set of articles through NNTP, cancels
one, shuts the server down, runs peltrake on the group's spool directory and
checks every message against what was posted.

Exits 77 (skipped) with the reason when it cannot run here: not root, or
INN not installed. With PELTRAKE_REQUIRE_INN=1 in the environment it fails
instead.
"""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import nntplib
    except ImportError:
        nntplib = None

INN_BIN = "/usr/lib/news/bin"
GROUP = "peltrake.test"


def skip(reason):
    if os.environ.get("PELTRAKE_REQUIRE_INN") == "1":
        print(f"FAILED: cannot run: {reason}")
        sys.exit(1)
    print(f"SKIPPED: {reason}")
    sys.exit(77)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


class Syslog:
    """innd reports only through syslog: where the machine has no syslog
    daemon, the messages are caught here, to be shown when the test fails."""

    def __init__(self):
        self.lines = []
        self.sock = None
        if os.path.exists("/dev/log"):
            return
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        os.chmod("/dev/log", 0o666)
        threading.Thread(target=self.listen, daemon=True).start()

    def listen(self):
        while True:
            try:
                self.lines.append(self.sock.recv(8192).decode("latin-1"))
            except OSError:
                return

    def close(self):
        if self.sock is not None:
            self.sock.close()
            os.unlink("/dev/log")


class Server:
    """A private innd under root (a temporary directory)."""

    def __init__(self, root, syslog):
        self.root = root
        self.syslog = syslog
        self.port = free_port()
        self.proc = None
        self.conf = os.path.join(root, "etc", "inn.conf")
        self.env = dict(os.environ, INNCONF=self.conf)
        news = pwd.getpwnam("news")
        self.uid, self.gid = news.pw_uid, news.pw_gid

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def configure(self):
        for d in ("etc", "db", "run", "spool", "spool/articles", "spool/overview", "spool/outgoing",
                  "spool/incoming", "spool/archive", "tmp", "log", "http"):
            os.makedirs(self.path(d), exist_ok=True)
        r = self.root
        write(self.conf, f"""\
domain:          example.invalid
pathhost:        peltrake-test.example.invalid
server:          127.0.0.1
bindaddress:     127.0.0.1
port:            {self.port}
mta:             "/bin/true %s"
organization:    "peltrake test"
pathnews:        /usr/lib/news
pathbin:         {INN_BIN}
pathfilter:      {INN_BIN}/filter
pathcontrol:     {INN_BIN}/control
pathetc:         {r}/etc
pathdb:          {r}/db
pathrun:         {r}/run
pathspool:       {r}/spool
patharticles:    {r}/spool/articles
pathoverview:    {r}/spool/overview
pathoutgoing:    {r}/spool/outgoing
pathincoming:    {r}/spool/incoming
patharchive:     {r}/spool/archive
pathtmp:         {r}/tmp
pathlog:         {r}/log
pathhttp:        {r}/http
wireformat:      false
enableoverview:  true
ovmethod:        tradindexed
hismethod:       hisv6
nnrpdcheckart:   false
checkincludedtext: false
localmaxartsize: 1000000
maxartsize:      1000000
""")
        write(self.path("etc", "storage.conf"), "method tradspool {\n    newsgroups: *\n    class: 0\n}\n")
        write(self.path("etc", "newsfeeds"), "ME:*::\n")
        write(self.path("etc", "incoming.conf"), "")
        write(self.path("etc", "readers.conf"),
              'auth "local" {\n    hosts: "127.0.0.1, localhost, ::1"\n    default: "<local>"\n}\n'
              'access "local" {\n    users: "<local>"\n    newsgroups: "*"\n    access: RPA\n}\n')
        write(self.path("etc", "expire.ctl"), "*:A:1:10:never\n")
        write(self.path("db", "active"),
              f"{GROUP} 0000000000 0000000001 y\n{GROUP}.sub 0000000000 0000000001 y\n"
              f"peltrake.other 0000000000 0000000001 y\n"
              "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
              "junk 0000000000 0000000001 n\n")
        write(self.path("db", "active.times"), "")
        write(self.path("db", "newsgroups"), "")
        write(self.path("db", "history"), "")
        for dirpath, dirs, files in os.walk(self.root):
            for name in dirs + files:
                os.chown(os.path.join(dirpath, name), self.uid, self.gid)
        os.chown(self.root, self.uid, self.gid)
        self.as_news([f"{INN_BIN}/makedbz", "-i", "-o"], cwd=self.path("db"))

    def as_news(self, argv, **kw):
        return subprocess.run(argv, env=self.env, check=True, user=self.uid, group=self.gid,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)

    def start(self):
        self.log = open(self.path("log", "innd.out"), "w")
        self.proc = subprocess.Popen([f"{INN_BIN}/innd", "-d"], env=self.env, stdout=self.log,
                                     stderr=subprocess.STDOUT, user=self.uid, group=self.gid)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("innd ended at start: " + self.logs())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    if s.recv(100).startswith(b"200"):
                        return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("innd did not answer: " + self.logs())

    def logs(self):
        out = []
        for name in sorted(os.listdir(self.path("log"))):
            p = self.path("log", name)
            if os.path.isfile(p):
                with open(p, errors="replace") as f:
                    out.append(f"--- {name}\n{f.read()[-3000:]}")
        out.append("--- syslog\n" + "\n".join(self.syslog.lines[-60:]))
        return "\n".join(out)

    def ctlinnd(self, *args):
        return self.as_news([f"{INN_BIN}/ctlinnd", "-t", "30"] + list(args)).stdout

    def shutdown(self):
        if self.proc is None or self.proc.poll() is not None:
            self.kill_strays()
            return
        try:
            self.ctlinnd("shutdown", "peltrake test done")
            self.proc.wait(timeout=30)
        except Exception:
            pass
        finally:
            # Whatever happened, nothing is left running.
            if self.proc.poll() is None:
                self.proc.send_signal(signal.SIGKILL)
                self.proc.wait()
            self.kill_strays()

    def kill_strays(self):
        """Ends any process still running with this server's INNCONF."""
        mark = f"INNCONF={self.conf}".encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


# What is posted: (headers, body lines). The sender word, subject, group and
# body each message must hold follow from these.
LONG_REFS = " ".join(f"<ref{k}.{'x' * 20}@example.invalid>" for k in range(8))
# A header line of exactly 99 characters: "X-Exactly-99: " and its value.
H99 = "n" * (99 - len("X-Exactly-99: "))
ARTICLES = [
    ({"From": "alice@example.org (Alice Martin)", "Newsgroups": GROUP, "Subject": "Plain article"},
     ["Hello from the news server.", "Second line."]),
    ({"From": "bob@example.com", "Newsgroups": f"{GROUP},peltrake.other", "Subject": "Crossposted"},
     ["Posted to two groups."]),
    ({"From": "carol@example.net (Carol)", "Newsgroups": GROUP, "Subject": "Re: Plain article",
      "References": LONG_REFS},
     ["> Hello from the news server.", "", "A reply with a long References line."]),
    ({"From": "dave@example.org", "Newsgroups": GROUP, "Subject": "To be cancelled"},
     ["This one goes away."]),
    # The long line comes first: were it to end the header, the lines after
    # it would be lost.
    ({"X-Exactly-99": H99, "From": "erin@example.org", "Newsgroups": GROUP, "Subject": "Header of 99"},
     ["After a header line of exactly 99 characters."]),
    ({"From": "frank@example.org", "Newsgroups": GROUP,
      "Subject": "A folded subject that goes on\n\tand on across two lines"},
     ["The subject was folded."]),
    ({"From": "gunnar@example.org", "Newsgroups": GROUP, "Subject": "Long body line and dots"},
     ["x" * 250, ".starts with a dot", "..two dots", ".", "SEEN-BY: 1/2 3/4", "\x01MSGID: 1:2/3 abc",
      "ends"]),
    ({"From": "hana@example.jp", "Newsgroups": GROUP, "Subject": "8-bit: Grüße, Ærø, naïve",
      "Content-Type": "text/plain; charset=UTF-8", "Content-Transfer-Encoding": "8bit"},
     ["Grüße aus Köln, ½ €."]),
    ({"From": "ivan@example.org", "Newsgroups": f"{GROUP}.sub", "Subject": "In the subgroup"},
     ["Lives in a subdirectory of the group's directory."]),
]


def post_all(server):
    ids = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        conn = nntplib.NNTP("127.0.0.1", server.port, readermode=True, timeout=30)
        try:
            for k, (headers, body) in enumerate(ARTICLES):
                mid = f"<peltrake-test-{k}-{os.getpid()}@example.invalid>"
                lines = [f"{name}: {value}" for name, value in headers.items()]
                lines.append(f"Message-ID: {mid}")
                text = "\r\n".join(lines).replace("\n\t", "\r\n\t") + "\r\n\r\n" + "\r\n".join(body) + "\r\n"
                conn.post(text.encode("utf-8"))
                ids.append(mid)
        finally:
            conn.quit()
    return ids


def expected(headers, body):
    sender = headers["From"].split()[0]
    subject = headers["Subject"].split("\n")[0]
    group = headers["Newsgroups"].split()[0][:27]
    text = b"".join(line.encode("utf-8") + b"\r\n" for line in body)
    text = text.replace(b"\r\nSEEN-BY:", b"\r\nSEEN+BY:").replace(b"\r\n\x01", b"\r\n@")
    return sender.encode(), subject.encode("utf-8")[:71], group.encode(), text


def field(data):
    return data.split(b"\0", 1)[0]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    peltrake = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        skip("needs root to run innd as the news user")
    if not os.path.exists(f"{INN_BIN}/innd"):
        skip("INN (Debian's inn2) is not installed; scripts/setup-inn.sh installs it")
    if nntplib is None:
        skip("Python's nntplib is not available")

    root = tempfile.mkdtemp(prefix="peltrake-inn-")
    os.chmod(root, 0o755)
    syslog = Syslog()
    server = Server(os.path.join(root, "news"), syslog)
    os.mkdir(server.root)
    failures = []
    try:
        server.configure()
        server.start()
        ids = post_all(server)
        server.ctlinnd("cancel", ids[3])
        server.shutdown()

        group_dir = os.path.join(server.root, "spool", "articles", *GROUP.split("."))
        names = sorted(n for n in os.listdir(group_dir) if n.isdigit())
        with open(os.path.join(group_dir, "5"), "rb") as f:
            if b"\nX-Exactly-99: " + H99.encode() + b"\n" not in f.read():
                failures.append("the spool lost the 99-character header line")
        if not os.path.isdir(os.path.join(group_dir, "sub")):
            failures.append("the subgroup's directory is missing from the spool")
        drive = os.path.join(root, "drive")
        os.makedirs(os.path.join(drive, "MAIL"))
        rel = os.path.relpath(group_dir, "/")
        mail_rel = os.path.relpath(os.path.join(drive, "MAIL"), "/")
        out = subprocess.run([peltrake, rel, mail_rel], env=dict(os.environ, PELTRAKE_DRIVE_C="/", TZ="UTC0"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        stdout = out.stdout.decode("latin-1")
        print(stdout)
        if out.returncode != 0 or out.stderr:
            failures.append(f"status {out.returncode}, stderr {out.stderr!r}")

        # Articles 1 to 8 went to the group (the subgroup's one elsewhere);
        # 4 was cancelled.
        posted = [a for a in ARTICLES if a[0]["Newsgroups"] != f"{GROUP}.sub"]
        if names != [str(n) for n in (1, 2, 3, 5, 6, 7, 8)]:
            failures.append(f"the spool holds {names}")
        gap = f"Copying 4 into 4\n**WARNING**  News does not exist (c:\\{rel.replace('/', chr(92))}\\4) - SKIPPING\n"
        if gap.replace(chr(92), "/") not in stdout.replace(chr(92), "/"):
            failures.append("no warning for the cancelled article 4")
        mail = os.path.join(drive, "MAIL")
        kept = [a for k, a in enumerate(posted) if k != 3]
        for number, (headers, body) in enumerate(kept, start=1):
            path = os.path.join(mail, f"{number}.MSG")
            if not os.path.exists(path):
                failures.append(f"{number}.MSG is missing")
                continue
            with open(path, "rb") as f:
                msg = f.read()
            sender, subject, group, text = expected(headers, body)
            got = (field(msg[0:36]), field(msg[36:72]), field(msg[72:144]), msg[190:])
            want = (sender, b"USENET: " + group, subject, text)
            for what, g, w in zip(("sender", "addressee", "subject", "body"), got, want):
                if g != w:
                    failures.append(f"{number}.MSG {what}: {g!r}, want {w!r}")
            if msg[163:190] != bytes(27):
                failures.append(f"{number}.MSG: bytes 163 to 189 are not zero")
        extra = sorted(set(os.listdir(mail)) - {f"{n}.MSG" for n in range(1, len(kept) + 1)} - {"hi_water.mrk"})
        if extra:
            failures.append(f"unexpected files {extra}")
        with open(os.path.join(mail, "hi_water.mrk"), "rb") as f:
            j = len(kept) + 1
            if f.read() != bytes([j & 15, ((j * 240) % 65536) // 15 & 0xFF]):
                failures.append("mark file bytes")
    except Exception as e:
        failures.append(f"{type(e).__name__}: {e}")
        failures.append(server.logs())
    finally:
        server.shutdown()
        syslog.close()
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    print(f"{'1 failed' if failures else '1 passed'}: a news server's spool end to end")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
