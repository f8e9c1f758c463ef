# SPDX-License-Identifier: MIT
"""In the VM: python-can's own socketcan interface and the interface
telmira on vcan0 exchange frames both ways, and a send on a transmit queue
that stalls ends at its timeout.

Usage: python_vm_guest.py SOURCES METADATA [--list-files]

SOURCES holds the backend's package and METADATA its build's metadata;
--list-files (on the build machine) prints every file this program loads,
for the guest's initramfs.
"""

import importlib
import pathlib
import subprocess
import sys
import time

sys.path[:0] = sys.argv[1:3]

import can  # noqa: E402

DEADLINE_S = 30

FRAMES = [
    can.Message(arbitration_id=0x123, is_extended_id=False,
                data=b"\xde\xad\xbe\xef"),
    can.Message(arbitration_id=0x1FFFFFFF, data=bytes(range(8))),
    can.Message(arbitration_id=0x7FF, is_extended_id=False,
                is_remote_frame=True, dlc=3),
    can.Message(arbitration_id=0x12345678, data=b""),
]


def seen(message):
    data = b"" if message.is_remote_frame else bytes(message.data)
    return (message.arbitration_id, message.is_extended_id,
            message.is_remote_frame, message.dlc, data)


def exchange(sender, receiver, what):
    started = time.time()
    for message in FRAMES:
        sender.send(message)
    got = [receiver.recv(timeout=DEADLINE_S) for _ in FRAMES]
    if None in got or [seen(m) for m in got] != [seen(m) for m in FRAMES]:
        raise AssertionError(f"{what}: sent {FRAMES}, got {got}")
    if not all(started <= m.timestamp <= time.time() for m in got):
        raise AssertionError(f"{what}: times outside the run: {got}")
    print(f"{what}: {len(got)} frames as sent")


def filtered(theirs, ours):
    ours.set_filters([{"can_id": 0x123, "can_mask": 0x7FF,
                       "extended": False}])
    for can_id, extended in [(0x124, False), (0x123, True), (0x123, False)]:
        theirs.send(can.Message(arbitration_id=can_id,
                                is_extended_id=extended))
    message = ours.recv(timeout=DEADLINE_S)
    if seen(message)[:2] != (0x123, False) or ours.recv(0.2) is not None:
        raise AssertionError(f"filtered: got {message}")
    print("filtered: the standard frame 0x123 alone")


def stalled_send():
    """vcan3's queue passes two frames and holds two more, then a frame
    each 16 s: a send waits for room while none leaves, and raises once
    the driver's second without progress and the timeout have passed."""
    # the shell would run busybox's own tc, which knows no tbf
    subprocess.run("ip link add dev vcan3 type vcan && /bin/tc qdisc add dev "
                   "vcan3 root tbf rate 8bit burst 32 limit 32 && "
                   "ip link set vcan3 up", shell=True, check=True)
    try:
        with can.Bus(interface="telmira", channel="vcan3") as bus:
            queued = 0
            for n in range(100):
                started = time.monotonic()
                try:
                    bus.send(can.Message(arbitration_id=n), timeout=0.5)
                except can.CanOperationError as error:
                    took = time.monotonic() - started
                    busy = "ERROR_BUSY" in str(error)
                    if not busy or not 0.9 <= took < DEADLINE_S:
                        raise AssertionError(
                            f"after {took:.2f} s: {error}")
                    break
                queued += 1
            else:
                raise AssertionError("100 frames queued on a stalled queue")
            print(f"stalled send: {queued} queued, the next raised after "
                  f"{took:.1f} s")
    finally:
        subprocess.run(["ip", "link", "del", "vcan3"], check=True)


def main():
    with can.Bus(interface="socketcan", channel="vcan0") as theirs, \
            can.Bus(interface="telmira", channel="vcan0") as ours:
        exchange(ours, theirs, "telmira to socketcan")
        exchange(theirs, ours, "socketcan to telmira")
        filtered(theirs, ours)
        if ours.state != can.BusState.ACTIVE:
            raise AssertionError(f"state {ours.state}")
        print("python-can's socketcan and telmira on vcan0: all good")
    stalled_send()


def list_files():
    # what main's two buses import
    for name in ("can.interfaces.socketcan", "telmira_can"):
        importlib.import_module(name)
    modules = list(sys.modules.values())
    # with their compiled forms, which emulation would be slow to redo
    files = {path for module in modules
             for path in (getattr(module, "__file__", None),
                          getattr(module, "__cached__", None))
             if path and pathlib.Path(path).is_file()}
    for folder in sys.argv[1:3]:
        for path in pathlib.Path(folder).rglob("*"):
            if path.is_file() and "__pycache__" not in path.parts:
                files.add(str(path))
    print("\n".join(sorted(files | {__file__})))


if __name__ == "__main__":
    list_files() if "--list-files" in sys.argv else main()
