# SPDX-License-Identifier: MIT
"""The backend installed into a scratch prefix: python-can finds the
interface by its entry point alone, and it loads the installed libraries."""

import os
import subprocess
import sys

from helpers import DEADLINE_S

# Run in a fresh interpreter that knows only the prefix: no import of ours.
PROGRAM = """
import can
with can.Bus(interface="telmira", channel="CAN1:") as sender, \\
        can.Bus(interface="telmira", channel="CAN2:") as receiver:
    sender.send(can.Message(arbitration_id=0x123, data=b"\\\\x01"))
    message = receiver.recv(timeout=60)
    print(message.arbitration_id, type(receiver).__module__)
import telmira_can
print(telmira_can.__file__)
with open("/proc/self/maps") as maps:
    print(*sorted({line.split()[-1] for line in maps
                   if "TELMIRA_CE" in line}), sep="\\n")
"""


# ctypes alone loads the installed library by its path: the host layer
# beside it is found through the library's own search path.
CTYPES_PROGRAM = """
import ctypes, sys
library = ctypes.CDLL(sys.argv[1])
print(library.CAN_Init(0, 1), library.CAN_Reset(0, 1))
"""


def clean_environment(**variables):
    """The environment of the tests, without any variable that would point
    the loader or python at a build tree, and with the given ones."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    environment.update(variables)
    return environment


def test_python_can_finds_the_installed_interface(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["TELMIRA_BUILD_DIR"],
                    "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL, timeout=DEADLINE_S)
    [library] = prefix.glob("lib/**/libTELMIRA_CE.so.2")
    packages = prefix / "lib" / "python3" / "dist-packages"
    lines = subprocess.run([sys.executable, "-c", PROGRAM], check=True,
                           capture_output=True, text=True, cwd=tmp_path,
                           env=clean_environment(PYTHONPATH=str(packages)),
                           timeout=DEADLINE_S).stdout.splitlines()
    assert lines[0] == "291 telmira_can.bus"
    assert lines[1] == str(packages / "telmira_can" / "__init__.py")
    loaded = lines[2:]
    assert len(loaded) == 1
    assert loaded[0] == str(library.resolve())

    called = subprocess.run([sys.executable, "-c", CTYPES_PROGRAM,
                             str(library)], check=True, capture_output=True,
                            text=True, cwd=tmp_path,
                            env=clean_environment(), timeout=DEADLINE_S)
    assert called.stdout == "0 0\n"
