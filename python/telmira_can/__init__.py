# SPDX-License-Identifier: MIT
"""python-can's interface ``telmira``: a bus on each of TELMIRA_CE's ports.

Installed, python-can finds it through the ``can.interface`` entry point::

    import can
    with can.Bus(interface="telmira", channel="@bench", bitrate=500000) as bus:
        bus.send(can.Message(arbitration_id=0x123, data=b"\\xde\\xad"))
"""

from .bus import TelmiraBus, acceptance_of_filters

__all__ = ["TelmiraBus", "acceptance_of_filters"]
