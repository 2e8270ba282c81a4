#!/usr/bin/env python3
"""Prints what a message area holds, one stored message after another.

Usage: show-messages.py AREA

For each N.MSG in number order: its number, sender, addressee, subject,
date and size, decoded from the 190-byte stored-message header, then the
body with CR LF shown as line ends; last, the bytes of hi_water.mrk.
"""
import os
import re
import sys


def decode(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")


def text(field):
    return decode(field.split(b"\0", 1)[0])


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2])
        return 1
    area = sys.argv[1]
    try:
        listed = os.listdir(area)
    except OSError as e:
        print(f"show-messages.py: cannot read the message area {area}: {e.strerror}", file=sys.stderr)
        return 1
    names = [n for n in listed if re.fullmatch(r"\d+\.msg", n, re.I)]
    status = 0
    for name in sorted(names, key=lambda n: int(n.split(".")[0])):
        try:
            with open(os.path.join(area, name), "rb") as f:
                data = f.read()
        except OSError as e:
            print(f"show-messages.py: cannot read {os.path.join(area, name)}: {e.strerror}", file=sys.stderr)
            status = 1
            continue
        head, body = data[:190], data[190:]
        print(f"=== {name}  ({len(data)} bytes)")
        print(f"    from:    {text(head[0:36])}")
        print(f"    to:      {text(head[36:72])}")
        print(f"    subject: {text(head[72:144])}")
        print(f"    date:    {text(head[144:164])}")
        for line in decode(body).split("\r\n"):
            print("    | " + line.replace("\x01", "^A"))
    mark = os.path.join(area, "hi_water.mrk")
    if os.path.exists(mark):
        try:
            with open(mark, "rb") as f:
                print("=== hi_water.mrk: " + " ".join(f"{b:02X}" for b in f.read()))
        except OSError as e:
            print(f"show-messages.py: cannot read {mark}: {e.strerror}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
