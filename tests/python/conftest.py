# SPDX-License-Identifier: MIT
"""Fixtures of the python-can backend's tests.

Every test runs with a private runtime folder, so that its shared buses
never meet a user's, and without the user's device setting, so that CAN1:
to CAN8: start on the process's virtual bus. The libraries come from the
loader's path, which the test command sets to the build tree.
"""

import itertools
import os
import tempfile
import time

import can
import pytest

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


@pytest.fixture
def open_buses():
    """Opens telmira buses and shuts down each at the end of the test."""
    buses = []

    def open_bus(**config):
        bus = can.Bus(interface="telmira", **config)
        buses.append(bus)
        return bus

    yield open_bus
    for bus in buses:
        bus.shutdown()


@pytest.fixture(params=["virtual", "shared"])
def bus_pair(request, open_buses):
    """A sender and a receiver on one bus: the process's virtual bus
    (CAN1: and CAN2:) or a shared bus of their own."""
    if request.param == "virtual":
        channels = ("CAN1:", "CAN2:")
    else:
        channels = (shared_bus_name(),) * 2
    return tuple(open_buses(channel=channel) for channel in channels)
