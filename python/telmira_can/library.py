# SPDX-License-Identifier: MIT
"""ctypes binding of TELMIRA_CE and of the host layer's device calls.

Declares the C records, constants and prototypes of ``can_api.h`` and
``telmira_platform/can_devices.h`` and loads both libraries: an installed
package the copies installed with it, found through its module
``installed_libraries``; otherwise, as from a build tree, by their sonames,
so that the loader's path decides which copy is used (the system's, or a
build tree's through ``LD_LIBRARY_PATH``). Each C function is an attribute
of this module under its C name.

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

# The host layer's last errors, as telmira_platform/win32.h defines them
ERROR_SUCCESS = 0
ERROR_INVALID_FUNCTION = 1
ERROR_FILE_NOT_FOUND = 2
ERROR_TOO_MANY_OPEN_FILES = 4
ERROR_ACCESS_DENIED = 5
ERROR_INVALID_HANDLE = 6
ERROR_NOT_READY = 21
ERROR_WRITE_FAULT = 29
ERROR_READ_FAULT = 30
ERROR_GEN_FAILURE = 31
ERROR_SHARING_VIOLATION = 32
ERROR_NOT_SUPPORTED = 50
ERROR_DEV_NOT_EXIST = 55
ERROR_INVALID_PARAMETER = 87
ERROR_INSUFFICIENT_BUFFER = 122
ERROR_BUSY = 170
ERROR_NO_DATA = 232
ERROR_BAD_DEVICE = 1200

#: Each last error above by its value, named as the constant is
ERROR_NAMES = {value: name for name, value in list(globals().items())
               if name.startswith("ERROR_")}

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


def _declare(function, result, *arguments):
    """A C function with its prototype set, so that ctypes converts and
    checks its arguments."""
    function.restype = result
    function.argtypes = arguments
    return function


def _declare_unchecked(function, result):
    """A C function of every frame's path, with its result type only: the
    conversion of arguments costs more than such a call itself, and only
    send() and receive() below call it, with small integers, the packed
    record's bytes and pointers made with ctypes.byref."""
    function.restype = result
    return function


_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_int = ctypes.c_int
_unsigned = ctypes.c_uint


def _located(name):
    """The library's file installed with this package, else its soname."""
    try:
        from . import installed_libraries
    except ImportError:
        return name
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        installed_libraries.FOLDER, name)
    return os.path.normpath(path) if os.path.exists(path) else name


# The host layer first: the library needs it, and the device calls are its
# own.
_platform = ctypes.CDLL(_located(PLATFORM_NAME))
_library = ctypes.CDLL(_located(LIBRARY_NAME))

CAN_Init = _declare(_library.CAN_Init, _i32, _u8, _u8)
CAN_Reset = _declare(_library.CAN_Reset, _i32, _u8, _u8)
# (board, port, the record as the 15 bytes of a CAN_Message): packing them
# is cheaper than filling a structure, and the call only reads them.
CAN_SendMsg = _declare_unchecked(_library.CAN_SendMsg, _i32)
# (board, port, ctypes.byref(CAN_Message))
CAN_ReceiveMsg = _declare_unchecked(_library.CAN_ReceiveMsg, _i32)
telmira_GetLastError = _declare(_platform.telmira_GetLastError, _u32)
telmira_can_receive_overruns = _declare(
    _platform.telmira_can_receive_overruns, ctypes.c_uint64, _unsigned)
# (device, ctypes.byref(Timespec))
telmira_can_receive_time = _declare_unchecked(
    _platform.telmira_can_receive_time, _int)
telmira_can_bus_status = _declare(
    _platform.telmira_can_bus_status, _int, _unsigned,
    ctypes.POINTER(BusStatus))
telmira_can_wait_descriptor = _declare(
    _platform.telmira_can_wait_descriptor, _int, _unsigned)
telmira_can_map_device = _declare(
    _platform.telmira_can_map_device, _int, _unsigned, ctypes.c_char_p)
telmira_can_device_mapping = _declare(
    _platform.telmira_can_device_mapping, _int, _unsigned, ctypes.c_char_p,
    ctypes.c_size_t)
telmira_can_set_acceptance = _declare(
    _platform.telmira_can_set_acceptance, _int, _unsigned, _u32, _u32)
telmira_can_set_bit_rate = _declare(
    _platform.telmira_can_set_bit_rate, _int, _unsigned, _u32)

#: Held over every call into either library and the reading of its last
#: error; re-entrant, since a bus collected while a thread holds it closes
#: its port in that thread
LOCK = threading.RLock()


def _new_lock_in_child():
    global LOCK
    LOCK = threading.RLock()


os.register_at_fork(after_in_child=_new_lock_in_child)


def library_call(function, *arguments):
    """Call a function of ``can_api.h``: its result code and, when that is
    not ``CAN_OK``, the last error (else 0)."""
    with LOCK:
        result = function(*arguments)
        return result, telmira_GetLastError() if result != CAN_OK else 0


def device_call(function, *arguments):
    """Call a function of ``can_devices.h``: its result and, when that is
    -1, the last error (else 0)."""
    with LOCK:
        result = function(*arguments)
        return result, telmira_GetLastError() if result < 0 else 0


def receive_overruns(device):
    """The frames CANn: lost since it was opened."""
    with LOCK:
        return telmira_can_receive_overruns(device)


def send(board, port, record):
    """``CAN_SendMsg`` of a record's 15 bytes: its result code and last
    error."""
    with LOCK:
        result = CAN_SendMsg(board, port, record)
        return result, telmira_GetLastError() if result != CAN_OK else 0


def receive(device, board, port, record, time):
    """``CAN_ReceiveMsg`` into a record and, for a frame, its receive time
    into a timespec, under one hold of the lock: the result code and last
    error of the read. ``record`` and ``time`` are pointers, made once with
    ``ctypes.byref`` of a :class:`CAN_Message` and a :class:`Timespec`."""
    with LOCK:
        result = CAN_ReceiveMsg(board, port, record)
        if result != CAN_OK:
            return result, telmira_GetLastError()
        telmira_can_receive_time(device, time)
        return result, 0


def error_text(error):
    """The last error as its name and number, as in ``ERROR_BUSY (170)``."""
    return f"{ERROR_NAMES.get(error, 'error')} ({error})"


def board_and_port(device):
    """The board and port of CANn: as the library numbers them."""
    return (device - 1) // 2, (device - 1) % 2 + 1
