#!/usr/bin/env python3
"""Writes the golden packets of tests/data/packets/{accept,reject}/ with the
exact console text expected from VerifyChecksum beside each (<name>.stdout,
<name>.stderr), and copies every packet into the reader fuzz seed corpus
fuzz/corpus/reader/. Deterministic: running it again reproduces the files
byte for byte. Usage: python3 tests/packet/make_golden_packets.py
"""
import pathlib
import random
import struct

ROOT = pathlib.Path(__file__).resolve().parents[2]
GOLDEN = ROOT / "tests" / "data" / "packets"
CORPUS = ROOT / "fuzz" / "corpus" / "reader"

WORKED_FLOATS = [0.5, -1.2, 3.0, 0.1, -0.2, 0.3, 0.5, 0.25, 1.0, 1.5, 2.8, 35.0,
                 0.01, 1.0, 1.5, 0.5, 0.5, 0.0, 0.0, 0.1, -0.05]
WORKED = (bytes([0x00, 0x00, 0x32, 0x01, 0x02, 0x03, 0x5C, 0x00, 0x00, 0x00])
          + bytes([0x2A, 0, 0, 0, 0x07, 0, 0, 0])
          + b"".join(struct.pack("<f", f) for f in WORKED_FLOATS))
assert len(WORKED) == 102


def with_byte(data, offset, value):
    out = bytearray(data)
    out[offset] = value
    return bytes(out)


def balanced(payload_length, seed):
    """Packet of exactly its declared length, random bytes, byte 2 set so
    that bytes 2 .. declared-1 sum to 0 modulo 256."""
    rng = random.Random(seed)
    declared = payload_length + 10
    out = bytearray(rng.randrange(256) for _ in range(declared))
    out[6] = payload_length
    out[2] = 0
    out[2] = (-sum(out[2:declared])) % 256
    return bytes(out)


def sum_packet(total):
    """10-byte packet, payload_length 0, whose bytes 2..9 sum to `total`."""
    return with_byte(bytes(10), 2, total)


GARBAGE = bytes(random.Random(7).randrange(256) for _ in range(16))

ACCEPT = {
    "empty-payload-all-zero": bytes(10),
    "full-worked-example": WORKED,
    "full-worked-example-trailing-garbage": WORKED + GARBAGE,
    "full-worked-example-bytes-0-1-ignored": with_byte(with_byte(WORKED, 0, 0xFF), 1, 0x7E),
    "payload-3-partial-field": balanced(3, 3),
    "payload-91-k2-absent": balanced(91, 91),
    "payload-255-declared-265": balanced(255, 255),
    # payload_length 0 with four more bytes behind the static section that
    # would unbalance the sum if they were counted.
    "payload-0-len-14-trailing-not-summed": bytes([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0]),
}

REJECT = {
    "length-0": b"",
    "length-5-shorter-than-static": bytes(5),
    "length-9-shorter-than-static": bytes([0, 0, 0, 0, 0, 0, 0xFF, 0, 0]),
    "short-declared-11-len-10": with_byte(bytes(10), 6, 1),
    "short-declared-102-len-101": WORKED[:101],
    "short-declared-265-len-264": balanced(255, 255)[:264],
    "full-worked-example-byte2-0x33-sum-1": with_byte(WORKED, 2, 0x33),
    "sum-127": sum_packet(127),
    "sum-128-shown-as-minus-128": sum_packet(128),
    "sum-255-shown-as-minus-1": sum_packet(255),
}


def console(data):
    length = len(data)
    out = f"Kest Plugin: verifying checksum \nKest Plugin: packet length = {length}\n"
    if length < 10:
        return out, "Kest Plugin: packet size is less than size of the static section \n"
    declared = data[6] + 10
    if length < declared:
        return out, f"Kest Plugin: packet size {length} is less than {declared}\n"
    total = sum(data[2:declared]) % 256
    if total != 0:
        signed = total - 256 if total >= 128 else total
        return out, f"Kest Plugin: checksum is incorrect, {signed} != 0\n"
    return out, ""


def write(folder, name, data, must_accept):
    stdout, stderr = console(data)
    assert (stderr == "") == must_accept, name
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}.bin").write_bytes(data)
    (folder / f"{name}.stdout").write_bytes(stdout.encode("ascii"))
    (folder / f"{name}.stderr").write_bytes(stderr.encode("ascii"))
    CORPUS.mkdir(parents=True, exist_ok=True)
    (CORPUS / f"{name}.bin").write_bytes(data)


for name, data in ACCEPT.items():
    write(GOLDEN / "accept", name, data, True)
for name, data in REJECT.items():
    write(GOLDEN / "reject", name, data, False)
