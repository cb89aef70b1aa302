"""Value names as the library takes them, encoded once per client: each
name's zero-terminated UTF-16 units, their address, a one-name array for a
query of that name alone, and the type its value had when last read or
written, which the next read tries first."""

from __future__ import annotations

import ctypes
from typing import Dict, List, Union

from ._text import units

# A client keeps at most this many names; past it the cache starts again, so
# that a program that reads ever new names does not grow without end.
_LIMIT = 4096


class Name:
    """One value name in the library's form."""

    __slots__ = ("text", "units", "address", "alone", "alone_address", "type")

    def __init__(self, text: str) -> None:
        encoded = units(text)
        self.text = text
        self.units = ctypes.create_string_buffer(encoded, len(encoded))
        self.address = ctypes.addressof(self.units)
        self.alone = (ctypes.c_void_p * 1)(self.address)
        self.alone_address = ctypes.addressof(self.alone)
        # 0 while unknown, else the ValueType code seen last.
        self.type = 0


class Names(Dict[str, Name]):
    """The names a client has used, each encoded once: names[text] is its
    Name, made on first use (TypeError, ValueError for what is no name)."""

    def __missing__(self, text: str) -> Name:
        found = Name(text)
        if len(self) >= _LIMIT:
            self.clear()
        self[text] = found
        return found


def array_of(names: List[Name]) -> Union[int, "ctypes.Array[ctypes.c_void_p]", None]:
    """What a query of `names` is given: the names' addresses in one array
    (for one name, the array it keeps), which the caller keeps alive."""
    if not names:
        return None
    if len(names) == 1:
        return names[0].alone_address
    return (ctypes.c_void_p * len(names))(*[name.address for name in names])
