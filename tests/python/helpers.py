# SPDX-License-Identifier: MIT
"""What the python-can backend's tests share.

Imported (by conftest.py) before any test opens a device, it gives every
test a private runtime folder, so that its shared buses never meet a
user's, and takes away the user's device setting, so that CAN1: to CAN8:
start on the process's virtual bus. The libraries come from the
loader's path, which the test command sets to the build tree.
"""

import itertools
import os
import tempfile
import time

# Before the host layer opens any device: it reads both then.
_runtime = tempfile.TemporaryDirectory(prefix="telmira-python-")
os.chmod(_runtime.name, 0o700)
os.environ["XDG_RUNTIME_DIR"] = _runtime.name
os.environ.pop("TELMIRA_CAN_DEVICES", None)

#: Only a hang misses it.
DEADLINE_S = 60

_bus_names = itertools.count()


def shared_bus_name():
    """A name no other test of this run uses."""
    return f"@test{next(_bus_names)}"


def until(condition, failure):
    """Wait for a condition, failing at the deadline."""
    end = time.monotonic() + DEADLINE_S
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(failure)
        time.sleep(0.02)
