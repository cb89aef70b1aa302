"""Texts in the library's form: zero-terminated UTF-16 units. Python strings
may hold surrogates without a pair, as the library's texts may; both
directions keep them."""

from __future__ import annotations

import ctypes
from typing import Any

from . import _abi


class Text:
    """A zero-terminated UTF-16 copy of a string, alive as long as this object."""

    __slots__ = ("buffer",)

    def __init__(self, text: str) -> None:
        if not isinstance(text, str):
            raise TypeError(f"a text must be str, not {type(text).__name__}")
        if "\0" in text:
            raise ValueError("a text of the library cannot hold U+0000")
        units = text.encode("utf-16-le", "surrogatepass")
        self.buffer = (_abi.Char16 * (len(units) // 2 + 1)).from_buffer_copy(units + b"\0\0")

    @property
    def pointer(self) -> Any:
        return ctypes.cast(self.buffer, _abi.Text)


def from_units(address: int, length: int) -> str:
    """The string of `length` UTF-16 units at `address`."""
    if not address or length <= 0:
        return ""
    return ctypes.string_at(address, length * 2).decode("utf-16-le", "surrogatepass")
