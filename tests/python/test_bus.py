# SPDX-License-Identifier: MIT
"""The python-can bus contract of the interface telmira, on the process's
virtual bus and on a shared bus."""

import asyncio
import gc
import os
import select
import signal
import subprocess
import sys
import threading
import time

import can
import pytest

import telmira_can
from telmira_can import library
from helpers import DEADLINE_S, shared_bus_name

# (frame sent, what the receiver sees: id, extended, remote, dlc, data)
FRAMES = [
    (dict(arbitration_id=0x123, is_extended_id=False, data=b"\xde\xad"),
     (0x123, False, False, 2, b"\xde\xad")),
    (dict(arbitration_id=0x7FF, is_extended_id=False, data=b""),
     (0x7FF, False, False, 0, b"")),
    (dict(arbitration_id=0x1FFFFFFF, data=bytes(range(1, 9))),
     (0x1FFFFFFF, True, False, 8, bytes(range(1, 9)))),
    (dict(arbitration_id=0x000, is_extended_id=False, is_remote_frame=True,
          dlc=8),
     (0x000, False, True, 8, b"")),
    (dict(arbitration_id=0x12345678, is_remote_frame=True, dlc=3),
     (0x12345678, True, True, 3, b"")),
]


def seen(message):
    return (message.arbitration_id, message.is_extended_id,
            message.is_remote_frame, message.dlc, bytes(message.data))


def frame(can_id, extended=False, **fields):
    return can.Message(arbitration_id=can_id, is_extended_id=extended,
                       **fields)


@pytest.mark.parametrize("sent, expected", FRAMES)
def test_a_frame_arrives_as_sent(bus_pair, sent, expected):
    sender, receiver = bus_pair
    before = time.time()
    sender.send(can.Message(**sent))
    message = receiver.recv(timeout=DEADLINE_S)
    assert seen(message) == expected
    assert before <= message.timestamp <= time.time()
    assert message.is_rx and message.channel == receiver.channel
    assert receiver.recv(timeout=0) is None


def test_frames_arrive_in_order_and_never_at_the_sender(bus_pair):
    sender, receiver = bus_pair
    for can_id in range(100):
        sender.send(frame(can_id, data=[can_id]))
    stamps = []
    for can_id in range(100):
        message = receiver.recv(timeout=DEADLINE_S)
        assert (message.arbitration_id, bytes(message.data)) == (
            can_id, bytes([can_id]))
        stamps.append(message.timestamp)
    assert stamps == sorted(stamps)
    assert sender.recv(timeout=0) is None


def test_a_quiet_recv_sleeps_out_its_timeout(bus_pair):
    _, receiver = bus_pair
    started, cpu = time.monotonic(), time.process_time()
    assert receiver.recv(timeout=1) is None
    assert time.monotonic() - started >= 0.99
    assert time.process_time() - cpu < 0.1


@pytest.mark.parametrize("timeout", [None, 30])
def test_a_waiting_recv_wakes_for_a_frame(bus_pair, timeout):
    sender, receiver = bus_pair
    received = []
    reader = threading.Thread(
        target=lambda: received.append(receiver.recv(timeout=timeout)))
    reader.start()
    time.sleep(0.2)
    sender.send(frame(0x321, data=b"\x01"))
    reader.join(DEADLINE_S)
    assert not reader.is_alive(), "recv never woke"
    assert [m.arbitration_id for m in received] == [0x321]


def test_a_descriptor_asked_for_after_reads_shows_what_waits(bus_pair):
    sender, receiver = bus_pair
    for can_id in (0x1, 0x2, 0x3):
        sender.send(frame(can_id))
    assert receiver.recv(timeout=0).arbitration_id == 0x1
    descriptor = receiver.fileno()
    # at once on the virtual bus; a shared bus's waker thread may take a
    # moment
    assert select.select([descriptor], [], [], DEADLINE_S)[0] == [descriptor]
    assert [receiver.recv(timeout=0).arbitration_id
            for _ in range(2)] == [0x2, 0x3]
    assert select.select([descriptor], [], [], 0)[0] == []
    assert receiver.recv(timeout=0) is None


def test_shutdown_wakes_a_waiting_recv(open_buses):
    bus = open_buses(channel="CAN1:")
    failures = []

    def wait():
        try:
            bus.recv()
        except can.CanOperationError as error:
            failures.append(error)

    reader = threading.Thread(target=wait, daemon=True)
    reader.start()
    time.sleep(0.2)
    # shutdown waits for the reader to leave: a reader left asleep holds both
    closer = threading.Thread(target=bus.shutdown, daemon=True)
    closer.start()
    closer.join(DEADLINE_S)
    reader.join(DEADLINE_S)
    assert not closer.is_alive() and not reader.is_alive(), (
        "shutdown left recv waiting")
    assert "shut down" in str(failures[0])


STANDARD_123 = {"can_id": 0x123, "can_mask": 0x7FF, "extended": False}
EXTENDED_PGN = {"can_id": 0x18FEF100, "can_mask": 0x1FFFFFFF,
                "extended": True}
ACCEPT_ALL = (0x00000000, 0xFFFFFFFF)

# (filters, the driver's code and mask, exact in the driver)
ACCEPTANCE = [
    (None, ACCEPT_ALL, True),
    ([], ACCEPT_ALL, True),
    ([{"can_id": 0x5, "can_mask": 0}], ACCEPT_ALL, True),
    ([{"can_id": 0, "can_mask": 0, "extended": False},
      {"can_id": 0, "can_mask": 0, "extended": True}], ACCEPT_ALL, True),
    ([{"can_id": 0, "can_mask": 0, "extended": True}], ACCEPT_ALL, False),
    ([STANDARD_123], (0x00006024, 0xFFFF1F00), False),
    ([STANDARD_123, dict(STANDARD_123, can_id=0x122)],
     (0x00004024, 0xFFFF3F00), False),
    ([EXTENDED_PGN], (0x0088F7C7, 0x07000000), False),
    # no standard frame has identifier 0x923: only the extended half counts
    ([{"can_id": 0x923, "can_mask": 0xFFF}],
     (0x18490000, 0x0780FFFF), False),
]


@pytest.mark.parametrize("filters, pair, exact", ACCEPTANCE)
def test_filters_become_the_drivers_code_and_mask(filters, pair, exact):
    assert telmira_can.acceptance_of_filters(filters) == (pair, exact)


SENTINEL = {"can_id": 0x7FE, "can_mask": 0x1FFFFFFF, "extended": True}

# (filters, frames sent, identifiers delivered)
FILTERING = [
    ([STANDARD_123],
     [frame(0x123), frame(0x124), frame(0x123, True),
      frame(0x123 << 18, True)],
     [0x123]),
    ([{"can_id": 0x10, "can_mask": 0x7F0, "extended": False}, EXTENDED_PGN],
     [frame(0x15), frame(0x25), frame(0x18FEF100, True),
      frame(0x18FEF101, True), frame(0x15, True)],
     [0x15, 0x18FEF100]),
    ([{"can_id": 0x100, "can_mask": 0x700}],
     [frame(0x1AB), frame(0x2AB), frame(0x1AB, True),
      frame(0x2AB, True), frame(0x1AB | 1 << 28, True)],
     [0x1AB, 0x1AB, 0x1AB | 1 << 28]),
    (None, [frame(0x1), frame(0x1, True, is_remote_frame=True)], [0x1, 0x1]),
]


@pytest.mark.parametrize("filters, sent, delivered", FILTERING)
def test_filters_deliver_exactly_their_frames(bus_pair, filters, sent,
                                              delivered):
    sender, receiver = bus_pair
    receiver.set_filters(filters and filters + [SENTINEL])
    for message in sent + [frame(0x7FE, True)]:
        sender.send(message)
    got = []
    while not got or got[-1] != 0x7FE:
        got.append(receiver.recv(timeout=DEADLINE_S).arbitration_id)
    assert got[:-1] == delivered


def test_the_driver_passes_what_its_pair_accepts(bus_pair):
    sender, receiver = bus_pair
    receiver.set_filters([STANDARD_123])
    for message in FILTERING[0][1]:
        sender.send(message)
    # the extended frame whose filter bytes are standard 0x123's passes it
    passed = []
    while True:
        message, filtered = receiver._recv_internal(timeout=0.2)
        if message is None:
            break
        assert filtered is False
        passed.append((message.arbitration_id, message.is_extended_id))
    assert passed == [(0x123, False), (0x123 << 18, True)]


#: The standard rates, five of which have library codes
STANDARD_RATES = [10000, 20000, 50000, 100000, 125000, 250000, 500000,
                  800000, 1000000]

# (bit rate, what the error says): the first refused by the bus, the others
# before the device is asked, 2 ** 32 + 500000 since it would wrap to 500000;
# python-can turns True and "500000" into numbers before the bus sees them
REFUSED_RATES = [
    (300000, "CAN1: on the virtual bus does not take it"),
    (9999, "does not take it"),
    (1000001, "does not take it"),
    (0, "not a rate in bit/s"),
    (-1, "not a rate in bit/s"),
    (2 ** 32 + 500000, "not a rate in bit/s"),
]


@pytest.mark.parametrize("bitrate, text", REFUSED_RATES)
def test_a_rate_no_device_takes_is_refused(open_buses, bitrate, text):
    with pytest.raises(ValueError, match=f"bitrate {bitrate!r}.*{text}"):
        open_buses(channel="CAN1:", bitrate=bitrate)
    open_buses(channel="CAN1:")  # and the device is free again


@pytest.mark.parametrize("bitrate", [True, 500000.0, "500000"])
def test_the_bus_itself_takes_only_integer_rates(open_buses, bitrate):
    with pytest.raises(ValueError, match="not a rate in bit/s"):
        telmira_can.TelmiraBus(channel="CAN1:", bitrate=bitrate)
    open_buses(channel="CAN1:")


# (sender's bit rate, listener's, heard): a port given no rate keeps the
# bus's, and so hears every rate
RATES = [(rate, None, True) for rate in STANDARD_RATES] + [
    (None, 125000, True),
    (500000, 500000, True),
    (10000, 10000, True),
    (500000, 250000, False),
    (1000000, 800000, False),
    (20000, 50000, False),
]


@pytest.mark.parametrize("kind", ["virtual", "shared"])
@pytest.mark.parametrize("sent_at, heard_at, heard", RATES)
def test_a_frame_reaches_ports_at_its_rate(open_buses, kind, sent_at,
                                           heard_at, heard):
    channels = ("CAN1:", "CAN2:") if kind == "virtual" else (
        shared_bus_name(),) * 2
    sender, listener = (
        open_buses(channel=channel, **({"bitrate": rate} if rate else {}))
        for channel, rate in zip(channels, (sent_at, heard_at)))
    sender.send(frame(0x42))
    message = listener.recv(timeout=DEADLINE_S if heard else 0.2)
    assert (message is not None) is heard


def test_a_sender_nobody_hears_goes_error_passive(open_buses):
    name = shared_bus_name()
    sender = open_buses(channel=name, bitrate=500000)
    open_buses(channel=name, bitrate=250000)
    for _ in range(20):  # 8 transmit errors each, passive from 128
        sender.send(frame(0x1))
    assert sender.state == can.BusState.PASSIVE


@pytest.mark.parametrize("channel", [None, 1, "", "@", "@bad name", "CAN9:",
                                     "CAN0:", "vcan0!", "@" + "x" * 16,
                                     "CAN1:x", "CAN1:vcan0"])
def test_a_bad_channel_is_refused(open_buses, channel):
    with pytest.raises(ValueError) as refusal:
        open_buses(channel=channel)
    assert str(refusal.value).startswith(f"channel {channel!r}: not a device "
                                         "CAN1: to CAN8:")
    for form in ("an interface name", "as vcan0", "a shared bus @name"):
        assert form in str(refusal.value)


def mappings():
    return {config["channel"]: config["mapping"]
            for config in can.detect_available_configs("telmira")}


def test_a_named_bus_takes_a_free_device_and_gives_it_back(open_buses):
    held = open_buses(channel="CAN1:")
    name = shared_bus_name()
    first = open_buses(channel=name)
    second = open_buses(channel=name)
    assert mappings() == {"CAN1:": "", "CAN2:": name, "CAN3:": name,
                          "CAN4:": "", "CAN5:": "", "CAN6:": "",
                          "CAN7:": "", "CAN8:": ""}
    first.send(frame(0x55))
    assert second.recv(timeout=DEADLINE_S).arbitration_id == 0x55
    assert held.recv(timeout=0) is None
    for bus in (first, second):
        bus.shutdown()
    assert set(mappings().values()) == {""}


def test_a_device_is_held_by_one_bus(open_buses):
    open_buses(channel="CAN3:")
    with pytest.raises(can.CanInitializationError, match="CAN3: is already"):
        open_buses(channel="CAN3:")


def test_every_device_taken_is_an_error(open_buses):
    name = shared_bus_name()
    for _ in library.DEVICES:
        open_buses(channel=name)
    with pytest.raises(can.CanInitializationError, match="no device free"):
        open_buses(channel=name)


def test_an_interface_that_cannot_open_fails_and_frees_its_device(
        open_buses):
    with pytest.raises(can.CanInitializationError) as failure:
        open_buses(channel="nosuchcan0")
    assert failure.value.error_code == library.CAN_ERR_OPEN
    assert "CAN_Init of nosuchcan0 failed with CAN_ERR_OPEN: ERROR_" in str(
        failure.value)
    assert set(mappings().values()) == {""}


@pytest.mark.parametrize("option, text", [
    ("receive_own_messages", "receive_own_messages is not supported"),
    ("fd", "CAN FD is not supported"),
])
def test_options_the_ports_cannot_serve_are_refused(open_buses, option,
                                                    text):
    with pytest.raises(can.CanInitializationError, match=text):
        open_buses(channel="CAN1:", **{option: True})
    open_buses(channel="CAN1:", **{option: False})


def test_the_state_reads_and_refuses_to_be_set(bus_pair):
    for bus in bus_pair:
        assert bus.state == can.BusState.ACTIVE
        with pytest.raises(NotImplementedError, match="read-only"):
            bus.state = can.BusState.PASSIVE


# (frame, the error: python-can's type, text, library result code)
BAD_SENDS = [
    (frame(0x800), can.CanOperationError, "ERROR_INVALID_PARAMETER (87)",
     library.CAN_ERR_WRITE),
    (frame(0x20000000, True), can.CanOperationError, "CAN_ERR_WRITE",
     library.CAN_ERR_WRITE),
    (frame(0x1, dlc=9), can.CanOperationError, "CAN_SendMsg on CAN1:",
     library.CAN_ERR_WRITE),
    (frame(0x1, is_fd=True), ValueError, "classic", None),
    (frame(0x1, is_error_frame=True), ValueError, "classic", None),
]


@pytest.mark.parametrize("message, kind, text, code", BAD_SENDS)
def test_a_refused_frame_raises_with_the_library_code(open_buses, message,
                                                      kind, text, code):
    sender = open_buses(channel="CAN1:")
    receiver = open_buses(channel="CAN2:")
    with pytest.raises(kind, match=text.replace("(", r"\(").replace(
            ")", r"\)")) as failure:
        sender.send(message)
    assert getattr(failure.value, "error_code", None) == code
    assert receiver.recv(timeout=0.1) is None


class BusyInterface:
    """library.send as an interface whose queue is full for a while."""

    def __init__(self, busy_calls):
        self.busy_calls = busy_calls
        self.calls = 0

    def __call__(self, board, port, record):
        self.calls += 1
        if self.calls <= self.busy_calls:
            return library.CAN_ERR_WRITE, library.ERROR_BUSY
        return library.CAN_OK, 0


@pytest.mark.parametrize("timeout", [None, 5])
def test_a_full_queue_is_waited_for(open_buses, monkeypatch, timeout):
    bus = open_buses(channel="CAN1:")
    busy = BusyInterface(busy_calls=20)
    monkeypatch.setattr(library, "send", busy)
    bus.send(frame(0x1), timeout=timeout)
    assert busy.calls == 21


@pytest.mark.parametrize("timeout", [0, 0.2])
def test_a_queue_that_stays_full_ends_the_send_at_its_timeout(
        open_buses, monkeypatch, timeout):
    bus = open_buses(channel="CAN1:")
    monkeypatch.setattr(library, "send", BusyInterface(busy_calls=10 ** 9))
    started = time.monotonic()
    with pytest.raises(can.CanOperationError, match="ERROR_BUSY") as failure:
        bus.send(frame(0x1), timeout=timeout)
    assert timeout <= time.monotonic() - started < timeout + DEADLINE_S
    assert failure.value.error_code == library.CAN_ERR_WRITE


def test_a_shut_down_bus_refuses_work_and_its_device_opens_again(
        open_buses):
    sender = open_buses(channel="CAN1:")
    receiver = open_buses(channel="CAN2:")
    receiver.shutdown()
    receiver.shutdown()
    for work in (lambda: receiver.send(frame(1)), lambda: receiver.recv(0),
                 receiver.fileno, lambda: receiver.state):
        with pytest.raises(can.CanOperationError, match="shut down"):
            work()
    sender.send(frame(0x10))  # to a closed port: lost
    again = open_buses(channel="CAN2:")
    sender.send(frame(0x11))
    assert again.recv(timeout=DEADLINE_S).arbitration_id == 0x11
    assert again.recv(timeout=0) is None


def test_context_manager_and_iteration(open_buses):
    sender = open_buses(channel="CAN1:")
    with can.Bus(interface="telmira", channel="CAN2:") as receiver:
        sender.send(frame(0x77))
        assert next(iter(receiver)).arbitration_id == 0x77
    with pytest.raises(can.CanOperationError):
        receiver.recv(0)


def test_buses_in_many_threads_lose_nothing(open_buses):
    senders = [open_buses(channel=f"CAN{n}:") for n in (1, 2, 3, 4)]
    receiver = open_buses(channel="CAN5:")
    count = 500  # four senders' frames fit in the receiver's queue

    def send(number, bus):
        for sequence in range(count):
            bus.send(frame(number, data=sequence.to_bytes(2, "little")))

    threads = [threading.Thread(target=send, args=(number, bus))
               for number, bus in enumerate(senders)]
    for thread in threads:
        thread.start()
    got = {number: [] for number in range(len(senders))}
    for _ in range(count * len(senders)):
        message = receiver.recv(timeout=DEADLINE_S)
        got[message.arbitration_id].append(
            int.from_bytes(message.data, "little"))
    for thread in threads:
        thread.join(DEADLINE_S)
    assert all(sequences == list(range(count)) for sequences in got.values())
    assert receiver.receive_overruns == 0


def test_overruns_are_counted(open_buses):
    sender = open_buses(channel="CAN1:")
    receiver = open_buses(channel="CAN2:")
    for _ in range(4096 + 10):
        sender.send(frame(0x1))
    assert receiver.receive_overruns == 10


def test_the_descriptor_drives_an_asyncio_notifier(bus_pair):
    sender, receiver = bus_pair

    async def receive():
        reader = can.AsyncBufferedReader()
        notifier = can.Notifier(receiver, [reader],
                                loop=asyncio.get_running_loop())
        try:
            sender.send(frame(0x99, data=b"\x07"))
            return await asyncio.wait_for(reader.get_message(), DEADLINE_S)
        finally:
            notifier.stop()

    assert seen(asyncio.run(receive())) == (0x99, False, False, 1, b"\x07")


def test_detected_configs_open_their_device(open_buses):
    configs = can.detect_available_configs("telmira")
    assert [config["channel"] for config in configs] == [
        f"CAN{n}:" for n in library.DEVICES]
    sender = can.Bus(**configs[6])
    receiver = can.Bus(**configs[7])
    with sender, receiver:
        sender.send(frame(0x3))
        assert receiver.recv(timeout=DEADLINE_S).arbitration_id == 0x3


def test_a_bus_collected_without_shutdown_frees_its_device(open_buses):
    name = shared_bus_name()
    for _ in range(3 * len(library.DEVICES)):
        can.Bus(interface="telmira", channel=name)
        can.Bus(interface="telmira", channel="CAN1:")
    gc.collect()
    assert set(mappings().values()) == {""}
    first, second = open_buses(channel=name), open_buses(channel=name)
    first.send(frame(0x66))
    assert second.recv(timeout=DEADLINE_S).arbitration_id == 0x66


def run_python(script, *arguments, **environment):
    """A python program of its own, as it ends, with its own device
    setting: the host layer reads it once a process."""
    return subprocess.run(
        [sys.executable, "-c", script, *arguments], capture_output=True,
        text=True, timeout=DEADLINE_S, env=dict(os.environ, **environment))


BAD_SETTING = """
import can, ctypes
from telmira_can import library
try:
    can.Bus(interface="telmira", channel="@x")
except can.CanInitializationError as error:
    print("refused:", error)
buffer = ctypes.create_string_buffer(library.MAPPING_SIZE)
print(library.device_call(library.telmira_can_device_mapping, 1, buffer, 17))
print(library.library_call(library.CAN_Init, 0, 1))
"""


def test_a_setting_that_does_not_parse_leaves_every_device_as_it_was():
    ran = run_python(BAD_SETTING, TELMIRA_CAN_DEVICES="garbage")
    lines = ran.stdout.splitlines()
    assert ran.returncode == 0, ran.stderr
    assert lines[0].startswith("refused: no device free for @x") and (
        "TELMIRA_CAN_DEVICES does not parse" in lines[0])
    assert lines[1:] == ["(-1, 1200)", "(4, 1200)"]


def child_on_a_bus_of_its_own(channel):
    """In a forked child: opens two buses of its own and passes a frame;
    the exit code says whether it did."""
    try:
        with can.Bus(interface="telmira", channel=channel) as sender, \
                can.Bus(interface="telmira", channel=channel) as receiver:
            sender.send(frame(0x2C))
            message = receiver.recv(timeout=DEADLINE_S)
            passed = message is not None and message.arbitration_id == 0x2C
    except BaseException:
        passed = False
    os._exit(0 if passed else 1)


def wait_or_kill(pid):
    """A child's exit status, or None when it hangs past the deadline."""
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def test_a_child_forked_while_threads_use_buses_opens_its_own(bus_pair):
    sender, receiver = bus_pair
    notifier = can.Notifier(receiver, [lambda message: None])
    stop = threading.Event()

    def send():
        while not stop.is_set():
            sender.send(frame(0x1))

    thread = threading.Thread(target=send)
    thread.start()
    exits = []
    try:
        for _ in range(10):
            channel = shared_bus_name()
            pid = os.fork()
            if pid == 0:
                child_on_a_bus_of_its_own(channel)
            exits.append(wait_or_kill(pid))
    finally:
        stop.set()
        thread.join()
        notifier.stop()
    assert exits == [0] * 10
    while receiver.recv(timeout=0) is not None:
        pass
    sender.send(frame(0x3))
    assert receiver.recv(timeout=DEADLINE_S).arbitration_id == 0x3


def test_a_forked_child_keeps_the_descriptors_a_shut_down_bus_left(
        open_buses, tmp_path):
    open_buses(channel=shared_bus_name()).shutdown()
    descriptor = os.open(tmp_path / "kept", os.O_CREAT | os.O_RDWR)
    try:
        pid = os.fork()
        if pid == 0:
            try:
                os.fstat(descriptor)
                os._exit(0)
            except OSError:
                os._exit(1)
        assert wait_or_kill(pid) == 0
    finally:
        os.close(descriptor)


def test_a_forked_child_shutting_down_its_parents_bus_keeps_its_own(
        open_buses):
    parents = open_buses(channel="CAN1:")
    pid = os.fork()
    if pid == 0:
        passed = False
        try:
            with can.Bus(interface="telmira", channel="CAN1:") as own, \
                    can.Bus(interface="telmira", channel="CAN2:") as other:
                parents.shutdown()
                own.send(frame(0x2D))
                message = other.recv(timeout=DEADLINE_S)
                passed = message is not None and message.arbitration_id == 0x2D
        except BaseException:
            pass
        os._exit(0 if passed else 1)
    assert wait_or_kill(pid) == 0


FAULT_HANDLER_BETWEEN_OPENS = """
import faulthandler, os, signal, sys
import can
first = can.Bus(interface="telmira", channel=sys.argv[1])
faulthandler.enable()
second = can.Bus(interface="telmira", channel=sys.argv[2])
os.kill(os.getpid(), signal.SIGBUS)
"""


def test_a_fault_handler_between_two_bus_opens_reports_a_sigbus_once():
    ran = run_python(FAULT_HANDLER_BETWEEN_OPENS, shared_bus_name(),
                     shared_bus_name())
    assert ran.returncode == -signal.SIGBUS
    assert ran.stderr.count("Fatal Python error: Bus error") == 1
