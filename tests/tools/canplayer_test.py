#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# telmira-canplayer as a can-utils user runs it, on shared buses in a private
# runtime folder: assignments and a log's own names, loops, -v, lines it
# cannot replay, over-long lines, backwards timestamps, timestamps too large,
# and its pace measured against the log's.
# Usage: canplayer_test.py TOOLS_DIR
import os
import signal
import subprocess
import time
import unittest

from tool_harness import DEADLINE_S, PrivateBusTest, tool, until

PROBE = "7FE#"
# CAN1: plays on @play; CAN2: listens there
DEVICES = "CAN1:=@play,CAN2:=@play"


def microseconds(stamp):
    seconds, fraction = stamp.strip("()").split(".")
    return int(seconds) * 1000000 + int(fraction)


class Dump:
    """telmira-candump -L of the given devices; started once a probe sent on
    each of them shows."""

    def __init__(self, path, *devices):
        self.path = path
        with open(path, "w") as out:
            self.process = subprocess.Popen([tool("telmira-candump"), "-L", *devices], stdout=out,
                                            stderr=subprocess.DEVNULL)
        for device in devices:
            until(lambda: self._probed(device), "the dump of %s never started" % device)

    def _probed(self, device):
        subprocess.run([tool("telmira-cansend"), device, PROBE], check=True)
        time.sleep(0.05)
        return any(line.split()[1:] == [device, PROBE] for line in self._lines())

    def _lines(self):
        with open(self.path) as out:
            return out.read().splitlines()

    def frames(self, count):
        """The (stamp, device, frame) of the first `count` frames but probes."""
        until(lambda: len(self._frames()) >= count, "the dump holds too few frames")
        time.sleep(0.2)  # time for a frame too many to show
        self.process.send_signal(signal.SIGTERM)
        if self.process.wait(DEADLINE_S) != 0:
            raise AssertionError("the dump did not end cleanly")
        return self._frames()

    def _frames(self):
        return [tuple(line.split()) for line in self._lines() if PROBE not in line]


class CanplayerTest(PrivateBusTest):
    DEVICES = DEVICES

    def log(self, *lines):
        path = self.file("in%d.log" % len(os.listdir(self.folder.name)))
        with open(path, "w") as out:
            out.writelines(line + "\n" for line in lines)
        return path

    def play(self, *arguments):
        return subprocess.run([tool("telmira-canplayer"), *arguments], capture_output=True, text=True,
                              timeout=DEADLINE_S)

    def test_pace_follows_the_log(self):
        offsets = [0, 400000, 1500000, 2000000]
        log = self.log(*("(%d.%06d) can0 1%02X#%02X" % (1700000000 + o // 1000000, o % 1000000, n, n)
                         for n, o in enumerate(offsets)))
        dump = Dump(self.file("paced.txt"), "CAN2:")
        launched = int(time.time() * 1e6)  # the frames' stamps are on this clock
        started = time.monotonic()
        self.assertEqual(self.play("-I", log, "CAN1:").returncode, 0)
        elapsed = time.monotonic() - started
        sent = [microseconds(stamp) for stamp, _, _ in dump.frames(len(offsets))]
        self.assertGreaterEqual(elapsed, 2.0, "paced by default")
        # the replay's clock starts after the launch, so no frame goes before
        # the launch plus its offset; lateness is bounded only generously
        for offset, at in zip(offsets, sent):
            self.assertGreaterEqual(at - launched, offset - 1000, "never early")
            self.assertLess(at - launched, offset + 10000000, "late by a generous bound at most")

        dump = Dump(self.file("fast.txt"), "CAN2:")
        started = time.monotonic()
        self.assertEqual(self.play("-t", "-I", log, "CAN1:").returncode, 0)
        self.assertLess(time.monotonic() - started, 1.9, "-t ignores the timestamps")
        self.assertEqual(len(dump.frames(len(offsets))), len(offsets))

    def test_a_backwards_jump_rebases_the_clock(self):
        log = self.log("(1700000010.000000) can0 101#01", "(1700000010.400000) can0 102#02",
                       "(1700000000.000000) can0 103#03", "(1700000000.400000) can0 104#04")
        dump = Dump(self.file("back.txt"), "CAN2:")
        started = time.monotonic()
        self.assertEqual(self.play("-I", log, "CAN1:").returncode, 0)
        # 0.4 s before the jump and 0.4 s after it; without the new base the
        # frames after the jump would go at once
        self.assertGreaterEqual(time.monotonic() - started, 0.8, "the frames after the jump keep their pace")
        self.assertEqual([frame for _, _, frame in dump.frames(4)], ["101#01", "102#02", "103#03", "104#04"])

    def test_lines_it_cannot_replay_are_skipped_with_one_warning_each(self):
        log = self.log("(1.000000) can0 101#01", "(1.000001) can0 123##1DEADBEEF",
                       "(1.000002) can0 20000004#0004000000000000", "(1.000003) can0 102#02",
                       "(1.000004) can0 456##0", "(1.000005) can0 103#03")
        dump = Dump(self.file("skip.txt"), "CAN2:")
        run = self.play("-t", "-I", log, "CAN1:")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([frame for _, _, frame in dump.frames(3)], ["101#01", "102#02", "103#03"])
        warnings = run.stderr.splitlines()
        self.assertEqual(len(warnings), 3, warnings)
        for warning, (number, kind) in zip(warnings, [(2, "CAN FD"), (3, "error frame"), (5, "CAN FD")]):
            self.assertTrue(warning.startswith("telmira-canplayer: line %d: " % number), warning)
            self.assertIn(kind, warning)
            self.assertIn("skipped", warning)

        dump = Dump(self.file("strict.txt"), "CAN2:")
        run = self.play("-t", "--strict", "-I", log, "CAN1:")
        self.assertEqual(run.returncode, 1)
        self.assertIn("telmira-canplayer: line 2: a CAN FD frame", run.stderr)
        self.assertEqual([frame for _, _, frame in dump.frames(1)], ["101#01"])

    def test_bad_lines_stop_the_replay_naming_their_true_line(self):
        long_comment = "# " + "x" * 509 + "(1.000000) can0 7FD#66"
        for lines, message in [
            (["(1.000000) can0 101#01", "# ok", "(1.000000) can0 12#00"],
             'line 3: incorrect line format: "(1.000000) can0 12#00"'),
            (["(1.000000) can0 101#01", "# " + "y" * 509, long_comment, "(1.000000) can0 1#"],
             "line 3: longer than 511 bytes"),
            (["(1.000000) can0 101#01", "(4294967296.000000) can0 102#02"], "line 2: timestamp after 4294967295 s"),
            (["(9223372037.000000) can0 102#02"], "line 1: timestamp after"),
            (["(18446744073709551616.000000) can0 102#02"], "line 1: timestamp after"),
            (["(-1.000000) can0 102#02"], "line 1: incorrect line format"),
        ]:
            with self.subTest(message=message):
                run = self.play("-t", "-I", self.log(*lines), "CAN1:")
                self.assertEqual(run.returncode, 1)
                self.assertIn("telmira-canplayer: " + message, run.stderr)
                self.assertNotIn("7FD", run.stderr)
        run = self.play("-t", "-I", self.log("(4294967295.999999) can0 101#01"), "CAN1:")
        self.assertEqual(run.returncode, 0, "the last second the clock takes")
        run = self.play("-t", "-I", self.log("#" + "z" * 510, "(1.000000) can0 101#01"), "CAN1:")
        self.assertEqual(run.returncode, 0, "a line of 511 bytes is read whole: " + run.stderr)
        run = self.play("-t", "-I", self.log("# ok", "#" + "z" * 511), "CAN1:")
        self.assertEqual(run.returncode, 1)
        self.assertIn("line 2: longer than 511 bytes", run.stderr)

    def test_bytes_a_log_should_not_hold_stop_it_and_are_shown_quoted(self):
        path = self.file("nul.log")
        with open(path, "wb") as out:
            out.write(b"(1.000000) can0 101#01\n(1.000001) can0 123#11\0 22\n(1.000002) can0 102#02\n")
        dump = Dump(self.file("nul.txt"), "CAN2:")
        run = self.play("-t", "-I", path, "CAN1:=can0")
        self.assertEqual(run.returncode, 1)
        self.assertIn('telmira-canplayer: line 2: holds a NUL byte: "(1.000001) can0 123#11\\x00 22"', run.stderr)
        self.assertEqual([frame for _, _, frame in dump.frames(1)], ["101#01"])
        for arguments, shown in [
            (["-t", "-I", self.log("(1.000000) can0 12#00\x1b]0;title\x07\\")],
             'line 1: incorrect line format: "(1.000000) can0 12#00\\x1b]0;title\\x07\\\\"'),
            (["-l", "\x1b[2J"], '"\\x1b[2J" is not a number of loops'),
            (["-t", "-I", self.file("no\x07such.log"), "CAN1:"], '"%s" : ' % self.file("no\\x07such.log")),
            (["-b", "\x1bc", "CAN1:"], '"\\x1bc" is not a bit rate'),
        ]:
            with self.subTest(shown=shown):
                run = self.play(*arguments)
                self.assertEqual(run.returncode, 1)
                self.assertIn(shown.replace('" : ', '": '), run.stderr)
                self.assertNotIn("\x1b", run.stderr)
                self.assertNotIn("\x07", run.stderr)

    def test_without_device_arguments_a_logs_devices_are_kept_for_it(self):
        os.environ["TELMIRA_CAN_DEVICES"] = DEVICES + ",CAN8:=@eight"
        for lines in [["(1.000000) @bench 101#01", "(1.000001) CAN8: 102#02"],
                      ["(1.000000) CAN8: 102#02", "(1.000001) @bench 101#01"]]:
            with self.subTest(first=lines[0]):
                bench = Dump(self.file("bench%d.txt" % len(os.listdir(self.folder.name))), "@bench")
                eight = Dump(self.file("eight%d.txt" % len(os.listdir(self.folder.name))), "@eight")
                run = self.play("-t", "-I", self.log(*lines))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual([frame for _, _, frame in bench.frames(1)], ["101#01"])
                self.assertEqual([frame for _, _, frame in eight.frames(1)], ["102#02"])

    def test_assignments_and_the_logs_own_names(self):
        log = self.log("(1.000000) can0 101#01", "(1.000001) CAN1: 102#02", "(1.000002) @side 103#03",
                       "(1.000003) can0 104#04")
        dump = Dump(self.file("assigned.txt"), "CAN2:", "@side")
        run = self.play("-t", "-I", log, "CAN1:=can0", "@side=CAN1:")
        self.assertEqual(run.returncode, 0, run.stderr)
        # in order on each device; a dump of two buses may interleave them otherwise
        self.assertEqual(sorted(((device, frame) for _, device, frame in dump.frames(3)), key=lambda line: line[0]),
                         [("@side", "102#02"), ("CAN2:", "101#01"), ("CAN2:", "104#04")])

        dump = Dump(self.file("kept.txt"), "CAN2:", "@side")
        run = self.play("-t", "-I", self.log("(1.000000) CAN1: 102#02", "(1.000001) @side 103#03"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted((device, frame) for _, device, frame in dump.frames(2)),
                         [("@side", "103#03"), ("CAN2:", "102#02")])

        run = self.play("-t", "-I", self.log("(1.000000) can0 101#01"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("telmira-canplayer: can0: ", run.stderr, "a log's can0 is no interface here")
        run = self.play("-t", "-I", self.log("(1.000000) CAN5: 101#01"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("CAN5: is this process's own virtual bus", run.stderr)
        for bad in ["=can0", "CAN1:=", "CAN1:"]:
            run = self.play("-t", "CAN2:=can1", bad)
            self.assertEqual(run.returncode, 1, bad)
            self.assertIn('"%s"' % bad, run.stderr)

    def test_can_utils_options_it_does_not_take_are_refused_by_name(self):
        for arguments, text in [
            (["-g", "1", "CAN1:"], "-g is canplayer's, not taken"),
            (["-s", "1", "CAN1:"], "-s is canplayer's, not taken"),
            (["-x", "CAN1:"], "-x is canplayer's, not taken"),
            (["stdout=can0"], '"stdout=can0": stdout= is not taken: -v prints'),
        ]:
            with self.subTest(arguments=arguments):
                run = self.play("-t", "-I", self.log("(1.000000) can0 101#01"), *arguments)
                self.assertEqual(run.returncode, 1)
                self.assertTrue(run.stderr.startswith("telmira-canplayer: " + text), run.stderr)

    def test_loops_and_verbose(self):
        log = self.log("(1.000000) can0 101#01", "(1.100000) can0 102#02")
        dump = Dump(self.file("loops.txt"), "CAN2:")
        run = self.play("-v", "-l", "3", "-I", log, "CAN1:=can0")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([frame for _, _, frame in dump.frames(6)], ["101#01", "102#02"] * 3)
        self.assertEqual(run.stdout, "(0000000001.000000) CAN1: 101#01\n(0000000001.100000) CAN1: 102#02\n" * 3)

        piped = subprocess.run("cat %s | %s -l 2 CAN1:" % (log, tool("telmira-canplayer")), shell=True,
                               capture_output=True, text=True, timeout=DEADLINE_S)
        self.assertEqual(piped.returncode, 1)
        self.assertIn("standard input: cannot be read again for -l", piped.stderr)
        for bad in ["0", "x", "-1", ""]:
            run = self.play("-l", bad, "CAN1:")
            self.assertEqual(run.returncode, 1, bad)
            self.assertIn('"%s" is not a number of loops' % bad, run.stderr)


if __name__ == "__main__":
    unittest.main()
