"""The package's view of the binary interface against include/attrclient/attrclient.h:
the slot of every operation, and every result code."""

import os
import re

import pytest

from attrclient import _abi, errors

HEADER = os.environ.get("ATTRCLIENT_HEADER") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "include", "attrclient", "attrclient.h"
)


@pytest.fixture(scope="module")
def header():
    if not os.path.isfile(HEADER):
        pytest.skip(f"no header at {HEADER}")
    with open(HEADER, encoding="utf-8") as text:
        return text.read()


def c_tables(header):
    """Interface name -> operation names in slot order, from the C view's tables."""
    tables = {}
    for name, body in re.findall(r"typedef struct (I\w+)Vtbl \{(.*?)\} I\w+Vtbl;", header, re.S):
        slots = []
        for line in body.splitlines():
            line = line.strip()
            if line.startswith("ATTR_ROOT_SLOTS"):
                slots += ["QueryInterface", "AddRef", "Release"]
            elif line.startswith("ATTR_HOST_SLOTS"):
                slots += ["GetHost", "SetHost", "Init"]
            else:
                match = re.search(r"\(ATTR_CALL ?\* ?(\w+)\)", line)
                if match:
                    slots.append(match.group(1))
        tables[name] = slots
    return tables


def test_every_table_has_the_header_slot_order(header):
    tables = c_tables(header)
    for interface, operations in _abi.INTERFACES.items():
        assert [name for name, _, _ in operations] == tables[interface], interface


def test_every_result_code_of_the_header(header):
    codes = dict(re.findall(r"#define ATTR_([SE]_\w+) ATTR_RESULT\((0x[0-9A-Fa-f]+|\d+)\)", header))
    assert len(codes) >= 18
    for name, value in codes.items():
        value = int(value, 0)
        signed = value - (1 << 32) if value & 0x80000000 else value
        assert getattr(errors, name) == signed, name
        assert errors.describe(signed)[0] == "ATTR_" + name
