# SPDX-License-Identifier: MIT
"""ctypes binding of TELMIRA_CE and of the host layer's device calls.

Declares the C records, constants and prototypes of ``can_api.h`` and
``telmira_platform/can_devices.h`` and loads both libraries by their
sonames, so the loader's path decides which copy is used (the system's, or
a build tree's through ``LD_LIBRARY_PATH``).

The library keeps one process-wide table of open ports and no locks, and
the host layer's last error belongs to the calling thread: every call goes
through the functions below, which hold :data:`LOCK` over the call and the
reading of its last error. A forked child gets a lock of its own, since
another thread of the parent may have held it at the fork.
"""

import ctypes
import os
import threading

LIBRARY_NAME = "libTELMIRA_CE.so.2"
PLATFORM_NAME = "libtelmira_platform.so.2"

#: The devices CAN1: to CAN8:
DEVICES = range(1, 9)

# Result codes
CAN_OK = 0
CAN_ERR_OPEN = 4
CAN_ERR_CLOSE = 5
CAN_ERR_ACC_CODE = 9
CAN_ERR_BAUD = 11
CAN_ERR_WRITE = 17
CAN_ERR_READ = 20

RESULT_NAMES = {
    CAN_ERR_OPEN: "CAN_ERR_OPEN",
    CAN_ERR_CLOSE: "CAN_ERR_CLOSE",
    CAN_ERR_ACC_CODE: "CAN_ERR_ACC_CODE",
    CAN_ERR_BAUD: "CAN_ERR_BAUD",
    CAN_ERR_WRITE: "CAN_ERR_WRITE",
    CAN_ERR_READ: "CAN_ERR_READ",
}

#: Bit rate in bit/s to the library's rate code
BIT_RATE_CODES = {125000: 1, 250000: 2, 500000: 3, 800000: 4, 1000000: 5}

# The host layer's last errors that the backend tells apart
ERROR_INVALID_PARAMETER = 87
ERROR_BAD_DEVICE = 1200
ERROR_BUSY = 170
ERROR_NO_DATA = 232
ERROR_NOT_SUPPORTED = 50

ERROR_NAMES = {
    0: "ERROR_SUCCESS",
    1: "ERROR_INVALID_FUNCTION",
    2: "ERROR_FILE_NOT_FOUND",
    4: "ERROR_TOO_MANY_OPEN_FILES",
    5: "ERROR_ACCESS_DENIED",
    6: "ERROR_INVALID_HANDLE",
    21: "ERROR_NOT_READY",
    29: "ERROR_WRITE_FAULT",
    30: "ERROR_READ_FAULT",
    31: "ERROR_GEN_FAILURE",
    32: "ERROR_SHARING_VIOLATION",
    50: "ERROR_NOT_SUPPORTED",
    55: "ERROR_DEV_NOT_EXIST",
    87: "ERROR_INVALID_PARAMETER",
    122: "ERROR_INSUFFICIENT_BUFFER",
    170: "ERROR_BUSY",
    232: "ERROR_NO_DATA",
    1200: "ERROR_BAD_DEVICE",
}

# enum telmira_can_state
TELMIRA_CAN_ERROR_ACTIVE = 0
TELMIRA_CAN_ERROR_WARNING = 1
TELMIRA_CAN_ERROR_PASSIVE = 2
TELMIRA_CAN_BUS_OFF = 3
TELMIRA_CAN_STOPPED = 4

#: The mapping text's longest form ("@" and a 15-letter name) and its NUL
MAPPING_SIZE = 17


class CAN_Message(ctypes.Structure):
    """One CAN frame, the 15-byte record of every device read and write."""

    _pack_ = 1
    _fields_ = [
        ("Mode", ctypes.c_uint8),
        ("RTR", ctypes.c_uint8),
        ("ID", ctypes.c_uint32),
        ("DLC", ctypes.c_uint8),
        ("Data", ctypes.c_uint8 * 8),
    ]


class Timespec(ctypes.Structure):
    """POSIX ``struct timespec`` on Linux."""

    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class BusStatus(ctypes.Structure):
    """``struct telmira_can_bus_status``."""

    _fields_ = [
        ("state", ctypes.c_int),
        ("transmit_errors", ctypes.c_uint16),
        ("receive_errors", ctypes.c_uint16),
    ]


_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_int = ctypes.c_int
_unsigned = ctypes.c_uint
_message = ctypes.POINTER(CAN_Message)

# (library, name, result type, argument types)
_PROTOTYPES = [
    ("library", "CAN_Init", ctypes.c_int32, [_u8, _u8]),
    ("library", "CAN_Reset", ctypes.c_int32, [_u8, _u8]),
    ("library", "CAN_ConfigWithoutStructure", ctypes.c_int32,
     [_u8, _u8, _u32, _u32, _u8]),
    ("library", "CAN_SendMsg", ctypes.c_int32, [_u8, _u8, _message]),
    ("library", "CAN_ReceiveMsg", ctypes.c_int32, [_u8, _u8, _message]),
    ("platform", "telmira_GetLastError", ctypes.c_uint32, []),
    ("platform", "telmira_can_receive_overruns", ctypes.c_uint64,
     [_unsigned]),
    ("platform", "telmira_can_receive_time", _int,
     [_unsigned, ctypes.POINTER(Timespec)]),
    ("platform", "telmira_can_bus_status", _int,
     [_unsigned, ctypes.POINTER(BusStatus)]),
    ("platform", "telmira_can_wait_descriptor", _int, [_unsigned]),
    ("platform", "telmira_can_map_device", _int,
     [_unsigned, ctypes.c_char_p]),
    ("platform", "telmira_can_device_mapping", _int,
     [_unsigned, ctypes.c_char_p, ctypes.c_size_t]),
    ("platform", "telmira_can_set_acceptance", _int,
     [_unsigned, _u32, _u32]),
]

#: Held over every call into either library and the reading of its last
#: error; re-entrant, since a bus collected while a thread holds it closes
#: its port in that thread
LOCK = threading.RLock()


def _new_lock_in_child():
    global LOCK
    LOCK = threading.RLock()


os.register_at_fork(after_in_child=_new_lock_in_child)


def _load():
    # The host layer first: the library needs it, and the device calls are
    # its own.
    libraries = {
        "platform": ctypes.CDLL(PLATFORM_NAME),
        "library": ctypes.CDLL(LIBRARY_NAME),
    }
    functions = {}
    for library, name, result, arguments in _PROTOTYPES:
        function = getattr(libraries[library], name)
        function.restype = result
        function.argtypes = arguments
        functions[name] = function
    return functions


_functions = _load()
_last_error = _functions["telmira_GetLastError"]
_send = _functions["CAN_SendMsg"]
_receive = _functions["CAN_ReceiveMsg"]
_receive_time = _functions["telmira_can_receive_time"]


def library_call(name, *arguments):
    """Call a function of ``can_api.h``: its result code and, when that is
    not ``CAN_OK``, the last error (else 0)."""
    function = _functions[name]
    with LOCK:
        result = function(*arguments)
        return result, _last_error() if result != CAN_OK else 0


def device_call(name, *arguments):
    """Call a function of ``can_devices.h``: its result and, when that is
    -1, the last error (else 0)."""
    function = _functions[name]
    with LOCK:
        result = function(*arguments)
        return result, _last_error() if result < 0 else 0


def receive_overruns(device):
    """The frames CANn: lost since it was opened."""
    with LOCK:
        return _functions["telmira_can_receive_overruns"](device)


def send(board, port, record):
    """``CAN_SendMsg`` of a record: its result code and last error."""
    with LOCK:
        result = _send(board, port, record)
        return result, _last_error() if result != CAN_OK else 0


def receive(device, board, port, record, time):
    """``CAN_ReceiveMsg`` into a record and, for a frame, its receive time
    into a timespec, under one hold of the lock: the result code and last
    error of the read."""
    with LOCK:
        result = _receive(board, port, record)
        if result != CAN_OK:
            return result, _last_error()
        _receive_time(device, time)
        return result, 0


def error_text(error):
    """The last error as its name and number, as in ``ERROR_BUSY (170)``."""
    return f"{ERROR_NAMES.get(error, 'error')} ({error})"


def board_and_port(device):
    """The board and port of CANn: as the library numbers them."""
    return (device - 1) // 2, (device - 1) % 2 + 1
