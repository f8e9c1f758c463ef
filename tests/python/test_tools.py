# SPDX-License-Identifier: MIT
"""python-can's own tools on the interface telmira, as a user runs them,
against the project's tools on a shared bus."""

import os
import signal
import subprocess
import sys

import can
import pytest

from helpers import DEADLINE_S, shared_bus_name, until

TOOLS = os.environ["TELMIRA_TOOLS_DIR"]  # the build's tools
PROBE_ID = 0x7FE

# A candump -L log of every kind of frame, a millisecond apart
LOG_LINES = [
    "(1700000000.000000) can0 123#DEADBEEF",
    "(1700000000.001000) can0 12345678#R",
    "(1700000000.002000) can0 7FF#",
    "(1700000000.003000) can0 001#R8",
    "(1700000000.004000) can0 1FFFFFFF#0102030405060708",
    "(1700000000.005000) can0 000#00",
    "(1700000000.006000) can0 00000005#1122",
]


def seen(message):
    data = b"" if message.is_remote_frame else bytes(message.data)
    return (message.arbitration_id, message.is_extended_id,
            message.is_remote_frame, message.dlc, data)


def frames_of(path, remote_length=True):
    """The frames of a log, without the probes; python-can's log writer
    leaves out a remote frame's length, so a comparison with its logs
    does too."""
    return [seen(m)[:3] + seen(m)[4:] if m.is_remote_frame and not
            remote_length else seen(m) for m in can.LogReader(path)
            if m.arbitration_id != PROBE_ID or m.is_extended_id]


def tool(name):
    return os.path.join(TOOLS, name)


def tool_environment(bus):
    """The project's tools take CANn:, so CAN1: is the bus for them."""
    return dict(os.environ, TELMIRA_CAN_DEVICES=f"CAN1:={bus}")


def python_can(module, *arguments, **options):
    """python -m can.<module> -i telmira, unbuffered, as a process."""
    return subprocess.Popen(
        [sys.executable, "-u", "-m", f"can.{module}", "-i", "telmira",
         *arguments], **options)


@pytest.fixture
def bus():
    return shared_bus_name()


@pytest.fixture
def log_file(tmp_path):
    path = tmp_path / "in.log"
    path.write_text("\n".join(LOG_LINES) + "\n")
    return path


def probe_until(bus, condition, failure):
    """Sends probe frames on the bus until the condition holds: frames on
    one bus arrive in order, so a probe seen means all before it were."""
    with can.Bus(interface="telmira", channel=bus) as prober:
        def probed():
            prober.send(can.Message(arbitration_id=PROBE_ID,
                                    is_extended_id=False))
            return condition()
        until(probed, failure)


def test_can_logger_records_what_canplayer_replays(bus, log_file, tmp_path):
    out = tmp_path / "out.log"
    logger = python_can("logger", "-c", bus, "-f", str(out),
                        stdout=subprocess.PIPE, text=True)
    try:
        # it prints this once its bus is open, so frames from now on queue
        assert logger.stdout.readline().startswith("Connected to TelmiraBus")
        subprocess.run([tool("telmira-canplayer"), "-I", str(log_file),
                        "CAN1:"], env=tool_environment(bus), check=True,
                       timeout=DEADLINE_S)
        # the logger's file is written in blocks: probe until one is
        probe_until(bus, lambda: out.exists() and f" {PROBE_ID:03X}#" in
                    out.read_text(), "the logger wrote no probe")
    finally:
        logger.send_signal(signal.SIGINT)
        logger.communicate(timeout=DEADLINE_S)
    assert frames_of(out, remote_length=False) == frames_of(
        log_file, remote_length=False)


def test_telmira_candump_records_what_can_player_replays(bus, log_file,
                                                         tmp_path):
    out = tmp_path / "dump.log"
    with open(out, "w") as dump_file:
        dump = subprocess.Popen([tool("telmira-candump"), "-L", "CAN1:"],
                                stdout=dump_file, env=tool_environment(bus))
    try:
        probe_until(bus, lambda: f" {PROBE_ID:03X}#" in out.read_text(),
                    "the dump never started")
        python_can("player", "-c", bus, str(log_file)).wait(DEADLINE_S)
        until(lambda: len(frames_of(out)) >= len(LOG_LINES),
              "the dump holds too few frames")
    finally:
        dump.send_signal(signal.SIGTERM)
        dump.wait(DEADLINE_S)
    assert frames_of(out) == frames_of(log_file)


@pytest.mark.parametrize("bitrate", [800000, 1000000])
def test_a_python_sender_is_heard_by_a_dump_at_its_rate(bus, bitrate,
                                                        tmp_path):
    out = tmp_path / "dump.log"
    with open(out, "w") as dump_file:
        dump = subprocess.Popen(
            [tool("telmira-candump"), "-L", "-b", str(bitrate), "CAN1:"],
            stdout=dump_file, env=tool_environment(bus))
    try:
        probe_until(bus, lambda: f" {PROBE_ID:03X}#" in out.read_text(),
                    "the dump never started")
        with can.Bus(interface="telmira", channel=bus,
                     bitrate=bitrate) as sender:
            sender.send(can.Message(arbitration_id=0x321,
                                    is_extended_id=False, data=b"\x01"))
            until(lambda: " 321#01" in out.read_text(),
                  f"a dump at {bitrate} bit/s never heard the sender")
    finally:
        dump.send_signal(signal.SIGTERM)
        dump.wait(DEADLINE_S)


def test_can_viewer_shows_a_frame_from_telmira_cansend(bus, tmp_path):
    tmux = ["tmux", "-S", str(tmp_path / "tmux.socket")]
    viewer = (f"{sys.executable} -m can.viewer -i telmira -c {bus}; "
              "sleep 60")
    environment = [f"-e{name}={os.environ[name]}" for name in
                   ("XDG_RUNTIME_DIR", "LD_LIBRARY_PATH", "PYTHONPATH")]
    subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "30",
                           *environment, viewer], check=True)

    def screen():
        return subprocess.run(tmux + ["capture-pane", "-p"], check=True,
                              capture_output=True, text=True).stdout

    try:
        until(lambda: "Count" in screen(), "the viewer never started")
        until(lambda: subprocess.run(
            [tool("telmira-cansend"), "CAN1:", "123#DEADBEEF"],
            env=tool_environment(bus), check=True) and "DE AD BE EF"
            in screen(), "the viewer never showed the frame")
        row = next(line for line in screen().splitlines()
                   if "DE AD BE EF" in line)
        assert "0x123" in row and " 4 " in row
    finally:
        subprocess.run(tmux + ["kill-server"])
