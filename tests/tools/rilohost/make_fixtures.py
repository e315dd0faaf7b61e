#!/usr/bin/env python3
"""Writes the hand-made text captures of tests/data/tools/ for the rilohost
replay tests. Deterministic: running it again reproduces the files byte for
byte. Usage: python3 tests/tools/rilohost/make_fixtures.py
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parents[3]
OUT = ROOT / "tests" / "data" / "tools"


def packet(number, floats=None, payload_length=92, extra=b""):
    """A packet with balanced checksum: version 1.2.3, packet_number and
    timecode `number`, then the 21 float fields (pose, lens, ..., k1, k2)."""
    if floats is None:
        floats = [0.5 + number, -1.2, 3.0 - number / 8, 0.1 * number, -0.2, 0.3,
                  0.5, 0.25, 1.0, 1.5, 2.8, 35.0, 0.01, 1.0, 1.5, 0.5, 0.5, 0.0,
                  0.0, 0.1, -0.05]
    body = (bytes([1, 2, 3, payload_length, 0, 0, 0])
            + bytes([number, 0, 0, 0, number, 0, 0, 0])
            + b"".join(struct.pack("<f", f) for f in floats))
    declared = payload_length + 10
    data = bytearray(bytes([0, 0, 0]) + body)
    data = data[:declared] + bytearray(max(0, declared - len(data)))
    data[2] = (-sum(data[3:declared])) % 256
    return bytes(data) + extra


def hexline(data):
    return " ".join(f"{b:02x}" for b in data)


def write(name, entries):
    lines = []
    for comment, data in entries:
        lines.append("# " + comment)
        if data is not None:
            lines.append(hexline(data))
    (OUT / name).write_text("\n".join(lines) + "\n")


def main():
    bad = bytearray(packet(5))
    bad[40] ^= 0x10
    write("mixed.txt", [
        ("rilohost replay fixture: one case per packet line", None),
        ("packet_number 1", packet(1)),
        ("packet_number 2", packet(2)),
        ("packet_number 2 again: a repeat", packet(2)),
        ("packet_number 4: 3 is missing", packet(4)),
        ("9 bytes: shorter than the static section", packet(6)[:9]),
        ("declares 92 payload bytes, carries 40: shorter than declared", packet(6)[:50]),
        ("packet_number 5 with one bit flipped: bad checksum", bytes(bad)),
        ("packet_number 7: 5 and 6 are missing", packet(7)),
        ("packet_number 6, late: out of order", packet(6)),
        ("packet_number 8 with 4 bytes beyond its declared length", packet(8, extra=b"\xde\xad\xbe\xef")),
        ("packet_number 9 declaring only packet_number and timecode", packet(9, payload_length=8)),
    ])
    write("bad-hex.txt", [
        ("two good packets, then a damaged line", None),
        ("packet_number 1", packet(1)),
        ("packet_number 2", packet(2)),
        ("a byte that is not hex", None),
    ])
    with open(OUT / "bad-hex.txt", "a") as f:
        f.write(hexline(packet(3))[:30] + " zz " + hexline(packet(3))[30:] + "\n")
        f.write(hexline(packet(4)) + "\n")


if __name__ == "__main__":
    main()
