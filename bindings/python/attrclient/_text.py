"""Texts in the library's form: zero-terminated UTF-16 units. Python strings
may hold surrogates without a pair, as the library's texts may; both
directions keep them."""

from __future__ import annotations

import codecs
import ctypes

# The codec's own functions: str.encode("utf-16-le") looks the codec up by
# name on every call, which costs more than the conversion of a short text.
_encode = codecs.utf_16_le_encode
decode = codecs.utf_16_le_decode


def units(text: str) -> bytes:
    """The zero-terminated UTF-16 units of `text`; bytes pass as an address
    to the library without a copy."""
    if not isinstance(text, str):
        raise TypeError(f"a text must be str, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError("a text of the library cannot hold U+0000")
    return _encode(text, "surrogatepass")[0] + b"\0\0"


def from_units(address: int, length: int) -> str:
    """The string of `length` UTF-16 units at `address`."""
    if not address or length <= 0:
        return ""
    return decode(ctypes.string_at(address, length * 2), "surrogatepass", True)[0]
