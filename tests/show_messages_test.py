#!/usr/bin/env python3
"""show_messages_test.py SCRIPT: the message viewer decodes a message area,
and says in one line, without a traceback and with status 1, what it cannot
read."""
import os
import subprocess
import sys
import tempfile


def run(script, area):
    p = subprocess.run([sys.executable, script, area], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def main():
    script = sys.argv[1]
    failed = 0
    with tempfile.TemporaryDirectory() as drive:
        area = os.path.join(drive, "MAIL")
        os.mkdir(area)
        head = b"joe@x.com".ljust(36, b"\0") + b"USENET: comp.lang.c".ljust(36, b"\0")
        head += b"Hello".ljust(72, b"\0") + b"22 Dec 26  10:00:00".ljust(46, b"\0")
        with open(os.path.join(area, "1.MSG"), "wb") as f:
            f.write(head + b"line one\r\n\x01hidden\r\n")
        with open(os.path.join(area, "hi_water.mrk"), "wb") as f:
            f.write(b"\x02\x20")
        unreadable = os.path.join(drive, "DIRMSG")
        os.mkdir(unreadable)
        os.mkdir(os.path.join(unreadable, "2.MSG"))
        with open(os.path.join(drive, "file"), "wb") as f:
            f.write(b"x")
        # name, area, status, lines that stdout holds, stderr's one line (start)
        cases = [
            ("a message and the mark file", area, 0,
             ["=== 1.MSG  (209 bytes)", "    from:    joe@x.com", "    to:      USENET: comp.lang.c",
              "    subject: Hello", "    date:    22 Dec 26  10:00:00", "    | line one", "    | ^Ahidden",
              "=== hi_water.mrk: 02 20"], ""),
            ("a missing area", os.path.join(drive, "none"), 1, [],
             "show-messages.py: cannot read the message area " + os.path.join(drive, "none") + ": "),
            ("a file as the area", os.path.join(drive, "file"), 1, [],
             "show-messages.py: cannot read the message area " + os.path.join(drive, "file") + ": "),
            ("a message that cannot be read", unreadable, 1, [],
             "show-messages.py: cannot read " + os.path.join(unreadable, "2.MSG") + ": "),
        ]
        for name, where, status, lines, err in cases:
            got_status, out, got_err = run(script, where)
            problems = []
            if got_status != status:
                problems.append(f"status {got_status}, want {status}")
            for line in lines:
                if line not in out.splitlines():
                    problems.append(f"no line {line!r} in {out!r}")
            if err:
                if len(got_err.splitlines()) != 1 or not got_err.startswith(err):
                    problems.append(f"stderr {got_err!r}, want one line starting {err!r}")
            elif got_err:
                problems.append(f"stderr {got_err!r}, want none")
            print(("FAIL " if problems else "ok   ") + name)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
