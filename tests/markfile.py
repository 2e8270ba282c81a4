"""The bytes of a message area's mark file, hi_water.mrk, for the tests
written in Python (testutil::MarkBytes is the same rule for the C++ ones)."""


def mark_bytes(j):
    """hi_water.mrk for next message number j: j AND 15, then
    ((j * 240) mod 65536) / 15, each kept to 8 bits, a byte 10 as CR LF."""
    low = j & 0xFFFF
    out = b""
    for v in (low & 15, ((low * 240) % 65536) // 15 & 0xFF):
        out += b"\r\n" if v == 10 else bytes([v])
    return out
