#!/usr/bin/env python3
"""rilohost listen on the loopback against a bare recvmmsg loop (Linux).

Receivers:
  floor                          bench/listen_load floor: recvmmsg, nothing done
  listen                         rilohost listen, plugin console to /dev/null
  listen --csv                   the same with a CSV
  listen --csv --record --report the same with a pcap recording and a report
For each receiver it finds the highest zero-drop rate: bench/listen_load send
paces the worked example packet at each rate of a ladder for --seconds, and
a trial holds when the receiver got every datagram sent and its drop count
(listen's summary, the floor's SO_MEMINFO) is 0. A rate holds when one of
--tries trials holds; the ceiling is the last rate held below the first one
that did not. Then it measures the processor time per datagram with the
queue full, where a receiver runs flat out and no wake-up is spent on a
lone datagram: the receiver is stopped (SIGSTOP), --burst datagrams are
queued, and its processor time (user + system, /proc/PID/schedstat) from
SIGCONT until the socket is empty and the receiver waits again is divided
by them; --rounds of them, best of --tries, each receiver and the floor in
the same run, with the ratio to the floor.

With --before RILOHOST, an earlier rilohost executable is measured in the
same run, interleaved with today's, and shown beside.

Usage: bench/listen_bench.py BUILD_DIR [--before RILOHOST] [--seconds S]
       [--rates R1,R2,...] [--tries N] [--burst N] [--rounds N]
"""
import argparse
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE_SECONDS = 60
LADDER = "50000,75000,100000,125000,150000,175000,200000,250000,300000,350000,400000,500000"


def wait_for(ready, what, seconds=DEADLINE_SECONDS):
    give_up = time.monotonic() + seconds
    while time.monotonic() < give_up:
        value = ready()
        if value:
            return value
        time.sleep(0.005)
    raise RuntimeError("gave up waiting for " + what)


def queued_bytes(port):
    """Bytes waiting in the receive queue of the UDP socket on 127.0.0.1:port."""
    local = "0100007F:%04X" % port
    with open("/proc/net/udp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == local:
                return int(fields[4].split(":")[1], 16)
    return None


def state(pid):
    """The scheduler's state letter of `pid` (R running, S waiting, T stopped)."""
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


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
    def __init__(self, label, make, parse):
        self.label = label
        self.make = make    # work folder -> arguments
        self.parse = parse  # standard error -> (received, dropped)
        self.ceiling = None
        self.sender_limit = ""  # why the ladder stopped below its top, when the sender set the limit
        self.cpu_per_datagram = None  # microseconds


def listen_summary(err):
    received = re.search(r"datagrams: +(\d+) received", err)
    dropped = re.search(r"dropped: +(\d+) by the system", err)
    if not received or not dropped:
        raise RuntimeError("no counts in listen's summary:\n" + err[-2000:])
    return int(received.group(1)), int(dropped.group(1))


def floor_summary(err):
    counts = re.search(r"received (\d+), dropped (\d+)", err)
    if not counts:
        raise RuntimeError("no counts from the floor:\n" + err[-2000:])
    return int(counts.group(1)), int(counts.group(2))


def receivers_of(rilohost, plugin, tag):
    listen = lambda work: [rilohost, "listen", plugin, "--udp", "127.0.0.1:0", "--plugin-console", os.devnull]
    csv = lambda work: listen(work) + ["--csv", work / "take.csv"]
    full = lambda work: csv(work) + ["--record", work / "take.pcap", "--report", work / "take.html"]
    return [Receiver("listen" + tag, listen, listen_summary),
            Receiver("listen --csv" + tag, csv, listen_summary),
            Receiver("listen --csv --record --report" + tag, full, listen_summary)]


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
            self.child = subprocess.Popen([str(a) for a in self.receiver.make(work)], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=err)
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
        """Waits until the socket is empty and the receiver waits for more."""
        wait_for(lambda: queued_bytes(self.port) == 0 and state(self.child.pid) == "S", "the socket to be emptied")

    def __exit__(self, kind, value, trace):
        try:
            if kind is None:
                self.child.send_signal(signal.SIGCONT)
                self.child.send_signal(signal.SIGINT)
                self.child.wait(timeout=DEADLINE_SECONDS)
                self.received, self.dropped = self.receiver.parse(self.err_path.read_text(errors="replace"))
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
    `burst` datagrams."""
    spent = 0
    with Running(receiver) as running:
        for _ in range(rounds):
            running.child.send_signal(signal.SIGSTOP)
            wait_for(lambda: state(running.child.pid) == "T", "the receiver to stop")
            subprocess.run([str(load), "burst", str(running.port), str(burst)], check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, timeout=DEADLINE_SECONDS)
            before = processor_ns(running.child.pid)
            running.child.send_signal(signal.SIGCONT)
            running.drained()
            spent += processor_ns(running.child.pid) - before
    if running.dropped != 0 or running.received != burst * rounds:
        raise RuntimeError("%s dropped %d of %d datagrams: make --burst smaller" %
                           (receiver.label, running.dropped, burst * rounds))
    return spent / 1000.0 / (burst * rounds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="a native build folder, e.g. build/linux")
    parser.add_argument("--before", help="an earlier rilohost executable, measured in the same run")
    parser.add_argument("--seconds", type=float, default=2.0, help="how long each trial sends")
    parser.add_argument("--rates", default=LADDER, help="the ladder of rates, datagrams a second")
    parser.add_argument("--tries", type=int, default=2)
    parser.add_argument("--burst", type=int, default=4000, help="datagrams queued for each round of the cost")
    parser.add_argument("--rounds", type=int, default=25)
    options = parser.parse_args()
    build = pathlib.Path(options.build)
    plugin = build / "plugin/libkestrovalin.so"
    load = build / "bench/listen_load"
    floor = Receiver("floor (bare recvmmsg loop)", lambda work: [load, "floor"], floor_summary)
    now = receivers_of(build / "tools/rilohost/rilohost", plugin, "")
    before = receivers_of(pathlib.Path(options.before), plugin, " (before)") if options.before else []
    # Today's and the earlier build's take turns, so that the machine's load
    # touches both alike.
    receivers = [floor] + [r for pair in zip(now, before or now) for r in (pair if before else pair[:1])]
    rates = [int(r) for r in options.rates.split(",")]

    for receiver in receivers:
        held = None
        try:
            for rate in rates:
                if not any(holds(receiver, load, rate, options.seconds) for _ in range(options.tries)):
                    break
                held = rate
        except SenderTooSlow as limit:
            receiver.sender_limit = str(limit)
        receiver.ceiling = held
    for _ in range(options.tries):
        for receiver in receivers:
            cpu = full_queue_cost(receiver, load, options.burst, options.rounds)
            receiver.cpu_per_datagram = cpu if receiver.cpu_per_datagram is None else min(receiver.cpu_per_datagram, cpu)

    print("loopback, the worked example packet (102 bytes); zero-drop ceiling over the ladder %s (%g s a trial, "
          "a rate holds when one of %d does); processor time per datagram draining %d full queues of %d, best of %d" %
          (options.rates, options.seconds, options.tries, options.rounds, options.burst, options.tries))
    header = "%-42s %18s %14s %10s" % ("receiver", "zero-drop ceiling", "cpu us/dgram", "x floor")
    print(header)
    print("-" * len(header))
    for receiver in receivers:
        ceiling = "%d/s" % receiver.ceiling if receiver.ceiling else "below %d/s" % rates[0]
        if receiver.sender_limit:
            ceiling = "above " + ceiling
        print("%-42s %18s %14.3f %9.2fx" % (receiver.label, ceiling, receiver.cpu_per_datagram,
                                            receiver.cpu_per_datagram / floor.cpu_per_datagram))
    for receiver in receivers:
        if receiver.sender_limit:
            print("%s: the ladder stopped where %s" % (receiver.label, receiver.sender_limit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
