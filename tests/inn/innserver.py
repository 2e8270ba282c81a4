"""A private INN server for tests: its own inn.conf, spool, history and run
directory under a directory of the test's, on 127.0.0.1 and a free port,
tradspool storage. innd runs as the news user, so this needs root and
Debian's inn2.

    reason = innserver.unavailable()      # None, or why it cannot run here
    server = innserver.Server(root)       # root: an empty directory
    server.start()                        # configure and start innd
    mid = server.post(headers, body)      # POST through nnrpd; the Message-ID
    server.ctlinnd("cancel", mid)
    server.shutdown()                     # always; leaves nothing running
    server.group_dir("alt.test")          # the group's spool directory
"""
import os
import pwd
import signal
import socket
import subprocess
import sys
import threading
import time

INN_BIN = "/usr/lib/news/bin"
# The groups a server carries unless told otherwise.
GROUPS = ("peltrake.test", "peltrake.test.sub", "peltrake.other")


def unavailable():
    """Why a private server cannot run here, or None when it can."""
    if os.geteuid() != 0:
        return "needs root to run innd as the news user"
    if not os.path.exists(f"{INN_BIN}/innd"):
        return "INN (Debian's inn2) is not installed; scripts/setup-inn.sh installs it"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


class Syslog:
    """innd reports only through syslog: where the machine has no syslog
    daemon, the messages are caught here, to be shown when a test fails."""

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
        sock = self.sock  # close() may set self.sock to None meanwhile
        while True:
            try:
                self.lines.append(sock.recv(8192).decode("latin-1"))
            except OSError:
                return

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None
            os.unlink("/dev/log")


def field(data):
    """A NUL-ended field of a stored message's header, without its NUL."""
    return data.split(b"\0", 1)[0]


def skip(reason):
    """Ends a news-server test that cannot run here: skipped (status 77),
    or failed where PELTRAKE_REQUIRE_INN=1 asks that it run."""
    if os.environ.get("PELTRAKE_REQUIRE_INN") == "1":
        print(f"FAILED: cannot run: {reason}")
        sys.exit(1)
    print(f"SKIPPED: {reason}")
    sys.exit(77)


def article(k, groups, body):
    """The headers and body of test article k, posted to groups."""
    headers = {"From": f"poster{k}@example.org (Poster {k})", "Newsgroups": groups, "Subject": f"Article {k}"}
    return headers, body


def program_argument(doc):
    """The program a news-server test is given as its one argument, made
    absolute; without one, doc and status 2; skips when INN cannot run."""
    if len(sys.argv) != 2:
        print(doc)
        sys.exit(2)
    reason = unavailable()
    if reason is not None:
        skip(reason)
    return os.path.abspath(sys.argv[1])


class NntpError(Exception):
    pass


class Server:
    """A private innd under root (an empty directory the caller owns and
    removes). wireformat: the inn.conf setting (articles stored with CR LF
    and dot-stuffed, as on the wire, when true)."""

    def __init__(self, root, wireformat=False, groups=GROUPS):
        self.root = root
        self.wireformat = wireformat
        self.groups = groups
        self.syslog = None
        self.port = free_port()
        self.proc = None
        self.log = None
        self.conf = os.path.join(root, "etc", "inn.conf")
        self.env = dict(os.environ, INNCONF=self.conf)
        news = pwd.getpwnam("news")
        self.uid, self.gid = news.pw_uid, news.pw_gid

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def group_dir(self, group):
        """The spool directory of a group (tradspool: one level a name part)."""
        return self.path("spool", "articles", *group.split("."))

    def configure(self):
        """Writes the server's configuration and empty databases."""
        for d in ("etc", "db", "run", "spool", "spool/articles", "spool/overview", "spool/outgoing",
                  "spool/incoming", "spool/archive", "tmp", "log", "http"):
            os.makedirs(self.path(d), exist_ok=True)
        r = self.root
        # nnrpdloadlimit 0: readers are served whatever the machine's load
        # (the default refuses them above a load average of 16).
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
wireformat:      {"true" if self.wireformat else "false"}
enableoverview:  true
ovmethod:        tradindexed
hismethod:       hisv6
nnrpdcheckart:   false
nnrpdloadlimit:  0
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
        active = "".join(f"{g} 0000000000 0000000001 y\n" for g in self.groups)
        write(self.path("db", "active"),
              active + "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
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
        """Runs argv as the news user with this server's INNCONF; raises on failure."""
        return subprocess.run(argv, env=self.env, check=True, user=self.uid, group=self.gid,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)

    def start(self):
        """Configures the server and starts innd; returns once it answers on
        its port. Raises RuntimeError, with the logs, when it does not."""
        self.syslog = Syslog()
        self.configure()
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

    def post(self, headers, body):
        """Posts one article through nnrpd (NNTP MODE READER, POST) and
        returns its Message-ID. headers: name to value in order (a value may
        hold "\\n\\t" to fold); Message-ID is added when missing. body: lines
        without line ends. Raises NntpError on a refusal."""
        headers = dict(headers)
        headers.setdefault("Message-ID", f"<peltrake-{os.getpid()}-{time.time_ns()}@example.invalid>")
        lines = [f"{name}: {value}" for name, value in headers.items()]
        text = "\r\n".join(lines).replace("\n\t", "\r\n\t") + "\r\n\r\n"
        # Dot-stuffing: a line that begins with "." gets one more.
        text += "".join(("." + line if line.startswith(".") else line) + "\r\n" for line in body)
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            f = s.makefile("rb")

            def reply(*ok):
                line = f.readline().decode("utf-8", "replace").rstrip("\r\n")
                if not line.startswith(ok):
                    raise NntpError(f"server said {line!r}, wanted {'/'.join(ok)}")
                return line

            def send(data):
                s.sendall(data.encode("utf-8"))

            reply("200", "201")
            send("MODE READER\r\n")
            reply("200", "201")
            send("POST\r\n")
            reply("340")
            send(text + ".\r\n")
            reply("240")
            send("QUIT\r\n")
            reply("205")
        return headers["Message-ID"]

    def logs(self):
        """The tails of the server's logs and caught syslog lines, as text."""
        out = []
        for name in sorted(os.listdir(self.path("log"))):
            p = self.path("log", name)
            if os.path.isfile(p):
                with open(p, errors="replace") as f:
                    out.append(f"--- {name}\n{f.read()[-3000:]}")
        if self.syslog is not None:
            out.append("--- syslog\n" + "\n".join(self.syslog.lines[-60:]))
        return "\n".join(out)

    def ctlinnd(self, *args):
        """Runs ctlinnd on the server (as "cancel", MESSAGE-ID); its output."""
        return self.as_news([f"{INN_BIN}/ctlinnd", "-t", "30"] + list(args)).stdout

    def shutdown(self):
        """Stops innd (ctlinnd shutdown, then SIGKILL) and whatever it
        started; safe to call more than once, also when start failed."""
        try:
            if self.proc is not None and self.proc.poll() is None:
                try:
                    self.ctlinnd("shutdown", "peltrake test done")
                    self.proc.wait(timeout=30)
                except Exception:
                    pass
                finally:
                    if self.proc.poll() is None:
                        self.proc.send_signal(signal.SIGKILL)
                        self.proc.wait()
            self.kill_strays()
        finally:
            if self.log is not None:
                self.log.close()
                self.log = None
            if self.syslog is not None:
                self.syslog.close()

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
