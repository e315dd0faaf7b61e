#!/usr/bin/env python3
"""The tools against their floors, in one table.

Generates a take of one hour and one of ten hours at 60 Hz with tracksim
(the recipe of bench/report_bench.py) and times, best of --runs rounds, each
command once a round, in an order shuffled anew each round (a fixed seed)
so that a change of machine load touches them alike and no command always
follows the same one, each run writing fresh output files (the previous
run's are deleted before it, untimed):
  replay                 against the bare plugin loop over the same packets
                         read into memory (bench/replay_floor)
  replay --csv           against replay
  replay under Wine      against the bare plugin loop under Wine
  replay --csv, Wine     against replay --csv on Linux, both with the
                         plugin's console to a file (elsewhere it goes to
                         /dev/null; under Wine every write to NUL costs
                         about a millisecond)
and prints, per command, its best time on the 1 h take, its floor's best,
their ratio, the median of the ratios of the rounds (each round's time over
its floor's in the same round, which cancels a load that both see), the
goal, met when both ratios are within it, and its peak memory (resident
set) on the 1 h and the 10 h take, which must not grow with the take. The Wine rows need a Windows build folder; while
they are timed, an idle Wine process (cmd waiting on its input) keeps the
wineserver and Wine's service processes running, so that each run pays for
starting a Windows program, not for starting Wine itself (Debian's
wineserver ends with the last Wine process, and starting it again with its
services takes 0.5-2 s). With
--before BUILD_DIR [--before-windows WINDOWS_BUILD_DIR], the same commands
of an earlier build are timed in the same run and shown beside.

Usage: bench/command_bench.py BUILD_DIR [WINDOWS_BUILD_DIR] [--runs N]
       [--before BUILD_DIR] [--before-windows WINDOWS_BUILD_DIR] [--no-10h]
"""
import argparse
import contextlib
import os
import pathlib
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

DEADLINE_SECONDS = 1200
# Passes of the bare loop a floor program times in one round: one, as each
# command is run once a round. Its best of several passes would give the
# floor more draws than the command it is compared with, on a loaded
# machine where a pass now and then runs a third faster than the others.
FLOOR_PASSES = 1
WINE_ENV = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


def wine64():
    for candidate in ("/usr/lib/wine/wine64", "wine64"):
        if os.path.exists(candidate) or candidate == "wine64":
            return candidate
    return "wine64"


def run(args):
    """Runs a child to its end: (wall seconds, processor seconds, stderr)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    result = subprocess.run([str(a) for a in args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=DEADLINE_SECONDS, env=WINE_ENV)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        raise RuntimeError("%s exited with %d:\n%s" % (" ".join(str(a) for a in args), result.returncode,
                                                       result.stderr.decode(errors="replace")[-2000:]))
    processor = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, processor, result.stderr.decode(errors="replace")


def peak_memory(args):
    """Peak resident set in KiB of one run of `args`, as GNU time reports it
    (a child forked from this script would count the script's own pages)."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".rss") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + [str(a) for a in args],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=DEADLINE_SECONDS, env=WINE_ENV)
        return int(out.read().split()[-1])


class WarmWine:
    """An idle Wine process for the lifetime of the block, ended by closing
    its input (killed, by its id, when it does not end)."""

    def __init__(self, env=WINE_ENV):
        self.env = env  # Wine's environment: WINEPREFIX chooses the wineserver

    def __enter__(self):
        self.process = subprocess.Popen([wine64(), "cmd", "/q", "/k"], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        # A program run to its end meanwhile finds Wine up.
        subprocess.run([wine64(), "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=DEADLINE_SECONDS, env=self.env, check=True)
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return False


class Command:
    """A command line over a take: `make(take, csv)` gives its arguments."""

    def __init__(self, label, make, floor=None, floor_label="", memory=True, goal=None):
        self.label = label
        self.make = make
        self.floor = floor  # another Command, or None for a floor program
        self.floor_label = floor_label
        self.memory = memory
        self.goal = goal  # the largest ratio to the floor allowed, or None
        self.walls = []  # wall time of each round, s
        self.cpus = []   # processor time of each round, s
        self.reported = None  # a floor program, which times its own loop
        self.read_cpu = None  # a floor program's processor time reading the capture into memory
        self.memory_kib = {}

    @property
    def wall(self):
        return min(self.walls)

    @property
    def cpu(self):
        return min(self.cpus)

    def median_ratio(self):
        """The median over the rounds of this command's wall time over its
        floor's in the same round."""
        return statistics.median(c / f for c, f in zip(self.walls, self.floor.walls))


def commands_of(build, windows, work, tag):
    build = pathlib.Path(build)
    rilohost = build / "tools/rilohost/rilohost"
    plugin = build / "plugin/libkestrovalin.so"
    floor = build / "bench/replay_floor"
    csv = work / ("%s.csv" % tag)
    out = []
    replay = Command("replay" + tag, lambda take: [rilohost, "replay", plugin, take, "--plugin-console", os.devnull],
                     goal=1.25)
    if floor.exists():
        replay.floor = Command("bare plugin loop", lambda take: [floor, plugin, take, FLOOR_PASSES],
                               memory=False)
        replay.floor.reported = True
        replay.floor_label = "bare plugin loop"
    out.append(replay)
    out.append(Command("replay --csv" + tag, lambda take: replay.make(take) + ["--csv", csv], replay, "replay",
                       goal=2.0))
    if windows:
        # Under Wine the console goes to a file (NUL costs about a millisecond
        # a write): the Linux side of that comparison does the same.
        console = work / ("console-linux%s.txt" % tag)
        linux_csv = Command("replay --csv, file console" + tag,
                            lambda take: [rilohost, "replay", plugin, take, "--plugin-console", console, "--csv", csv],
                            memory=False)
        out.append(linux_csv)
        windows = pathlib.Path(windows)
        host = windows / "tools/rilohost/Rilohost.exe"
        dll = windows / "plugin/kestrovalin.dll"
        wine_floor = windows / "bench/replay_floor/Rilohost.exe"
        wine_replay = Command("replay, Wine" + tag,
                              lambda take: [wine64(), host, "replay", dll, take, "--plugin-console",
                                             work / ("console%s.txt" % tag)],
                              memory=False)
        if wine_floor.exists():
            wine_replay.floor = Command("bare loop, Wine", lambda take: [wine64(), wine_floor, dll, take, FLOOR_PASSES],
                                        memory=False)
            wine_replay.floor.reported = True
            wine_replay.floor_label = "bare loop, Wine"
        out.append(wine_replay)
        out.append(Command("replay --csv, Wine" + tag,
                           lambda take: wine_replay.make(take) + ["--csv", work / ("%s-wine.csv" % tag)],
                           linux_csv, "the same on Linux", memory=False, goal=1.5))
    return out


def remove_outputs(work):
    """Deletes the CSV and plugin console files earlier runs wrote in `work`.
    A run then writes fresh files, as a new take does: on a file system that
    discards freed blocks as it frees them, replacing a 54 MB CSV waits
    40-60 ms for the old file's deletion, which is the file system's cost,
    not the command's."""
    for old in list(work.glob("*.csv")) + list(work.glob("console*.txt")):
        old.unlink()


def time_commands(timed, take, runs, work):
    """Times each command once a round for `runs` rounds on `take`, in an
    order shuffled each round, keeping every round's times; each run's
    outputs are fresh files (removed untimed before it)."""
    order = random.Random(20)
    for _ in range(runs):
        for command in order.sample(timed, len(timed)):
            remove_outputs(work)
            wall, cpu, err = run(command.make(take))
            if command.reported:  # the floor program times its loop itself
                fields = err.split()
                wall, cpu = float(fields[0]), float(fields[1])
                reading = float(fields[3])
                command.read_cpu = reading if command.read_cpu is None else min(command.read_cpu, reading)
            command.walls.append(wall)
            command.cpus.append(cpu)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="a native build folder, e.g. build/linux")
    parser.add_argument("windows", nargs="?", help="a Windows build folder, e.g. build/windows")
    parser.add_argument("--runs", type=int, default=9, help="rounds (default 9)")
    parser.add_argument("--before", help="an earlier native build folder, timed in the same run")
    parser.add_argument("--before-windows", help="an earlier Windows build folder")
    parser.add_argument("--no-10h", action="store_true", help="skip the 10 h take (memory on 1 h only)")
    options = parser.parse_args()
    tracksim = pathlib.Path(options.build) / "tools/tracksim/tracksim"

    with tempfile.TemporaryDirectory(prefix="kv-command-bench-") as work:
        work = pathlib.Path(work)
        takes = {}
        for label, seconds in (("1 h", 3600),) + ((("10 h", 36000),) if not options.no_10h else ()):
            take = work / ("take-%s.pcap" % label.replace(" ", ""))
            subprocess.run([str(tracksim), "--move", "orbit", "--rate", "60", "--duration", str(seconds),
                            "--shake", "2", "--fov", "50:20", "--drop", "0.001", "--corrupt", "0.001",
                            "--short-packets", "0.001", "--nan", "0.001", "--pcap", str(take)],
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=DEADLINE_SECONDS)
            takes[label] = take
        groups = [("", commands_of(options.build, options.windows, work, ""))]
        if options.before:
            before = commands_of(options.before, options.before_windows, work, " (before)")
            # An earlier build without the floor program shares today's floor.
            for now, then in zip(groups[0][1], before):
                if then.floor is None and now.floor is not None and now.floor.reported:
                    then.floor, then.floor_label = now.floor, now.floor_label
            groups.append((" (before)", before))
        timed = []
        for _, commands in groups:
            for command in commands:
                timed.append(command)
                if command.floor is not None and command.floor.reported and command.floor not in timed:
                    timed.append(command.floor)
        hour = takes["1 h"]
        with WarmWine() if options.windows else contextlib.nullcontext():
            time_commands(timed, hour, options.runs, work)
        for _, commands in groups:
            for command in commands:
                if not command.memory:
                    continue
                for label, take in takes.items():
                    command.memory_kib[label] = peak_memory(command.make(take))

        packets = 3600 * 60
        print("1 h take at 60 Hz (%d packets): best of %d rounds, wall and processor (user + system) time; the "
              "median of the rounds' wall ratios; the goal, which the ratio of the best wall times and the median "
              "must both meet; peak resident memory on the 1 h and the 10 h take" % (packets, options.runs))
        row = "%-26s %8s %8s  %-17s %8s %8s %7s %7s %8s %8s %10s %10s"
        header = row % ("command", "wall s", "cpu s", "floor", "wall s", "cpu s", "wall x", "cpu x", "median x",
                        "goal", "mem 1 h", "mem 10 h")
        print(header)
        print("-" * len(header))
        times = lambda c: ("%.3f" % c.wall, "%.3f" % c.cpu) if c is not None else ("-", "-")
        ratio = lambda a, b: "%6.2fx" % (a / b) if b else "      -"
        for _, commands in groups:
            for command in commands:
                floor = command.floor
                memory = ["%6.1f MiB" % (command.memory_kib[l] / 1024.0) if l in command.memory_kib else "-"
                          for l in ("1 h", "10 h")]
                if floor is None:
                    ratios = ("-", "-", "-", "-")
                else:
                    goal = "-"
                    if command.goal is not None:
                        met = max(command.wall / floor.wall, command.median_ratio()) <= command.goal
                        goal = "%s %.2f" % ("met" if met else "MISSED", command.goal)
                    ratios = (ratio(command.wall, floor.wall), ratio(command.cpu, floor.cpu),
                              "%6.2fx" % command.median_ratio(), goal)
                print(row % ((command.label,) + times(command) + (command.floor_label or "-",) + times(floor) +
                             ratios + tuple(memory)))
        for _, commands in groups:
            replay = commands[0]
            if replay.floor is not None and replay.floor.read_cpu is not None:
                floor_cpu = replay.floor.cpu + replay.floor.read_cpu
                print("%s: processor time %.3f s against reading the capture into memory and the bare loop "
                      "(%.3f + %.3f s): %.2fx" % (replay.label, replay.cpu, replay.floor.read_cpu, replay.floor.cpu,
                                                  replay.cpu / floor_cpu))
        print("Under Wine the processor time is the Wine process's own (not the wineserver's); its floor's is wall time.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
