# SPDX-License-Identifier: MIT
"""What the tools' tests share: the tools' folder from the command line,
a deadline only a hang misses, a time zone that is not UTC, and a test case
whose shared buses live in a private runtime folder."""
import os
import sys
import tempfile
import time
import unittest

TOOLS = os.path.abspath(sys.argv.pop(1))
DEADLINE_S = 60  # only a hang misses it

# The tools and the tests run in a zone half an hour off UTC, so that a
# time printed in UTC where local time is due shows on a machine in UTC.
os.environ["TZ"] = "XST-5:30"
time.tzset()


def tool(name):
    """The path of the built tool `name`."""
    return os.path.join(TOOLS, name)


def until(condition, failure):
    """Waits for `condition`; AssertionError(`failure`) at the deadline."""
    end = time.monotonic() + DEADLINE_S
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(failure)
        time.sleep(0.05)


class PrivateBusTest(unittest.TestCase):
    """Each test with a runtime folder of its own and the class's DEVICES
    as the device setting."""

    DEVICES = ""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        os.environ["XDG_RUNTIME_DIR"] = self.folder.name
        os.environ["TELMIRA_CAN_DEVICES"] = self.DEVICES

    def tearDown(self):
        self.folder.cleanup()

    def file(self, name):
        """A path in the test's runtime folder."""
        return os.path.join(self.folder.name, name)
