# SPDX-License-Identifier: MIT
"""The python-can bus over TELMIRA_CE's ports CAN1: to CAN8:."""

import ctypes
import logging
import math
import os
import re
import select
import struct
import threading
import time
import weakref
from typing import Any, List, Optional, Tuple

from can import (
    BusABC,
    BusState,
    CanInitializationError,
    CanOperationError,
    Message,
)
from can.typechecking import AutoDetectedConfig, CanFilters

from . import library

log = logging.getLogger("can.telmira")

# CAN_Message as bytes: Mode, RTR, ID (little-endian), DLC, eight data bytes
_RECORD = struct.Struct("<BBIB8s")

_DEVICE_CHANNEL = re.compile(r"CAN([1-8]):")
_CHANNEL_FORMS = ("not a device CAN1: to CAN8: (with its colon), an "
                  "interface name (1 to 15 letters, digits, '_', '-' or "
                  "'.', as vcan0) nor a shared bus @name (1 to 15 letters, "
                  "digits, '_' or '-')")

_STATES = {
    library.TELMIRA_CAN_ERROR_ACTIVE: BusState.ACTIVE,
    library.TELMIRA_CAN_ERROR_WARNING: BusState.ACTIVE,
    library.TELMIRA_CAN_ERROR_PASSIVE: BusState.PASSIVE,
    library.TELMIRA_CAN_BUS_OFF: BusState.ERROR,
    library.TELMIRA_CAN_STOPPED: BusState.ERROR,
}

_ACCEPT_ALL = (0x00000000, 0xFFFFFFFF)
_LARGEST_RATE = 0xFFFFFFFF  # the call's uint32_t
_STANDARD_IDS = 0x7FF
_EXTENDED_IDS = 0x1FFFFFFF

# A send that finds the interface's queue full tries again after a pause
# that doubles up to this, so that a long wait costs little CPU time.
_LONGEST_SEND_PAUSE_S = 0.005

# Devices held by the buses of this process, and the lock over choosing and
# opening one, so that two buses never take the same device (re-entrant, as
# library.LOCK is).
_held_devices = set()
_opening = threading.RLock()

# The buses of this process, and the devices a forked child's parent held:
# the child has none of its parent's devices, and closes its copy of such a
# device's port before it opens the device as its own.
_buses = weakref.WeakSet()
_inherited_devices = set()


def _leave_parents_buses():
    """In a forked child: fresh locks, since another thread of the parent
    may have held them at the fork, and none of the parent's buses."""
    global _opening
    _opening = threading.RLock()
    _inherited_devices.update(_held_devices)
    _held_devices.clear()
    for bus in list(_buses):
        bus._leave_in_child()


os.register_at_fork(after_in_child=_leave_parents_buses)


def _release(device, restored):
    """Give a device its mapping back (None: leave it) and free it."""
    if restored is not None:
        library.device_call(library.telmira_can_map_device, device,
                            restored.encode())
    _held_devices.discard(device)


def _close_port(board, port, device, restored, descriptors):
    """Close a bus's port and free its device: at shutdown, or when a bus
    that was never shut down is collected."""
    with _opening:
        library.library_call(library.CAN_Reset, board, port)
        _release(device, restored)
    for descriptor in descriptors:
        os.close(descriptor)


def _library_error(kind, call, result, error):
    """A python-can exception for a failed library call: the result code as
    its error code, the call and the last error in its text."""
    name = library.RESULT_NAMES.get(result, "result")
    return kind(f"{call} failed with {name}: {library.error_text(error)}",
                error_code=result)


def _device_error(kind, call, error):
    """A python-can exception for a failed device call: the last error as
    its error code."""
    return kind(f"{call} failed: {library.error_text(error)}",
                error_code=error)


def _standard_layout(can_id):
    """Filter bytes 0 and 1 of a standard identifier."""
    return (can_id >> 3 & 0xFF) | (can_id & 0x7) << 13


def _extended_layout(can_id):
    """Filter bytes 0 to 3 of an extended identifier."""
    return ((can_id >> 21 & 0xFF) | (can_id >> 13 & 0xFF) << 8
            | (can_id >> 5 & 0xFF) << 16 | (can_id & 0x1F) << 27)


# For each frame kind: whether a filter applies to it, its identifiers, and
# its layout in the filter bytes.
_KINDS = [
    (False, _STANDARD_IDS, _standard_layout),
    (True, _EXTENDED_IDS, _extended_layout),
]


def acceptance_of_filters(filters):
    """The driver's acceptance code and mask for python-can filters, and
    whether they filter exactly.

    The controller's one code and mask judge standard and extended frames
    at once, each in its own layout, and a standard frame's last two filter
    bytes are its data: so one pair is exact only for filters that take
    every frame. For any other filters the pair passes every frame they
    take and some they do not, which python-can then refuses.
    """
    pairs = []
    takes_every = {False: False, True: False}
    for can_filter in filters or [{"can_id": 0, "can_mask": 0}]:
        can_id, can_mask = can_filter["can_id"], can_filter["can_mask"]
        for extended, ids, layout in _KINDS:
            if can_filter.get("extended", extended) != extended:
                continue
            if can_id & can_mask & ~ids:
                continue  # no frame of this kind has such an identifier
            takes_every[extended] |= can_mask & ids == 0
            pairs.append((layout(can_id & can_mask), layout(can_mask & ids)))
    if all(takes_every.values()) or not pairs:
        return _ACCEPT_ALL, all(takes_every.values())
    code, care = pairs[0]
    for other_code, other_care in pairs[1:]:
        care &= other_care & ~(code ^ other_code)
    return (code & care, ~care & 0xFFFFFFFF), False


def _device_mapping(device):
    """CANn:'s mapping text, or None where it cannot be read."""
    buffer = ctypes.create_string_buffer(library.MAPPING_SIZE)
    length, _ = library.device_call(library.telmira_can_device_mapping,
                                    device, buffer, len(buffer))
    return None if length < 0 else buffer.value.decode()


class TelmiraBus(BusABC):
    """A CAN bus on one of TELMIRA_CE's devices CAN1: to CAN8:.

    :param channel:
        ``"CAN1:"`` to ``"CAN8:"``, the device as the host layer's setting
        ``TELMIRA_CAN_DEVICES`` maps it; or a Linux CAN interface's name
        (``"vcan0"``) or ``"@name"`` (the bus of that name shared by the
        user's processes), for which the bus maps a device that no bus of
        this process holds, and gives it its mapping back at shutdown.
    :param bitrate:
        in bit/s: a standard rate from 10000 to 1000000 (the virtual and
        shared buses take those only; a Linux CAN interface takes what its
        controller can time); absent, the port keeps the rate its bus runs
        at.
    :param can_filters:
        python-can's filters; see :func:`acceptance_of_filters` for how
        much of them the driver applies.
    :param receive_own_messages:
        must be false: a frame never reaches its sender on these buses.
    :param fd:
        must be false: the ports carry classic CAN frames only.

    :raises ValueError: for a channel or bit rate outside those above
    :raises ~can.CanInitializationError:
        when the device cannot be mapped, opened or configured, with the
        library's result code and its last error
    """

    def __init__(self, channel: Any = None,
                 can_filters: Optional[CanFilters] = None,
                 bitrate: Optional[int] = None,
                 receive_own_messages: bool = False, fd: bool = False,
                 **kwargs: Any) -> None:
        if receive_own_messages:
            raise CanInitializationError(
                "receive_own_messages is not supported: a frame never "
                "reaches the device that sent it")
        if fd:
            raise CanInitializationError(
                "CAN FD is not supported: the ports carry classic frames")
        self._check_rate(bitrate)
        self._open = False
        self._channel_text = channel
        with _opening:
            self._device, self._restored = self._take_device(channel)
            try:
                self._open_port(bitrate)
            except Exception:
                self._release_device()
                raise
        self.channel = channel
        self.channel_info = (f"TELMIRA_CE CAN{self._device}: on "
                             f"{self._mapping_text()}")
        self._record = library.CAN_Message()
        self._time = library.Timespec()
        self._record_pointer = ctypes.byref(self._record)
        self._time_pointer = ctypes.byref(self._time)
        self._receiving = threading.Lock()
        self._wake_reader, self._wake_writer = os.pipe()
        self._poller = select.poll()
        self._poller.register(self._wake_reader, select.POLLIN)
        self._wait_descriptor = None
        self._filtered_by_driver = True
        self._closer = weakref.finalize(
            self, _close_port, self._board, self._port, self._device,
            self._restored, (self._wake_reader, self._wake_writer))
        _buses.add(self)
        self._open = True
        try:
            super().__init__(channel, can_filters=can_filters, **kwargs)
        except Exception:
            self.shutdown()
            raise

    @staticmethod
    def _check_rate(bitrate):
        """Refuses what is no number of bit/s; the device judges the rest,
        since which rates it takes depends on its bus."""
        if bitrate is None:
            return
        if (not isinstance(bitrate, int) or isinstance(bitrate, bool)
                or not 0 < bitrate <= _LARGEST_RATE):
            raise ValueError(f"bitrate {bitrate!r} is not a rate in bit/s")

    @staticmethod
    def _take_device(channel):
        """The device for a channel and the mapping to give it back at
        shutdown (None to leave it)."""
        if not isinstance(channel, str) or not channel:
            raise ValueError(f"channel {channel!r}: {_CHANNEL_FORMS}")
        named = _DEVICE_CHANNEL.fullmatch(channel)
        if named:
            device = int(named.group(1))
            if device in _held_devices:
                raise CanInitializationError(
                    f"{channel} is already held by another bus of this "
                    "process")
            _held_devices.add(device)
            return device, None
        unmappable = False
        for device in library.DEVICES:
            if device in _held_devices:
                continue
            previous = _device_mapping(device)
            if previous is None:
                # a mapping that cannot be read cannot be given back
                unmappable = True
                continue
            result, error = library.device_call(
                library.telmira_can_map_device, device, channel.encode())
            if result == 0:
                _held_devices.add(device)
                return device, previous
            if error == library.ERROR_INVALID_PARAMETER:
                raise ValueError(f"channel {channel!r}: {_CHANNEL_FORMS}")
            if error != library.ERROR_BUSY:
                raise _device_error(CanInitializationError,
                                    "telmira_can_map_device", error)
        if unmappable:
            raise CanInitializationError(
                f"no device free for {channel}: the devices this process "
                "does not hold have no mapping to give back (the setting "
                f"TELMIRA_CAN_DEVICES does not parse: "
                f"{library.error_text(library.ERROR_BAD_DEVICE)})")
        raise CanInitializationError(
            f"no device free for {channel}: CAN1: to CAN8: are all open in "
            "this process")

    def _release_device(self):
        _release(self._device, self._restored)

    def _leave_in_child(self):
        """In a forked child: the bus is the parent's, so it is shut down
        here without closing anything of the parent's."""
        if not self._open:
            return
        self._open = False
        self._closer.detach()
        self._receiving = threading.Lock()
        os.close(self._wake_reader)
        os.close(self._wake_writer)

    def _open_port(self, bitrate):
        self._board, self._port = library.board_and_port(self._device)
        if self._device in _inherited_devices:
            library.library_call(library.CAN_Reset, self._board, self._port)
            _inherited_devices.discard(self._device)
        result, error = library.library_call(library.CAN_Init, self._board,
                                             self._port)
        if result != library.CAN_OK:
            raise _library_error(CanInitializationError,
                                 f"CAN_Init of {self._device_name()}",
                                 result, error)
        try:
            if bitrate is not None:
                self._set_bit_rate(bitrate)
        except Exception:
            library.library_call(library.CAN_Reset, self._board, self._port)
            raise

    def _set_bit_rate(self, bitrate):
        result, error = library.device_call(library.telmira_can_set_bit_rate,
                                            self._device, bitrate)
        if result == 0:
            return
        if error == library.ERROR_INVALID_PARAMETER:
            raise ValueError(
                f"bitrate {bitrate!r}: {self._device_name()} on "
                f"{self._mapping_text()} does not take it (the standard "
                "rates from 10000 to 1000000 bit/s)")
        raise _device_error(CanInitializationError,
                            f"telmira_can_set_bit_rate({bitrate}) of "
                            f"{self._device_name()}", error)

    def _device_name(self):
        """The channel as the program named it, for messages: never a
        device chosen for it."""
        return self._channel_text

    def _mapping_text(self):
        mapping = _device_mapping(self._device)
        return mapping or "the virtual bus"

    def _check_open(self):
        if not self._open:
            raise CanOperationError(
                f"the bus on {self._device_name()} is shut down")

    def _apply_filters(self, filters: Optional[CanFilters]) -> None:
        (code, mask), exact = acceptance_of_filters(filters)
        result, error = library.device_call(
            library.telmira_can_set_acceptance, self._device, code, mask)
        if result < 0:
            raise _device_error(CanOperationError,
                                "telmira_can_set_acceptance", error)
        self._filtered_by_driver = exact

    def send(self, msg: Message, timeout: Optional[float] = None) -> None:
        """Send a frame; while the interface's queue is full, try again
        until ``timeout`` seconds have passed (None: until it is sent).

        On a Linux CAN interface each try itself waits while frames leave
        the full queue, and gives up after one second in which none has
        left (a stalled controller), so a send may outlast a ``timeout``
        shorter than that second.

        :raises ValueError: for a CAN FD or error frame
        :raises ~can.CanOperationError:
            when the device refuses the frame or the queue stays full, with
            the library's result code
        """
        self._check_open()
        if msg.is_fd or msg.is_error_frame:
            raise ValueError("only classic CAN data and remote frames can "
                             "be sent")
        record = _RECORD.pack(msg.is_extended_id, msg.is_remote_frame,
                              msg.arbitration_id, msg.dlc, msg.data)
        result, error = library.send(self._board, self._port, record)
        if result != library.CAN_OK:
            self._send_once_ready(record, timeout, result, error)

    def _send_once_ready(self, record, timeout, result, error):
        """Sends a record the interface refused with ``error``: again while
        its queue is full, until ``timeout``."""
        deadline = None if timeout is None else time.monotonic() + timeout
        pause = 0.0001
        while True:
            left = math.inf if deadline is None else (
                deadline - time.monotonic())
            if error != library.ERROR_BUSY or left <= 0:
                raise _library_error(CanOperationError,
                                     f"CAN_SendMsg on {self._device_name()}",
                                     result, error)
            time.sleep(min(pause, left))
            pause = min(2 * pause, _LONGEST_SEND_PAUSE_S)
            result, error = library.send(self._board, self._port, record)
            if result == library.CAN_OK:
                return

    def _recv_internal(
            self, timeout: Optional[float]) -> Tuple[Optional[Message], bool]:
        with self._receiving:
            self._check_open()
            message = self._read()
            if message is not None:
                return message, self._filtered_by_driver
            # Nothing waits: sleep on the descriptor until a frame comes,
            # the timeout passes or shutdown wakes it.
            deadline = None if timeout is None else (
                time.monotonic() + timeout)
            self._watch()
            while True:
                if deadline is None:
                    self._poller.poll()
                else:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return None, False
                    self._poller.poll(math.ceil(left * 1000))
                self._check_open()
                message = self._read()
                if message is not None:
                    return message, self._filtered_by_driver

    def _watch(self):
        """The device's descriptor in the poller, asked for when a read
        first has to wait: until a program asks, the driver keeps no
        descriptor in step with the queue, which would cost two system
        calls a frame while the reader keeps up."""
        if self._wait_descriptor is not None:
            return self._wait_descriptor
        descriptor, error = library.device_call(
            library.telmira_can_wait_descriptor, self._device)
        if descriptor < 0:
            raise _device_error(CanOperationError,
                                "telmira_can_wait_descriptor", error)
        # Two threads asking at once get the same descriptor: registering
        # it twice changes nothing.
        self._poller.register(descriptor, select.POLLIN)
        self._wait_descriptor = descriptor
        return descriptor

    def _read(self):
        """The frame waiting on the port, or None."""
        result, error = library.receive(self._device, self._board,
                                        self._port, self._record_pointer,
                                        self._time_pointer)
        if result != library.CAN_OK:
            if error == library.ERROR_NO_DATA:
                return None
            raise _library_error(CanOperationError,
                                 f"CAN_ReceiveMsg on {self._device_name()}",
                                 result, error)
        mode, remote, can_id, dlc, data = _RECORD.unpack_from(self._record)
        received = self._time
        return Message(
            timestamp=received.tv_sec + received.tv_nsec * 1e-9,
            arbitration_id=can_id,
            is_extended_id=mode == 1,
            is_remote_frame=remote == 1,
            dlc=dlc,
            data=data[:dlc],  # a remote frame's is dropped by Message
            channel=self.channel,
        )

    def fileno(self) -> int:
        """A descriptor that is readable while a frame waits: for select,
        poll or an asyncio reader. The driver owns it; never close it.

        :raises ~can.CanOperationError: when no descriptor can be made
        """
        self._check_open()
        return self._watch()

    @property
    def state(self) -> BusState:
        """The bus state: :attr:`~can.BusState.ACTIVE` on buses without one
        (the virtual and shared buses, vcan). Read-only."""
        self._check_open()
        status = library.BusStatus()
        result, error = library.device_call(
            library.telmira_can_bus_status, self._device,
            ctypes.byref(status))
        if result == 0:
            return _STATES[status.state]
        if error == library.ERROR_NOT_SUPPORTED:
            return BusState.ACTIVE
        raise _device_error(CanOperationError, "telmira_can_bus_status",
                            error)

    @state.setter
    def state(self, new_state: BusState) -> None:
        raise NotImplementedError(
            "the bus state is read-only: the controller sets it")

    @property
    def receive_overruns(self) -> int:
        """The frames this port lost since it was opened."""
        self._check_open()
        return library.receive_overruns(self._device)

    def shutdown(self) -> None:
        """Close the port, and give a mapped device its mapping back; a bus
        waiting in another thread's recv raises
        :class:`~can.CanOperationError`. A bus collected without it is
        closed so too."""
        if not self._open:
            return
        self._open = False
        super().shutdown()
        os.write(self._wake_writer, b"\0")
        with self._receiving:
            self._closer()
        _buses.discard(self)

    @staticmethod
    def _detect_available_configs() -> List[AutoDetectedConfig]:
        """Every device whose mapping reads, with its mapping ("" for the
        process's virtual bus)."""
        configs = []
        for device in library.DEVICES:
            mapping = _device_mapping(device)
            if mapping is not None:
                configs.append({"interface": "telmira",
                                "channel": f"CAN{device}:",
                                "mapping": mapping})
        return configs
