#!/usr/bin/env python3
"""rilohost listen on the loopback against a bare recvmmsg loop (Linux), and
the Windows build's under Wine.

Receivers:
  floor                          bench/listen_load floor: recvmmsg, nothing done
  listen                         rilohost listen, plugin console to /dev/null
  listen --csv                   the same with a CSV
  listen --csv --record --report the same with a pcap recording and a report
  the same three, Wine           with --windows: Rilohost.exe of that build
                                 under Wine, the plugin console to a file
For each receiver it finds the highest zero-drop rate: bench/listen_load send
paces the worked example packet at each rate of a ladder for --seconds, and
a trial holds when the receiver got every datagram sent and its drop count
(listen's summary, the floor's SO_MEMINFO; under Wine, where listen has no
drop count, the socket's in /proc/net/udp) is 0. A rate holds when one of
--tries trials holds; the ceiling is the last rate held below the first one
that did not. Then it measures the processor time per datagram with the
queue full, where a receiver runs flat out and no wake-up is spent on a
lone datagram: the receiver is stopped (SIGSTOP), --burst datagrams are
queued, and its processor time (user + system, /proc/PID/schedstat) from
SIGCONT until the socket is empty and the receiver waits again is divided
by them; --rounds of them, best of --tries, each receiver and the floor in
the same run, with the ratio to the floor. Under Wine the wineserver's
processor time in the same span is added, and shown apart: every socket
call of a Windows program passes through it. The Wine receivers run in a
Wine prefix of their own (--wine-prefix, made on first use), whose
wineserver serves nothing else, kept up by an idle Wine process, so that a
trial pays for starting the program and not for starting Wine.

With --before RILOHOST, an earlier rilohost executable is measured in the
same run, interleaved with today's, and shown beside.

Usage: bench/listen_bench.py BUILD_DIR [--before RILOHOST] [--seconds S]
       [--rates R1,R2,...] [--tries N] [--burst N] [--rounds N]
       [--windows WINDOWS_BUILD_DIR [--wine-rates R1,R2,...] [--wine-prefix DIR]]
"""
import argparse
import contextlib
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time

from command_bench import WINE_ENV, WarmWine, wine64

DEADLINE_SECONDS = 60
LADDER = "50000,75000,100000,125000,150000,175000,200000,250000,300000,350000,400000,500000"
WINE_LADDER = "10000,20000,30000,40000," + LADDER


def wait_for(ready, what, seconds=DEADLINE_SECONDS):
    give_up = time.monotonic() + seconds
    while time.monotonic() < give_up:
        value = ready()
        if value:
            return value
        time.sleep(0.005)
    raise RuntimeError("gave up waiting for " + what)


def socket_counts(port):
    """(bytes waiting in the receive queue, datagrams the system dropped) of
    the UDP socket on 127.0.0.1:port, or None when there is none."""
    local = "0100007F:%04X" % port
    with open("/proc/net/udp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == local:
                return int(fields[4].split(":")[1], 16), int(fields[12])
    return None


def waiting(pid):
    """Whether every thread of `pid` waits (scheduler state S)."""
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] != "S":
                    return False
        except FileNotFoundError:  # a thread that just ended
            pass
    return True


def state(pid):
    """The scheduler's state letter of `pid` (R running, S waiting, T stopped)."""
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def wineserver_of(prefix):
    """The process id of the wineserver of the Wine prefix `prefix`."""
    wanted = ("WINEPREFIX=%s" % prefix).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if not os.path.basename(os.readlink("/proc/%s/exe" % entry)).startswith("wineserver"):
                continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if wanted in environ.read().split(b"\0"):
                    return int(entry)
        except OSError:  # ended meanwhile, or not ours to read
            continue
    raise RuntimeError("no wineserver runs for the Wine prefix " + str(prefix))


def processor_ns(pid):
    """Processor time of every thread of `pid`, in nanoseconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
            total += int(stat.read().split()[0])
    return total


class SenderTooSlow(Exception):
    pass


class Receiver:
    def __init__(self, label, make, parse, rates, wine=None):
        self.label = label
        self.make = make    # work folder -> arguments
        self.parse = parse  # standard error -> (received, dropped, or None when not counted)
        self.rates = rates  # the ladder
        self.wine = wine    # None natively, else the Wine prefix it runs in
        self.ceiling = None
        self.sender_limit = ""  # why the ladder stopped below its top, when the sender set the limit
        self.cpu_per_datagram = None  # microseconds, the wineserver's included
        self.server_per_datagram = None  # microseconds of it in the wineserver


def listen_summary(err):
    received = re.search(r"datagrams: +(\d+) received", err)
    dropped = re.search(r"dropped: +(?:(\d+) by the system|not reported)", err)
    if not received or not dropped:
        raise RuntimeError("no counts in listen's summary:\n" + err[-2000:])
    return int(received.group(1)), int(dropped.group(1)) if dropped.group(1) else None


def floor_summary(err):
    counts = re.search(r"received (\d+), dropped (\d+)", err)
    if not counts:
        raise RuntimeError("no counts from the floor:\n" + err[-2000:])
    return int(counts.group(1)), int(counts.group(2))


def receivers_of(rilohost, plugin, tag, rates, wine=None):
    if wine:
        # NUL costs Wine about a millisecond a write: the console goes to a file.
        listen = lambda work: [wine64(), rilohost, "listen", plugin, "--udp", "127.0.0.1:0", "--plugin-console",
                               work / "console.txt"]
    else:
        listen = lambda work: [rilohost, "listen", plugin, "--udp", "127.0.0.1:0", "--plugin-console", os.devnull]
    csv = lambda work: listen(work) + ["--csv", work / "take.csv"]
    full = lambda work: csv(work) + ["--record", work / "take.pcap", "--report", work / "take.html"]
    return [Receiver("listen" + tag, listen, listen_summary, rates, wine),
            Receiver("listen --csv" + tag, csv, listen_summary, rates, wine),
            Receiver("listen --csv --record --report" + tag, full, listen_summary, rates, wine)]


class Running:
    """`receiver` started in a scratch folder, until the end of the block;
    then stopped with SIGINT, and its counts parsed into received, dropped."""

    def __init__(self, receiver):
        self.receiver = receiver

    def __enter__(self):
        self.work = tempfile.TemporaryDirectory(prefix="kv-listen-bench-")
        work = pathlib.Path(self.work.name)
        self.err_path = work / "receiver.err"
        with open(self.err_path, "w") as err:
            env = dict(WINE_ENV, WINEPREFIX=str(self.receiver.wine)) if self.receiver.wine else None
            self.child = subprocess.Popen([str(a) for a in self.receiver.make(work)], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=err, env=env)
        try:
            def port():
                found = re.search(r"listening on 127\.0\.0\.1:(\d+)", self.err_path.read_text(errors="replace"))
                if self.child.poll() is not None:
                    raise RuntimeError("%s ended: %s" % (self.receiver.label, self.err_path.read_text(errors="replace")))
                return int(found.group(1)) if found else None
            self.port = wait_for(port, self.receiver.label + "'s port")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def drained(self):
        """Waits until the socket is empty and the receiver waits for more;
        notes the system's drop count of the socket."""
        def empty():
            counts = socket_counts(self.port)
            return counts is not None and counts[0] == 0 and waiting(self.child.pid) and counts
        self.system_dropped = wait_for(empty, "the socket to be emptied")[1]

    def __exit__(self, kind, value, trace):
        try:
            if kind is None:
                self.child.send_signal(signal.SIGCONT)
                self.child.send_signal(signal.SIGINT)
                self.child.wait(timeout=DEADLINE_SECONDS)
                self.received, dropped = self.receiver.parse(self.err_path.read_text(errors="replace"))
                self.dropped = self.system_dropped if dropped is None else dropped
        finally:
            if self.child.poll() is None:
                self.child.kill()
                self.child.wait()
            self.work.cleanup()


def send(load, port, rate, seconds):
    """Datagrams sent; raises SenderTooSlow when the sender could not keep the rate."""
    sender = subprocess.run([str(load), "send", str(port), str(rate), str(seconds)], check=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=DEADLINE_SECONDS)
    fields = sender.stdout.split()
    sent, took = int(fields[1]), float(fields[3])
    if took > seconds * 1.05:
        raise SenderTooSlow("the sender reached %.0f/s of %d/s" % (sent / took, rate))
    return sent


def holds(receiver, load, rate, seconds):
    """Whether `receiver` takes every datagram of `rate` a second for `seconds`."""
    with Running(receiver) as running:
        sent = send(load, running.port, rate, seconds)
        running.drained()
    return running.received == sent and running.dropped == 0


def full_queue_cost(receiver, load, burst, rounds):
    """Processor microseconds per datagram, draining `rounds` full queues of
    `burst` datagrams: (in all, of it in the wineserver)."""
    spent = 0
    served = 0
    server = wineserver_of(receiver.wine) if receiver.wine else None
    with Running(receiver) as running:
        for _ in range(rounds):
            running.child.send_signal(signal.SIGSTOP)
            wait_for(lambda: state(running.child.pid) == "T", "the receiver to stop")
            subprocess.run([str(load), "burst", str(running.port), str(burst)], check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, timeout=DEADLINE_SECONDS)
            before = processor_ns(running.child.pid)
            server_before = processor_ns(server) if server else 0
            running.child.send_signal(signal.SIGCONT)
            running.drained()
            spent += processor_ns(running.child.pid) - before
            served += processor_ns(server) - server_before if server else 0
    if running.dropped != 0 or running.received != burst * rounds:
        raise RuntimeError("%s dropped %d of %d datagrams: make --burst smaller" %
                           (receiver.label, running.dropped, burst * rounds))
    datagrams = burst * rounds
    return (spent + served) / 1000.0 / datagrams, served / 1000.0 / datagrams


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="a native build folder, e.g. build/linux")
    parser.add_argument("--before", help="an earlier rilohost executable, measured in the same run")
    parser.add_argument("--seconds", type=float, default=2.0, help="how long each trial sends")
    parser.add_argument("--rates", default=LADDER, help="the ladder of rates, datagrams a second")
    parser.add_argument("--tries", type=int, default=2)
    parser.add_argument("--burst", type=int, default=4000, help="datagrams queued for each round of the cost")
    parser.add_argument("--rounds", type=int, default=25)
    parser.add_argument("--windows", help="a Windows build folder, e.g. build/windows: its Rilohost.exe under Wine")
    parser.add_argument("--wine-rates", default=WINE_LADDER, help="the ladder of rates under Wine")
    parser.add_argument("--wine-prefix", help="the Wine prefix of the Wine receivers (default: "
                                              "listen-bench-wine-prefix in the Windows build folder)")
    options = parser.parse_args()
    build = pathlib.Path(options.build)
    plugin = build / "plugin/libkestrovalin.so"
    load = build / "bench/listen_load"
    rates = [int(r) for r in options.rates.split(",")]
    floor = Receiver("floor (bare recvmmsg loop)", lambda work: [load, "floor"], floor_summary, rates)
    now = receivers_of(build / "tools/rilohost/rilohost", plugin, "", rates)
    before = receivers_of(pathlib.Path(options.before), plugin, " (before)", rates) if options.before else []
    # Today's and the earlier build's take turns, so that the machine's load
    # touches both alike.
    receivers = [floor] + [r for pair in zip(now, before or now) for r in (pair if before else pair[:1])]
    prefix = None
    if options.windows:
        windows = pathlib.Path(options.windows).resolve()
        prefix = pathlib.Path(options.wine_prefix or windows / "listen-bench-wine-prefix").resolve()
        receivers += receivers_of(windows / "tools/rilohost/Rilohost.exe", windows / "plugin/kestrovalin.dll",
                                  ", Wine", [int(r) for r in options.wine_rates.split(",")], prefix)

    with WarmWine(dict(WINE_ENV, WINEPREFIX=str(prefix))) if prefix else contextlib.nullcontext():
        for receiver in receivers:
            held = None
            try:
                for rate in receiver.rates:
                    if not any(holds(receiver, load, rate, options.seconds) for _ in range(options.tries)):
                        break
                    held = rate
            except SenderTooSlow as limit:
                receiver.sender_limit = str(limit)
            receiver.ceiling = held
        for _ in range(options.tries):
            for receiver in receivers:
                cpu, served = full_queue_cost(receiver, load, options.burst, options.rounds)
                if receiver.cpu_per_datagram is None or cpu < receiver.cpu_per_datagram:
                    receiver.cpu_per_datagram, receiver.server_per_datagram = cpu, served

    print("loopback, the worked example packet (102 bytes); zero-drop ceiling over the ladder %s (%g s a trial, "
          "a rate holds when one of %d does); processor time per datagram draining %d full queues of %d, best of %d" %
          (options.rates, options.seconds, options.tries, options.rounds, options.burst, options.tries))
    if prefix:
        print("under Wine: the ladder %s; the processor time includes the wineserver's, shown apart" % options.wine_rates)
    header = "%-42s %18s %14s %10s" % ("receiver", "zero-drop ceiling", "cpu us/dgram", "x floor")
    if prefix:
        header += " %16s" % "of it wineserver"
    print(header)
    print("-" * len(header))
    for receiver in receivers:
        ceiling = "%d/s" % receiver.ceiling if receiver.ceiling else "below %d/s" % receiver.rates[0]
        if receiver.sender_limit:
            ceiling = "above " + ceiling
        line = "%-42s %18s %14.3f %9.2fx" % (receiver.label, ceiling, receiver.cpu_per_datagram,
                                             receiver.cpu_per_datagram / floor.cpu_per_datagram)
        if receiver.wine:
            line += " %16.3f" % receiver.server_per_datagram
        print(line)
    for receiver in receivers:
        if receiver.sender_limit:
            print("%s: the ladder stopped where %s" % (receiver.label, receiver.sender_limit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
