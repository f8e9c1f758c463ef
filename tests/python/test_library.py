# SPDX-License-Identifier: MIT
"""The binding against the installed header it restates: every last error
that win32.h defines, by the same name and value, so that a value added
there without a name here fails."""

import os
import re

from telmira_can import library

_DEFINE = re.compile(r"#define\s+(ERROR_\w+)\s+(\w+)\s*")


def header_errors():
    """The header's last errors, name to value."""
    with open(os.environ["TELMIRA_WIN32_HEADER"]) as header:
        lines = [line.rstrip("\n") for line in header
                 if line.startswith("#define ERROR_")]
    defined = {}
    for line in lines:
        match = _DEFINE.fullmatch(line)
        assert match, f"a define this test cannot read: {line}"
        defined[match[1]] = int(match[2].rstrip("uU"), 0)
    assert defined, "no last error read from the header"
    return defined


def test_the_binding_has_every_last_error_of_the_header():
    ours = {name: value for name, value in vars(library).items()
            if name.startswith("ERROR_") and isinstance(value, int)}
    assert ours == header_errors()


def test_every_last_error_has_its_name_in_messages():
    for name, value in header_errors().items():
        assert library.error_text(value) == f"{name} ({value})"
    assert library.error_text(1234) == "error (1234)"
