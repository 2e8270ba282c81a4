#!/usr/bin/env python3
"""A real news server's spool, end to end.

Usage: inn_spool_test.py PELTRAKE

Starts a private innd (its own inn.conf, spool, history and run directory
under a temporary directory, on 127.0.0.1 and a free port, tradspool with
wireformat: false; see innserver.py), posts a varied set of articles
through NNTP, cancels
one, shuts the server down, runs peltrake on the group's spool directory and
checks every message against what was posted.

Exits 77 (skipped) with the reason when it cannot run here: not root, or
INN not installed. With PELTRAKE_REQUIRE_INN=1 in the environment it fails
instead.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import innserver

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from markfile import mark_bytes  # noqa: E402

GROUP = "peltrake.test"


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
    return [server.post(headers, body) for headers, body in ARTICLES]


def expected(headers, body):
    sender = headers["From"].split()[0]
    subject = headers["Subject"].split("\n")[0]
    group = headers["Newsgroups"].split()[0][:27]
    text = b"".join(line.encode("utf-8") + b"\r\n" for line in body)
    text = text.replace(b"\r\nSEEN-BY:", b"\r\nSEEN+BY:").replace(b"\r\n\x01", b"\r\n@")
    return sender.encode(), subject.encode("utf-8")[:71], group.encode(), text


def main():
    peltrake = innserver.program_argument(__doc__)

    root = tempfile.mkdtemp(prefix="peltrake-inn-")
    os.chmod(root, 0o755)
    server = innserver.Server(os.path.join(root, "news"))
    os.mkdir(server.root)
    failures = []
    try:
        server.start()
        ids = post_all(server)
        server.ctlinnd("cancel", ids[3])
        server.shutdown()

        group_dir = server.group_dir(GROUP)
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
        # The one warning, for the cancelled article 4, has its reason beside
        # it on standard error.
        reason = f"peltrake: {group_dir}/4: No such file or directory\n".encode()
        if out.returncode != 0 or out.stderr != reason:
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
            got = (innserver.field(msg[0:36]), innserver.field(msg[36:72]), innserver.field(msg[72:144]),
                   msg[190:])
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
            if f.read() != mark_bytes(j):
                failures.append("mark file bytes")
    except Exception as e:
        failures.append(f"{type(e).__name__}: {e}")
        failures.append(server.logs())
    finally:
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    print(f"{'1 failed' if failures else '1 passed'}: a news server's spool end to end")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
