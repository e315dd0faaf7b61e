#!/usr/bin/env python3
"""Replays a take with --report and checks the report in headless Chromium.

    report_browser_test.py --list
    report_browser_test.py --take NAME --rilohost EXE --tracksim EXE --plugin LIB --samples DIR --out DIR

--list prints the takes' names, one a line: the build registers a test for
each, so that they run in parallel. The takes: the bundled sample with its
truth, and the same from an IPv6 sender; a tracksim take that pans through
pan 180 (where the plugin switches to the equivalent triple) with short
packets, NaN lens values and damaged packets; an orbit through ±180, whose
angle plots must be continuous with the switches marked; and a static camera
with noise at the level of float rounding (its roll flips between 180 and
-180), whose plots must be flat and its path a point. The report must pass
browser_check.py: every part present, the summary table equal to the run's
terminal summary, every plot drawn with points, no console error, no request
outside the file, and the warnings' counts equal to what tracksim's faults
log injected. A PNG screenshot of the report is left in --out.

Every child process runs under a deadline and is stopped when it passes.
Exit status 0 when every check passes, 1 otherwise.
"""
import argparse
import csv
import pathlib
import struct
import subprocess
import sys

DEADLINE_SECONDS = 90


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], timeout=DEADLINE_SECONDS, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, **kwargs)


def replay(options, name, capture, truth):
    """Replays `capture` with --report and --truth; returns (report, summary file) or raises."""
    out = pathlib.Path(options.out)
    report = out / (name + ".html")
    summary = out / (name + ".summary.txt")
    result = run([options.rilohost, "replay", options.plugin, capture, "--truth", truth, "--report", report,
                  "--plugin-console", out / (name + ".console.txt")])
    summary.write_text(result.stderr)
    if result.returncode != 0:
        raise RuntimeError("rilohost replay of %s exited with %d:\n%s" % (capture, result.returncode, result.stderr))
    return report, summary


def browser_check(options, name, report, summary, expectations, extra=()):
    args = [sys.executable, pathlib.Path(__file__).with_name("browser_check.py"), "--report", report, "--summary",
            summary, "--screenshot", pathlib.Path(options.out) / (name + ".png"), "--truth"] + list(extra)
    for expectation in expectations:
        args += ["--expect", expectation]
    result = run(args)
    sys.stdout.write(result.stdout + result.stderr)
    return result.returncode == 0


def ipv6_copy(source, target):
    """Writes the pcap `source` (Ethernet, IPv4, UDP) to `target` with each
    datagram carried over IPv6 from [2001:db8::7] to [2001:db8::1] instead."""
    data = pathlib.Path(source).read_bytes()
    out = bytearray(data[:24])
    src, dst = bytes.fromhex("20010db8000000000000000000000007"), bytes.fromhex("20010db8000000000000000000000001")
    at = 24
    while at + 16 <= len(data):
        seconds, micros, captured, _ = struct.unpack_from("<IIII", data, at)
        frame = data[at + 16:at + 16 + captured]
        at += 16 + captured
        ip = frame[14:]
        udp = ip[(ip[0] & 15) * 4:]
        ports, payload = udp[:4], udp[8:]
        length = 8 + len(payload)
        pseudo = src + dst + struct.pack(">IxxxB", length, 17) + ports + struct.pack(">HH", length, 0) + payload
        if len(pseudo) % 2:
            pseudo += b"\0"
        total = sum(struct.unpack(">%dH" % (len(pseudo) // 2), pseudo))
        while total > 0xffff:
            total = (total & 0xffff) + (total >> 16)
        checksum = (~total & 0xffff) or 0xffff
        ipv6 = struct.pack(">IHBB", 6 << 28, length, 17, 64) + src + dst
        packet = frame[:12] + b"\x86\xdd" + ipv6 + ports + struct.pack(">HH", length, checksum) + payload
        out += struct.pack("<IIII", seconds, micros, len(packet), len(packet)) + packet
    pathlib.Path(target).write_bytes(out)


def injected(faults_log):
    """Counts per fault kind in a tracksim --faults-log file."""
    counts = {}
    with open(faults_log, newline="") as f:
        for row in csv.DictReader(f):
            counts[row["kind"]] = counts.get(row["kind"], 0) + 1
    return counts


def sample(options, out):
    samples = pathlib.Path(options.samples)
    report, summary = replay(options, "sample-report", samples / "studio-move.pcap", samples / "studio-move.truth.csv")
    sample_faults = injected(samples / "studio-move.faults.csv")
    return browser_check(options, "sample-report", report, summary, [
        "warn-rejected=%d" % (sample_faults.get("corrupt", 0) + sample_faults.get("truncate", 0)),
        "warn-angle-jumps=0", "warn-short-packets=0", "warn-non-finite=0",
        "truth-missed=0", "truth-unexpected=0", "truth-other=0"])


def ipv6_sample(options, out):
    """The sample again from an IPv6 sender: its address is one cell of the
    summary table, as the terminal summary shows it."""
    samples = pathlib.Path(options.samples)
    sample_faults = injected(samples / "studio-move.faults.csv")
    ipv6_take = out / "ipv6-sample.pcap"
    ipv6_copy(samples / "studio-move.pcap", ipv6_take)
    report, summary = replay(options, "ipv6-sample-report", ipv6_take, samples / "studio-move.truth.csv")
    passed = True
    if "  [2001:db8::7]:6300 " not in summary.read_text():
        print("FAIL: the IPv6 sender is not in the terminal summary:\n" + summary.read_text())
        passed = False
    return browser_check(options, "ipv6-sample-report", report, summary, [
        "warn-rejected=%d" % (sample_faults.get("corrupt", 0) + sample_faults.get("truncate", 0)),
        "truth-missed=0", "truth-unexpected=0", "truth-other=0"]) and passed


def faulty_take(options, out):
    """A pan through pan 180, passing it twice per period: the plugin switches
    between (pan, 0, 180) and (pan + 180, 180, 0) there, the orientation
    unchanged, so the plots show switches and no jump."""
    take = out / "faulty-take.pcap"
    truth = out / "faulty-take.truth.csv"
    faults_log = out / "faulty-take.faults.csv"
    generated = run([options.tracksim, "--move", "pan", "--pan", "180", "--tilt", "0", "--roll", "180",
                     "--pan-range", "10", "--period", "2", "--duration", "6", "--rate", "50",
                     "--short-packets", "0.05", "--nan", "0.05", "--corrupt", "0.02", "--truncate", "0.02",
                     "--seed", "3", "--pcap", take, "--truth", truth, "--faults-log", faults_log])
    if generated.returncode != 0:
        print("tracksim exited with %d:\n%s" % (generated.returncode, generated.stderr))
        return False
    faults = injected(faults_log)
    passed = True
    for kind in ("short", "nan", "corrupt", "truncate"):
        if faults.get(kind, 0) == 0:
            print("FAIL: the take has no %s fault to show" % kind)
            passed = False
    report, summary = replay(options, "faulty-take-report", take, truth)
    return browser_check(options, "faulty-take-report", report, summary, [
        "warn-angle-jumps=0", "warn-angle-switches>1",
        "warn-short-packets=%d" % faults.get("short", 0),
        "warn-non-finite=%d" % faults.get("nan", 0),
        "warn-rejected=%d" % (faults.get("corrupt", 0) + faults.get("truncate", 0)),
        "truth-missed=0", "truth-unexpected=0", "truth-other=0"]) and passed


def orbit(options, out):
    """Two turns of an orbit: pan passes 0 and ±180 four times."""
    return generated_take(options, "orbit", ["--move", "orbit", "--period", "4", "--duration", "8"], [
        "warn-angle-jumps=0", "warn-angle-switches>3"],
        ["--continuous", "plot-pan,plot-tilt,plot-roll"])


def static(options, out):
    """A static camera with a wobble of 1e-4 cm and 1e-5°, the size of float
    rounding: published pan -170, tilt -175, roll 180 or -180."""
    return generated_take(options, "static", ["--move", "static", "--pan", "10", "--tilt", "-5", "--shake",
                                              "0.0001", "--duration", "4"],
                          ["warn-angle-jumps=0", "warn-angle-switches=0"],
                          ["--flat", "plot-posx,plot-posy,plot-posz,plot-top-view,plot-side-view,plot-pan,"
                                     "plot-tilt,plot-roll,plot-inter-arrival"])


# The takes, each checked on its own (a test each, run in parallel).
TAKES = {"sample": sample, "ipv6_sample": ipv6_sample, "faulty_take": faulty_take, "orbit": orbit,
         "static": static}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true", help="print the takes' names, one a line, and exit")
    parser.add_argument("--take", choices=list(TAKES), help="the take to check")
    parser.add_argument("--rilohost")
    parser.add_argument("--tracksim")
    parser.add_argument("--plugin")
    parser.add_argument("--samples", help="the samples folder")
    parser.add_argument("--out", help="folder for the reports and screenshots")
    options = parser.parse_args()
    if options.list:
        print("\n".join(TAKES))
        return 0
    missing = [name for name in ("take", "rilohost", "tracksim", "plugin", "samples", "out")
               if getattr(options, name) is None]
    if missing:
        parser.error("missing: " + ", ".join("--" + name for name in missing))
    out = pathlib.Path(options.out)
    out.mkdir(parents=True, exist_ok=True)
    return 0 if TAKES[options.take](options, out) else 1


def generated_take(options, name, move, expectations, checks):
    """A tracksim take at 50 Hz replayed with its truth and checked in Chromium."""
    out = pathlib.Path(options.out)
    take, truth = out / (name + ".pcap"), out / (name + ".truth.csv")
    generated = run([options.tracksim] + move + ["--rate", "50", "--pcap", take, "--truth", truth])
    if generated.returncode != 0:
        print("tracksim exited with %d:\n%s" % (generated.returncode, generated.stderr))
        return False
    report, summary = replay(options, name + "-report", take, truth)
    return browser_check(options, name + "-report", report, summary,
                         expectations + ["truth-missed=0", "truth-unexpected=0", "truth-other=0"], checks)


if __name__ == "__main__":
    sys.exit(main())
