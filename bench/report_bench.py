#!/usr/bin/env python3
"""The cost of rilohost replay's --report on long takes.

Generates takes of one hour at 60 Hz (216,000 packets) and of six minutes
with tracksim, replays each without and with --report (best of --runs),
and prints: the replay's time both ways and what the report adds, the
report's size, the peak memory (resident set, as GNU time reports it) of the
replay both ways, and the time Chromium takes from navigation to the load
event for the report.
Memory should follow the plot resolution, not the take: the two lengths
show it.

Usage: bench/report_bench.py BUILD_DIR [--runs N]
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from command_bench import peak_memory

DEADLINE_SECONDS = 600


def timed(args):
    """Runs a child to its end; returns its wall time in seconds."""
    started = time.monotonic()
    result = subprocess.run([str(a) for a in args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=DEADLINE_SECONDS)
    seconds = time.monotonic() - started
    if result.returncode != 0:
        raise RuntimeError("%s exited with %d:\n%s" % (args[0], result.returncode,
                                                      result.stderr.decode(errors="replace")))
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="a native build folder, e.g. build/linux")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    build = pathlib.Path(options.build)
    tracksim = build / "tools/tracksim/tracksim"
    rilohost = build / "tools/rilohost/rilohost"
    plugin = build / "plugin/libkestrovalin.so"
    checker = pathlib.Path(__file__).resolve().parent.parent / "tests/tools/report/browser_check.py"

    with tempfile.TemporaryDirectory(prefix="kv-report-bench-") as work:
        work = pathlib.Path(work)
        for label, seconds in (("1 hour", 3600), ("6 minutes", 360)):
            take = work / "take.pcap"
            report = work / "take.html"
            subprocess.run([str(tracksim), "--move", "orbit", "--rate", "60", "--duration", str(seconds),
                            "--shake", "2", "--fov", "50:20", "--drop", "0.001", "--corrupt", "0.001",
                            "--short-packets", "0.001", "--nan", "0.001", "--pcap", str(take)],
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=DEADLINE_SECONDS)
            packets = seconds * 60
            plain = [rilohost, "replay", plugin, take, "--plugin-console", os.devnull]
            reported = plain + ["--report", report]
            without = min(timed(plain) for _ in range(options.runs))
            with_report = min(timed(reported) for _ in range(options.runs))
            memory_without = peak_memory(plain)
            memory_with = peak_memory(reported)
            size = report.stat().st_size
            print("%s at 60 Hz (%d packets):" % (label, packets))
            print("  replay %.3f s, with --report %.3f s: the report adds %.1f%%"
                  % (without, with_report, 100.0 * (with_report - without) / without))
            print("  report %.2f MB (%d bytes)" % (size / 1e6, size))
            print("  peak memory %.1f MiB, with --report %.1f MiB"
                  % (memory_without / 1024.0, memory_with / 1024.0))
            summary = work / "summary.txt"
            summary.write_text(subprocess.run([str(a) for a in reported], capture_output=True, text=True,
                                              timeout=DEADLINE_SECONDS, check=True).stderr)
            render = subprocess.run([sys.executable, str(checker), "--report", str(report), "--summary",
                                     str(summary), "--screenshot", str(work / "shot.png"), "--timing"],
                                    capture_output=True, text=True, timeout=DEADLINE_SECONDS)
            loaded = [line for line in render.stdout.splitlines() if line.startswith("loaded in")]
            print("  Chromium: %s%s" % (loaded[0] if loaded else "no timing",
                                        "" if render.returncode == 0 else " (the page check FAILED:\n" + render.stdout + ")"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
