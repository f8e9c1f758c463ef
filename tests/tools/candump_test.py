#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# telmira-candump as a can-utils user runs it, on shared buses in a private
# runtime folder: device forms, filters against the frames they pass, the
# timestamp modes against one replayed log, several devices, -n, -T, -l,
# SIGHUP, SIGUSR1 during a blocked write, a failing write, --version.
# Usage: candump_test.py TOOLS_DIR
import os
import re
import select
import signal
import subprocess
import threading
import time
import unittest

from tool_harness import DEADLINE_S, PrivateBusTest, tool, until

PROBE = "7FE#"
# CAN1: sends; CAN2: to CAN5: listen on the same bus
DEVICES = "CAN1:=@dump,CAN2:=@dump,CAN3:=@dump,CAN4:=@dump,CAN5:=@dump"


def send(*frames, device="CAN1:"):
    for frame in frames:
        subprocess.run([tool("telmira-cansend"), device, frame], check=True)


def near(got, expected, tolerance=1):
    return len(got) == len(expected) and all(abs(g - e) <= tolerance for g, e in zip(got, expected))


def microseconds(stamp):
    seconds, fraction = stamp.split(".")
    return int(seconds) * 1000000 + int(fraction)


class Dump:
    """telmira-candump with the given arguments, its output in a file; started
    once a probe sent on CAN1: shows in it (the last device must pass it)."""

    def __init__(self, path, *arguments, probe=True, policy=None):
        self.path = path
        # the scheduling policy it starts under, as chrt would set it
        start = (lambda: os.sched_setscheduler(0, policy, os.sched_param(0))) if policy is not None else None
        with open(path, "w") as out, open(path + ".err", "w") as err:
            self.process = subprocess.Popen(
                [tool("telmira-candump"), *arguments], stdout=out, stderr=err, preexec_fn=start
            )
        if probe:
            until(self._probed, "the dump never started")

    def _probed(self):
        send(PROBE)
        time.sleep(0.05)
        return "7FE" in self.text()

    def text(self):
        with open(self.path) as out:
            return out.read()

    def errors(self):
        with open(self.path + ".err") as err:
            return err.read()

    def lines(self):
        return [line for line in self.text().splitlines() if "7FE" not in line]

    def end(self, how=signal.SIGTERM):
        self.process.send_signal(how)
        return self.process.wait(DEADLINE_S)


class CandumpTest(PrivateBusTest):
    DEVICES = DEVICES

    def dump(self, *arguments, **keywords):
        return Dump(self.file("dump%d.txt" % len(os.listdir(self.folder.name))), *arguments, **keywords)

    def settled(self, dump, lines):
        until(lambda: len(dump.lines()) >= lines, "too few lines: %r" % dump.lines())
        self.assertEqual(dump.end(), 0)
        return dump.lines()

    # -L lines of the filtered device, the last device passing the probe
    def filtered(self, filters, frames, last="123#00"):
        dump = self.dump("-L", "CAN2:" + filters, "CAN3:")
        send(*frames, last)
        until(lambda: any(last in line for line in dump.lines() if " CAN3: " in line), "the last frame never came")
        self.assertEqual(dump.end(), 0)
        return [line.split()[2] for line in dump.lines() if " CAN2: " in line and last not in line]

    def test_filters_pass_what_candump_passes(self):
        frames = ["123#11", "124#22", "523#33", "123#R", "00000123#44", "12345678#55", "1234567F#66", "456#77"]
        cases = [
            ("", frames),
            (",123:7FF", ["123#11", "123#R", "00000123#44"]),
            (",123:C00007FF", ["123#11"]),
            (",00000123:1FFFFFFF", ["123#11", "123#R", "00000123#44"]),
            (",00000123:9FFFFFFF", ["00000123#44"]),
            (",123:7FF,456:7FF", ["123#11", "123#R", "00000123#44", "456#77"]),
            (",120:7F0", ["123#11", "124#22", "123#R", "00000123#44"]),
            (",123~7FF", ["124#22", "523#33", "12345678#55", "1234567F#66", "456#77"]),
            (",12345670:1FFFFFF0", ["12345678#55", "1234567F#66"]),
            (",123:7FF,0:80000000,j", ["123#11", "123#R"]),
            (",123:7FF,1~0,j", []),
            (",500:700,123~7FF,j", ["523#33"]),
        ]
        for filters, passed in cases:
            with self.subTest(filters=filters):
                self.assertEqual(self.filtered(filters, frames), [f.upper() for f in passed])

    def test_the_filter_is_in_force_from_the_first_frame(self):
        log = self.file("flood.log")
        with open(log, "w") as out:
            out.writelines("(1.%06d) can0 555#%04X\n" % (n, n) for n in range(1000))
        flood = subprocess.Popen([tool("telmira-canplayer"), "-t", "-l", "i", "-I", log, "CAN1:"])
        try:
            for run in range(10):
                dump = self.dump("-L", "CAN2:,123:C00007FF", probe=False)
                until(lambda: send("123#01") or "123#01" in dump.text(), "the dump never started")
                self.assertEqual(dump.end(), 0)
                self.assertEqual(set(line.split()[2] for line in dump.lines()), {"123#01"}, "run %d" % run)
        finally:
            flood.kill()
            flood.wait(DEADLINE_S)

    def test_code_and_mask_are_the_drivers(self):
        # ID 0x123 exactly, any RTR, any data: code and mask differ
        dump = self.dump("-L", "--code", "00006024", "--mask", "FFFF1F00", "CAN2:", probe=False)
        until(lambda: send("123#01") or "123#01" in dump.text(), "the dump never started")
        send("122#02", "124#03", "323#04", "123#R", "00000123#05", "123#06")
        until(lambda: "123#06" in dump.text(), "the last frame never came")
        self.assertEqual(dump.end(), 0)
        self.assertEqual(set(line.split()[2] for line in dump.lines()), {"123#01", "123#R", "123#06"})

    def test_device_forms_and_the_names_lines_give_them(self):
        for form, named in [("CAN2:", "CAN2:"), ("Can2:", "Can2:"), ("@dump", "@dump")]:
            with self.subTest(form=form):
                dump = self.dump("-L", form)
                self.assertEqual(dump.end(), 0)
                self.assertEqual({line.split()[1] for line in dump.text().splitlines()}, {named})

    def test_bad_filters_and_devices_are_named(self):
        for arguments, text in [
            (["CAN2:,12:"], '"12:"'),
            (["CAN2:,123-7FF"], '"123-7FF"'),
            (["CAN2:,123456789:1"], '"123456789:1"'),
            (["CAN2:,#FFFFFFFF"], 'CAN2: "#FFFFFFFF": error-frame filters are not taken'),
            (["vcan 0"], '"vcan 0"'),
            (["@"], '"@"'),
            (["CAN2:", "CAN2:"], "CAN2: named twice"),
            (["CAN9:"], '"CAN9:"'),
            (["CAN6:"], "CAN6: is this process's own virtual bus"),
            (["can2"], "telmira-candump: can2: cannot open: "),
            (["-b", "500000", "any"], "-b with any"),
            (["--code", "1G", "CAN2:"], '"1G"'),
            (["-T", "0", "CAN2:"], '"0"'),
            (["-t", "x", "CAN2:"], '"x"'),
        ]:
            with self.subTest(arguments=arguments):
                run = subprocess.run([tool("telmira-candump"), *arguments], capture_output=True, text=True,
                                     timeout=DEADLINE_S)
                self.assertEqual(run.returncode, 1)
                self.assertIn(text, run.stderr)
                self.assertTrue(run.stderr.startswith("telmira-candump: "), run.stderr)

    def test_a_boards_port_is_named_as_the_board_maps_it(self):
        device = os.path.join(self.file("pci"), "bus", "pci", "devices", "0000:00:03.0")
        os.makedirs(device)
        with open(os.path.join(device, "config"), "wb") as config:
            config.write(bytes([0xB5, 0x10, 0x30, 0x90]) + bytes(60))
        environment = dict(os.environ, TELMIRA_PCI_ROOT=self.file("pci"), TELMIRA_CAN_DEVICES="")
        for form, text in [("CAN1:", "a port of a board whose channel has no interface"),
                           ("CAN2:", "a port of a board whose channel has no interface"),
                           ("CAN3:", "name an interface (vcan0) or a shared bus")]:
            with self.subTest(form=form):
                run = subprocess.run([tool("telmira-candump"), form], capture_output=True, text=True,
                                     timeout=DEADLINE_S, env=environment)
                self.assertEqual(run.returncode, 1)
                self.assertIn(text, run.stderr)

    def test_a_failed_open_names_only_what_was_typed(self):
        run = subprocess.run([tool("telmira-cansend"), "nocan0", "123#00"], capture_output=True, text=True,
                             timeout=DEADLINE_S)
        self.assertEqual(run.returncode, 1)
        self.assertRegex(run.stderr, r"^telmira-cansend: nocan0: cannot open: [^\n]* \(ERROR_[A-Z_]+\)\n$")
        self.assertNotIn("CAN", run.stderr.replace("CAN socket", "").replace("CAN interface", ""))

    def test_code_and_mask_take_what_the_help_says(self):
        help_text = subprocess.run([tool("telmira-candump"), "--help"], capture_output=True, text=True,
                                   timeout=DEADLINE_S).stdout
        self.assertIn("--code <hex>   the driver's acceptance code, 1 to 8 hex digits", help_text)
        dump = self.dump("-L", "--code", "0", "--mask", "FFFFFFFF", "CAN2:")
        self.assertEqual(dump.end(), 0)

    @unittest.skipIf(any(open(os.path.join("/sys/class/net", name, "type")).read().strip() == "280"
                         for name in os.listdir("/sys/class/net")), "this machine has CAN interfaces")
    def test_any_on_a_machine_without_can_interfaces(self):
        run = subprocess.run([tool("telmira-candump"), "any"], capture_output=True, text=True, timeout=DEADLINE_S)
        self.assertEqual((run.returncode, run.stderr), (1, "telmira-candump: any: this machine has no CAN interface\n"))

    def test_timestamp_modes_against_one_replayed_log(self):
        log = self.file("paced.log")
        with open(log, "w") as out:
            out.write("(100.000000) can0 101#01\n(100.300000) can0 102#02\n(100.900000) can0 103#03\n")
        modes = ["a", "A", "d", "z"]
        dumps = {mode: self.dump("-t", mode, "CAN%d:" % (2 + number)) for number, mode in enumerate(modes)}
        subprocess.run([tool("telmira-canplayer"), "-I", log, "CAN1:=can0"], check=True, timeout=DEADLINE_S)
        stamps = {}
        for mode, dump in dumps.items():
            lines = self.settled(dump, 3)
            self.assertEqual([line.split()[-1] for line in lines], ["01", "02", "03"], mode)
            stamps[mode] = [re.match(r"^ \(([^)]*)\) ", line).group(1) for line in lines]
        # every listener takes the sender's time, so the modes must agree to the microsecond
        # (-t z counts from the probe, the first frame its dump took; each
        # mode truncates nanoseconds to microseconds, so 1 us apart at most)
        absolute = [microseconds(stamp) for stamp in stamps["a"]]
        micro = [a - absolute[0] for a in absolute]
        zero = [microseconds(z) for z in stamps["z"]]
        self.assertTrue(near([z - zero[0] for z in zero], micro), (zero, micro))
        delta = [microseconds(d) for d in stamps["d"]][1:]
        self.assertTrue(near(delta, [b - a for a, b in zip(micro, micro[1:])]), (delta, micro))
        self.assertTrue(0 < micro[1] < micro[2], micro)
        for stamp, micros in zip(stamps["A"], absolute):
            local = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(micros // 1000000))
            self.assertEqual(stamp, "%s.%06d" % (local, micros % 1000000))
        for mode in "adz":
            self.assertRegex(stamps[mode][0], r"^\d{3,}\.\d{6}$")

    def test_several_devices_each_line_naming_its_own(self):
        os.environ["TELMIRA_CAN_DEVICES"] = "CAN1:=@one"
        dump = self.dump("@two,200:700", "CAN1:")
        send("201#01", device="@two")
        send("301#02", device="@two")
        send("101#03", device="@one")
        lines = self.settled(dump, 2)
        self.assertEqual([line.split()[:2] for line in lines], [["@two", "201"], ["CAN1:", "101"]])
        self.assertTrue(lines[1].startswith("  CAN1:  101"), "names padded to one column: %r" % lines)

    def test_a_dump_gives_way_to_senders_unless_started_under_a_policy_of_its_own(self):
        for started, expected in [
            (None, os.SCHED_BATCH),
            (os.SCHED_IDLE, os.SCHED_IDLE),
            (os.SCHED_BATCH, os.SCHED_BATCH),
        ]:
            with self.subTest(started=started):
                dump = self.dump("CAN2:", policy=started)
                tasks = os.listdir("/proc/%d/task" % dump.process.pid)
                self.assertGreater(len(tasks), 1, "the library's threads are there, and checked too")
                self.assertEqual({os.sched_getscheduler(int(task)) for task in tasks}, {expected})
                send("101#01")
                self.assertEqual([line.split()[1] for line in self.settled(dump, 1)], ["101"])

    def test_count_and_timeout_end_the_dump(self):
        dump = self.dump("-n", "3", "CAN2:")
        send("101#01", "102#02", "103#03", "104#04")
        self.assertEqual(dump.process.wait(DEADLINE_S), 0)
        probes = dump.text().count("7FE")
        self.assertEqual(len(dump.lines()) + probes, 3)
        self.assertNotIn("104", dump.text())
        self.assertIn("CAN2: 0 frames dropped", dump.errors())
        quiet = self.dump("-T", "200", "CAN2:", probe=False)
        self.assertEqual(quiet.process.wait(DEADLINE_S), 0)
        self.assertIn("CAN2: 0 frames dropped", quiet.errors())

    def test_traffic_keeps_a_timed_dump_going(self):
        quiet_ms = 1000
        frames = ["%03X#%02X" % (0x100 + i, i) for i in range(10)]
        log = self.file("paced.log")
        with open(log, "w") as out:
            out.writelines("(%.6f) can0 %s\n" % (100 + 0.3 * i, frame) for i, frame in enumerate(frames))
        dump = self.dump("-L", "-T", str(quiet_ms), "CAN2:")
        subprocess.run([tool("telmira-canplayer"), "-I", log, "CAN1:=can0"], check=True, timeout=DEADLINE_S)
        self.assertEqual(dump.process.wait(DEADLINE_S), 0)
        ended = time.time()
        lines = dump.lines()
        self.assertEqual([line.split()[-1] for line in lines], frames)
        last = float(lines[-1].split()[0].strip("()"))
        self.assertGreaterEqual(ended, last + quiet_ms / 1000)

    def test_log_file_named_as_candump_names_it(self):
        before = time.strftime("candump-%Y-%m-%d_%H%M%S.log")
        with open(self.file("stdout"), "w") as out, open(self.file("stderr"), "w") as err:
            process = subprocess.Popen([tool("telmira-candump"), "-l", "-n", "1", "CAN2:"], stdout=out, stderr=err,
                                       cwd=self.folder.name)
            until(lambda: send("123#45") or process.poll() is not None, "the log never took a frame")
        self.assertEqual(process.wait(DEADLINE_S), 0)
        names = [name for name in os.listdir(self.folder.name) if name.startswith("candump-")]
        self.assertEqual(len(names), 1)
        self.assertGreaterEqual(names[0], before)
        self.assertRegex(names[0], r"^candump-\d{4}-\d\d-\d\d_\d{6}\.log$")
        with open(self.file(names[0])) as log:
            self.assertRegex(log.read(), r"^\(\d{10}\.\d{6}\) CAN2: 123#45\n$")
        with open(self.file("stdout")) as out:
            self.assertEqual(out.read(), "")
        with open(self.file("stderr")) as err:
            self.assertIn("Enabling Logfile '%s'" % names[0], err.read())

    def test_a_log_file_never_replaces_a_file_at_its_name(self):
        # every name this run may choose, from a second ago on, is taken:
        # by another run's log, and by a link to a file of someone else's
        now = time.time()
        names = [time.strftime("candump-%Y-%m-%d_%H%M%S.log", time.localtime(now + second))
                 for second in range(-1, 30)]
        victim = self.file("victim")
        with open(victim, "w") as out:
            out.write("victim\n")
        for name in names[:-1]:
            with open(self.file(name), "w") as out:
                out.write("another run's log\n")
        os.symlink(victim, self.file(names[-1]))
        with open(self.file("stderr"), "w") as err:
            process = subprocess.Popen([tool("telmira-candump"), "-l", "-n", "1", "CAN2:"], stderr=err,
                                       cwd=self.folder.name)
            until(lambda: send("123#45") or process.poll() is not None, "the log never took a frame")
        self.assertEqual(process.wait(DEADLINE_S), 0)
        for name in names[:-1]:
            with open(self.file(name)) as log:
                self.assertEqual(log.read(), "another run's log\n", name)
        with open(victim) as out:
            self.assertEqual(out.read(), "victim\n")
        made = [name for name in os.listdir(self.folder.name) if name.startswith("candump-") and name not in names]
        self.assertEqual(len(made), 1, made)
        self.assertRegex(made[0], r"^candump-\d{4}-\d\d-\d\d_\d{6}-\d+\.log$")
        with open(self.file(made[0])) as log:
            self.assertRegex(log.read(), r"^\(\d{10}\.\d{6}\) CAN2: 123#45\n$")
        with open(self.file("stderr")) as err:
            self.assertIn("Enabling Logfile '%s'" % made[0], err.read())

    def test_sighup_ends_like_sigterm(self):
        for how in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=how):
                dump = self.dump("CAN2:")
                self.assertEqual(dump.end(how), 0)
                self.assertIn("CAN2: 0 frames dropped", dump.errors())

    def test_a_failing_write_ends_with_its_reason(self):
        with open("/dev/full", "w") as full:
            process = subprocess.Popen([tool("telmira-candump"), "CAN2:"], stdout=full, stderr=subprocess.PIPE,
                                       text=True)
            until(lambda: send("123#45") or process.poll() is not None, "the failing write never ended it")
        self.assertEqual(process.returncode, 1)
        self.assertIn("telmira-candump: standard output: No space left on device", process.stderr.read())

    def test_sigusr1_during_a_blocked_write_loses_nothing(self):
        frames = 3000  # fewer than a receive queue holds, so the dump keeps up by construction
        log = self.file("many.log")
        with open(log, "w") as out:
            out.writelines("(1.%06d) can0 %03X#%04X\n" % (n, n % 0x400, n) for n in range(frames))
        dump = subprocess.Popen([tool("telmira-candump"), "-L", "-T", "8000", "CAN2:"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        until(lambda: send(PROBE) or select.select([dump.stdout], [], [], 0.1)[0], "the dump never started")
        subprocess.run([tool("telmira-canplayer"), "-t", "-I", log, "CAN1:"], check=True, timeout=DEADLINE_S)
        # the pipe is full and the dump blocked in a write: each SIGUSR1 interrupts it
        for _ in range(50):
            dump.send_signal(signal.SIGUSR1)
            time.sleep(0.01)
        errors = []
        reader = threading.Thread(target=lambda: errors.append(dump.stderr.read()))
        reader.start()
        lines = [line for line in dump.stdout.read().splitlines() if "7FE#" not in line]
        self.assertEqual(dump.wait(DEADLINE_S), 0)
        reader.join(DEADLINE_S)
        reports = re.findall(r"CAN2: (\d+) frames dropped", errors[0])
        self.assertGreater(len(reports), 1, "SIGUSR1 was answered")
        self.assertEqual(len(lines) + int(reports[-1]), frames)
        self.assertEqual([int(line[-4:], 16) for line in lines][:3], [0, 1, 2])

    def test_sigterm_ends_a_dump_whose_reader_stalls(self):
        log = self.file("many.log")
        with open(log, "w") as out:
            out.writelines("(1.%06d) can0 %03X#%04X\n" % (n, n % 0x400, n) for n in range(3000))
        dump = subprocess.Popen([tool("telmira-candump"), "-L", "CAN2:"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        until(lambda: send(PROBE) or select.select([dump.stdout], [], [], 0.1)[0], "the dump never started")
        subprocess.run([tool("telmira-canplayer"), "-t", "-I", log, "CAN1:"], check=True, timeout=DEADLINE_S)
        time.sleep(0.2)  # the pipe fills and the dump blocks in a write
        dump.send_signal(signal.SIGTERM)
        self.assertEqual(dump.wait(DEADLINE_S), 0, "ended though nothing reads its output")
        self.assertIn(b"CAN2: 0 frames dropped", dump.stderr.read())
        dump.stdout.close()

    def test_a_bus_named_on_the_command_line_holds_over_a_broken_setting(self):
        os.environ["TELMIRA_CAN_DEVICES"] = "CAN1:=not a bus"
        dump = self.dump("-L", "@named", probe=False)
        until(lambda: send("123#01", device="@named") or "123#01" in dump.text(), "the named bus never carried")
        self.assertEqual(dump.end(), 0)
        run = subprocess.run([tool("telmira-cansend"), "CAN2:", "123#00"], capture_output=True, text=True,
                             timeout=DEADLINE_S)
        self.assertEqual(run.returncode, 1)
        self.assertIn("telmira-cansend: CAN2: cannot be opened: TELMIRA_CAN_DEVICES does not parse (ERROR_BAD_DEVICE)",
                      run.stderr)

    def test_a_receive_buffer_is_a_size_the_kernel_takes(self):
        for size in ["0", "2147483648", "99999999999", "1" + "0" * 30, "-1", "+5", " 5", "5k", "0x10", ""]:
            with self.subTest(size=size):
                run = subprocess.run([tool("telmira-candump"), "-r", size, "CAN2:"], capture_output=True, text=True,
                                     timeout=DEADLINE_S)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr, 'telmira-candump: "%s" is not a size in bytes, 1 to 2147483647\n' % size)
        help_text = subprocess.run([tool("telmira-candump"), "--help"], capture_output=True, text=True,
                                   timeout=DEADLINE_S).stdout
        self.assertIn("-r <size>      set the socket receive buffer to <size> bytes, 1 to 2147483647", help_text)

    # a shared bus has no socket: said for the device, which is dumped as it is
    def test_a_receive_buffer_on_a_bus_without_one_is_said_and_left_out(self):
        for size in ["1", "16777216", "2147483647"]:
            with self.subTest(size=size):
                dump = self.dump("-L", "-r", size, "CAN2:", "CAN3:")
                send("123#01")
                lines = self.settled(dump, 2)
                self.assertEqual([line.split()[1:] for line in lines if "123#01" in line],
                                 [["CAN2:", "123#01"], ["CAN3:", "123#01"]])
                self.assertEqual(dump.errors(),
                                 "".join("telmira-candump: %s has no socket receive buffer; -r left out "
                                         "(ERROR_NOT_SUPPORTED)\n" % device for device in ("CAN2:", "CAN3:")) +
                                 "CAN2: 0 frames dropped\nCAN3: 0 frames dropped\n")

    def test_every_program_has_a_version(self):
        for name in ("telmira-candump", "telmira-cansend", "telmira-canplayer"):
            with self.subTest(tool=name):
                run = subprocess.run([tool(name), "--version"], capture_output=True, text=True, timeout=DEADLINE_S)
                self.assertEqual(run.returncode, 0)
                self.assertRegex(run.stdout, r"^%s \(TELMIRA_CE\) \d+\.\d+\.\d+\n$" % name)
                run = subprocess.run([tool(name), "--help"], capture_output=True, text=True, timeout=DEADLINE_S)
                self.assertEqual(run.returncode, 0)
                self.assertIn("Usage", run.stdout)


if __name__ == "__main__":
    unittest.main()
