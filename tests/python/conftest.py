# SPDX-License-Identifier: MIT
"""Fixtures of the python-can backend's tests."""

import can
import pytest

from helpers import shared_bus_name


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
