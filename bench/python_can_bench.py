#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Frames per second through python-can on the interface telmira.

1. Two buses of one process, a frame sent on one and received on the other
   in turn: ours on the process's virtual bus (CAN1: to CAN2:) against
   python-can's own interface "virtual". The two alternate in rounds of
   ROUND_FRAMES; the figure is the median of the rounds' ratios, against
   its goal. Then the same on two processors beside two busy loops, as on a
   loaded machine, and with the receiver's wait descriptor in use, as once
   a read has waited or a notifier polls it: the driver then keeps the
   descriptor in step with the queue, two system calls a frame here.
2. Two processes on a shared bus: bursts of BURST frames, each answered by
   the reader once it has them all, so none is lost; the median of the
   rounds' frames per second.

Usage: python_can_bench.py [ROUNDS]   (the build's libraries on the
loader's path and the backend on PYTHONPATH, as scripts/bench sets them)
"""

import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile
import time

import can

ROUND_FRAMES = 20000
BURST = 256
BURSTS = 80
ANSWER_ID = 0x7FF
DEADLINE_S = 60
RATIO_GOAL = 1.5
UNBOUNDED_GOAL = 1e9  # a goal with no upper bound, as ratio_report.h has it
LOADED_PROCESSORS = 2


def round_trips(sender, receiver, count):
    """Frames per second of count sends each followed by its receive."""
    message = can.Message(arbitration_id=0x123, is_extended_id=False,
                          data=b"\x01\x02\x03\x04\x05\x06\x07\x08")
    started = time.perf_counter()
    for _ in range(count):
        sender.send(message)
        if receiver.recv(timeout=DEADLINE_S) is None:
            raise RuntimeError("a frame was lost")
    return count / (time.perf_counter() - started)


def one_process(rounds, watched=False):
    ours = [can.Bus(interface="telmira", channel=channel)
            for channel in ("CAN1:", "CAN2:")]
    if watched:
        ours[1].fileno()
    theirs = [can.Bus(interface="virtual", channel="bench")
              for _ in range(2)]
    figures = {"telmira": [], "virtual": []}
    try:
        for _ in range(rounds):
            figures["telmira"].append(round_trips(*ours, ROUND_FRAMES))
            figures["virtual"].append(round_trips(*theirs, ROUND_FRAMES))
    finally:
        for bus in ours + theirs:
            bus.shutdown()
    ratios = [a / b for a, b in zip(figures["telmira"], figures["virtual"])]
    return {name: statistics.median(values)
            for name, values in figures.items()}, ratios


def loaded(rounds):
    """one_process on two processors that two busy loops share with it."""
    everywhere = os.sched_getaffinity(0)
    processors = sorted(everywhere)[:LOADED_PROCESSORS]
    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
             for _ in processors]
    try:
        for loop in loops:
            os.sched_setaffinity(loop.pid, processors)
        os.sched_setaffinity(0, processors)
        return one_process(rounds)
    finally:
        os.sched_setaffinity(0, everywhere)
        for loop in loops:
            loop.kill()
            loop.wait()


def figure_line(what, medians, ratios):
    """A figure in the form the C++ benchmarks print it (ratio_report.h):
    our and python-can's median frames per second, the median of the
    rounds' ratios, its goal and whether it is met."""
    ratio = statistics.median(ratios)
    verdict = "met" if ratio >= RATIO_GOAL else "MISSED"
    return (f"{what:62s} {medians['telmira']:9.1f} fr/s "
            f"{medians['virtual']:9.1f} fr/s {ratio:8.4f}  "
            f"{RATIO_GOAL:.4g} to {UNBOUNDED_GOAL:.4g} {verdict}")


def reader(bus_name, ready):
    """The second process: answers each burst once it holds all of it."""
    with can.Bus(interface="telmira", channel=bus_name) as bus:
        ready.set()
        answer = can.Message(arbitration_id=ANSWER_ID, is_extended_id=False)
        for _ in range(BURSTS * rounds_of_reader()):
            for _ in range(BURST):
                if bus.recv(timeout=DEADLINE_S) is None:
                    raise RuntimeError("a frame was lost")
            bus.send(answer)


def rounds_of_reader():
    return int(os.environ["TELMIRA_BENCH_ROUNDS"])


def two_processes(rounds):
    bus_name = "@pythonbench"
    os.environ["TELMIRA_BENCH_ROUNDS"] = str(rounds)
    ready = multiprocessing.Event()
    peer = multiprocessing.get_context("fork").Process(
        target=reader, args=(bus_name, ready))
    peer.start()
    figures = []
    with can.Bus(interface="telmira", channel=bus_name) as bus:
        if not ready.wait(DEADLINE_S):
            raise RuntimeError("the reader never started")
        message = can.Message(arbitration_id=0x123, is_extended_id=False,
                              data=b"\x01\x02\x03\x04\x05\x06\x07\x08")
        for _ in range(rounds):
            started = time.perf_counter()
            for _ in range(BURSTS):
                for _ in range(BURST):
                    bus.send(message)
                if bus.recv(timeout=DEADLINE_S) is None:
                    raise RuntimeError("the reader never answered")
            figures.append(BURSTS * BURST / (time.perf_counter() - started))
    peer.join(DEADLINE_S)
    return statistics.median(figures)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    # A private runtime folder: the shared bus meets no user's.
    runtime = tempfile.TemporaryDirectory(prefix="telmira-bench-")
    os.environ["XDG_RUNTIME_DIR"] = runtime.name
    os.environ.pop("TELMIRA_CAN_DEVICES", None)
    medians, ratios = one_process(rounds)
    loaded_medians, loaded_ratios = loaded(rounds)
    watched_medians, watched_ratios = one_process(rounds, watched=True)
    shared = two_processes(rounds)
    print(f"python-can, send then receive, {ROUND_FRAMES} 8-byte frames a "
          f"round, median of {rounds} rounds; ratios from the rounds, "
          f"each round alternating the two interfaces")
    print(f"\n{'figure':62s} {'value':>12s} {'floor':>12s} {'ratio':>8s}"
          f"  goal")
    print(figure_line("python-can, interface telmira / virtual",
                      medians, ratios))
    print(figure_line(f"python-can on {LOADED_PROCESSORS} CPUs beside "
                      f"{LOADED_PROCESSORS} busy loops, telmira / virtual",
                      loaded_medians, loaded_ratios))
    print(figure_line("python-can, wait descriptor in use, telmira / virtual",
                      watched_medians, watched_ratios))
    print(f"python-can, two processes on a shared bus, acknowledged bursts "
          f"of {BURST}: {shared:,.0f} frames/s, none lost")


if __name__ == "__main__":
    main()
