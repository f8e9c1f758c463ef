#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The tools' logs against python-can's and can-utils' on a shared bus in a
# private runtime folder: python-can reads what telmira-candump -L writes,
# and telmira-canplayer replays what python-can's logger and asc2log write
# (from log2asc's reading of our log), each dumped back frame for frame.
# Usage: log_interop_test.py TOOLS_DIR
import signal
import subprocess
import time
import unittest

import can

from tool_harness import DEADLINE_S, PrivateBusTest, tool, until

PROBE = "7FE#"

# (compact text as cansend takes it, the frame as python-can sees it)
FRAMES = [
    ("123#DEADBEEF", (0x123, False, False, 4, b"\xde\xad\xbe\xef")),
    ("12345678#R", (0x12345678, True, True, 0, b"")),
    ("7FF#", (0x7FF, False, False, 0, b"")),
    ("001#R8", (0x001, False, True, 8, b"")),
    ("1FFFFFFF#0102030405060708", (0x1FFFFFFF, True, False, 8, bytes(range(1, 9)))),
    ("000#00", (0x000, False, False, 1, b"\x00")),
    ("00000005#11.22", (0x5, True, False, 2, b"\x11\x22")),
]


def seen(message):
    data = b"" if message.is_remote_frame else bytes(message.data)
    return (message.arbitration_id, message.is_extended_id, message.is_remote_frame, message.dlc, data)


def read_log(path):
    return [m for m in can.CanutilsLogReader(path) if not (m.arbitration_id == 0x7FE and not m.is_extended_id)]


class Dump:
    """telmira-candump -L CAN2: into a file, listening once started."""

    def __init__(self, path):
        self.path = path
        with open(self.path, "w") as out:
            self.process = subprocess.Popen([tool("telmira-candump"), "-L", "CAN2:"], stdout=out,
                                            stderr=subprocess.DEVNULL)
        until(lambda: self._send_probe() and " 7FE#" in self.text(), "the dump never started")

    def _send_probe(self):
        subprocess.run([tool("telmira-cansend"), "CAN1:", PROBE], check=True)
        time.sleep(0.05)
        return True

    def text(self):
        with open(self.path) as log:
            return log.read()

    def frames(self, count):
        until(lambda: len(read_log(self.path)) >= count, "the dump holds too few frames")
        self.process.send_signal(signal.SIGTERM)
        if self.process.wait(DEADLINE_S) != 0:
            raise AssertionError("the dump did not end cleanly")
        return read_log(self.path)



class LogInterop(PrivateBusTest):
    DEVICES = "CAN1:=@interop,CAN2:=@interop"

    def replayed(self, log):
        dump = Dump(self.file("replayed.log"))
        subprocess.run([tool("telmira-canplayer"), "-I", log, "CAN1:"], check=True)
        return dump.frames(len(FRAMES))

    def dumped_from_cansend(self):
        dump = Dump(self.file("sent.log"))
        for text, _ in FRAMES:
            subprocess.run([tool("telmira-cansend"), "CAN1:", text], check=True)
        return dump

    def test_python_can_reads_the_dump(self):
        frames = self.dumped_from_cansend().frames(len(FRAMES))
        self.assertEqual([seen(m) for m in frames], [expected for _, expected in FRAMES])
        self.assertEqual({m.channel for m in frames}, {"CAN2:"})
        stamps = [m.timestamp for m in frames]
        self.assertEqual(stamps, sorted(stamps))
        self.assertLess(abs(stamps[-1] - time.time()), DEADLINE_S)

    def test_python_can_log_is_replayed(self):
        log = self.file("python.log")
        with can.CanutilsLogWriter(log, channel="vcan0") as writer:
            for number, (_, (can_id, extended, remote, dlc, data)) in enumerate(FRAMES):
                writer.on_message_received(can.Message(timestamp=1700000000 + number / 1000, arbitration_id=can_id,
                                                       is_extended_id=extended, is_remote_frame=remote, dlc=dlc,
                                                       data=None if remote else data, is_rx=number % 2 == 0))
        # python-can writes a remote frame without its length, so its own reading is the reference
        self.assertEqual([seen(m) for m in self.replayed(log)], [seen(m) for m in read_log(log)])

    def test_log2asc_then_asc2log_round_trip(self):
        dump = self.dumped_from_cansend()
        dump.frames(len(FRAMES))
        ours = dump.path
        asc, back = self.file("ours.asc"), self.file("back.log")
        subprocess.run(["log2asc", "-I", ours, "-O", asc, "CAN2:"], check=True)
        subprocess.run(["asc2log", "-I", asc, "-O", back], check=True, stderr=subprocess.DEVNULL)
        self.assertEqual([seen(m) for m in self.replayed(back)], [expected for _, expected in FRAMES])


if __name__ == "__main__":
    unittest.main()
