"""Reading and writing the values of a value set, in as few library calls as
its interface allows: a value's type is not told, so a read tries the type
the name had last (text for a name never seen), and each reader takes one
call: GetBinary straight into a buffer that holds any value, GetQword, or
GetString and the string's three."""

from __future__ import annotations

import ctypes
import threading
from typing import Any, Callable, Dict, Optional, Tuple

from . import _abi
from ._names import Name
from ._text import decode as _decode, units
from .errors import E_MORE_DATA, E_NOT_FOUND, E_TYPE_MISMATCH, Error, FileName


TEXT, BINARY, U64 = 1, 2, 3
# The types a read tries, in order: the type the name had last first.
_ORDER_OF_TYPES = {
    0: (TEXT, BINARY, U64),
    TEXT: (TEXT, BINARY, U64),
    BINARY: (BINARY, TEXT, U64),
    U64: (U64, TEXT, BINARY),
}

_U64_LIMIT = 1 << 64
# The library stores no value of 65,536 bytes or more: a buffer this size
# takes any value in one GetBinary.
_BINARY_ROOM = 65536


# What a read gives for a name the value set does not hold.
ABSENT: Any = object()
# What a reader gives for a value of another type.
OTHER_TYPE: Any = object()


class Scratch:
    """Out variables and a binary buffer that holds any value."""

    __slots__ = ("out", "out_address", "number", "number_address", "size", "size_address", "buffer",
                 "buffer_address", "view")

    def __init__(self) -> None:
        self.out = ctypes.c_void_p()
        self.out_address = ctypes.addressof(self.out)
        self.number = ctypes.c_uint64()
        self.number_address = ctypes.addressof(self.number)
        self.size = ctypes.c_uint32()
        self.size_address = ctypes.addressof(self.size)
        self.buffer = ctypes.create_string_buffer(_BINARY_ROOM)
        self.buffer_address = ctypes.addressof(self.buffer)
        self.view = memoryview(self.buffer)


class _PerThread(threading.local):
    """One Scratch per thread, made on the thread's first use: the library is
    called without the interpreter lock, so threads cannot share out
    variables."""

    def __init__(self) -> None:
        self.scratch = Scratch()


per_thread = _PerThread()


def handed_out(here: Scratch, call: Callable[..., int], *arguments: Any) -> Tuple[int, Optional[int]]:
    """Calls an operation whose last argument is an object out variable: its
    code and the address it handed out (None for none)."""
    out = here.out
    out.value = 0
    code = call(*arguments, here.out_address)
    return code, out.value


def string_of(pointer: int) -> str:
    """The text of a string object, which is released."""
    ops = _abi.operations("IAttrString", pointer)
    try:
        length = ops.GetLength(pointer)
        address = ops.GetBuffer(pointer)
        if not address or length <= 0:
            return ""
        return _decode(ctypes.string_at(address, length * 2), "surrogatepass", True)[0]
    finally:
        ops.Release(pointer)


def _context(name: Name) -> str:
    return f"value {name.text!r}"


def _text(ops: _abi.Operations, values: int, name: Name, file: Optional[FileName], here: Scratch) -> Any:
    out = here.out
    out.value = 0
    code = ops.GetString(values, name.address, here.out_address)
    string = out.value
    if code >= 0:
        name.type = TEXT
        return string_of(string) if string else ""
    if string:
        string_of(string)  # released; a failed read hands out nothing, but should one come
    if code == E_TYPE_MISMATCH:
        return OTHER_TYPE
    if code == E_NOT_FOUND:
        return ABSENT
    raise Error(code, "GetString", _context(name), file)


def _binary(ops: _abi.Operations, values: int, name: Name, file: Optional[FileName], here: Scratch) -> Any:
    size = here.size
    size.value = _BINARY_ROOM
    code = ops.GetBinary(values, name.address, here.buffer_address, here.size_address)
    if code >= 0:
        name.type = BINARY
        return here.view[:size.value].tobytes()
    while code == E_MORE_DATA:
        # More than any value the library keeps now: room of the size it named.
        room = ctypes.create_string_buffer(max(size.value, 1))
        code = ops.GetBinary(values, name.address, room, here.size_address)
        if code >= 0:
            name.type = BINARY
            return room.raw[:size.value]
    if code == E_TYPE_MISMATCH:
        return OTHER_TYPE
    if code == E_NOT_FOUND:
        return ABSENT
    raise Error(code, "GetBinary", _context(name), file)


def _u64(ops: _abi.Operations, values: int, name: Name, file: Optional[FileName], here: Scratch) -> Any:
    code = ops.GetQword(values, name.address, here.number_address)
    if code >= 0:
        name.type = U64
        return here.number.value
    if code == E_TYPE_MISMATCH:
        return OTHER_TYPE
    if code == E_NOT_FOUND:
        return ABSENT
    raise Error(code, "GetQword", _context(name), file)


_Reader = Callable[[_abi.Operations, int, Name, Optional[FileName], Scratch], Any]
_READERS: Dict[int, _Reader] = {TEXT: _text, BINARY: _binary, U64: _u64}
# The readers a read tries, in order, by the type the name had last (its index).
_ORDERS: Tuple[Tuple[_Reader, ...], ...] = tuple(
    tuple(_READERS[kind] for kind in _ORDER_OF_TYPES[last]) for last in range(len(_ORDER_OF_TYPES)))
# The reader a read tries first, by the type the name had last.
FIRST_READERS: Tuple[_Reader, ...] = tuple(order[0] for order in _ORDERS)


def read(ops: _abi.Operations, values: int, name: Name, file: Optional[FileName], here: Scratch) -> Any:
    """The value of `name` in the value set at `values` (str, int or bytes),
    or ABSENT. The reader that succeeds records its type in `name`."""
    value = FIRST_READERS[name.type](ops, values, name, file, here)
    return value if value is not OTHER_TYPE else read_another_type(ops, values, name, file, here)


def read_another_type(ops: _abi.Operations, values: int, name: Name, file: Optional[FileName], here: Scratch) -> Any:
    """read() past the first reader, which found a value of another type."""
    for reader in _ORDERS[name.type][1:]:
        value = reader(ops, values, name, file, here)
        if value is not OTHER_TYPE:
            return value
    raise Error(E_TYPE_MISMATCH, "GetBinary", f"value {name.text!r} is a dword or byte, which a value set does not read",
                file)


def _check_set(code: int, call: str, name: Name, file: Optional[FileName]) -> None:
    if code < 0:
        raise Error(code, call, _context(name), file)


def write(ops: _abi.Operations, values: int, name: Name, value: Any, file: Optional[FileName]) -> None:
    """Sets `name` to `value` in the value set at `values`: str as text, int
    as u64, bytes (bytearray, memoryview) as binary."""
    if isinstance(value, str):
        _check_set(ops.SetString(values, name.address, units(value)), "SetString", name, file)
        name.type = TEXT
    elif isinstance(value, bool):
        raise TypeError(f"value {name.text!r}: a bool is no value type (int for u64, str for text)")
    elif isinstance(value, int):
        if not 0 <= value < _U64_LIMIT:
            raise ValueError(f"value {name.text!r}: {value} is not an unsigned 64-bit number")
        _check_set(ops.SetQword(values, name.address, value), "SetQword", name, file)
        name.type = U64
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = value if type(value) is bytes else bytes(value)
        if len(data) >= 1 << 32:
            raise ValueError(f"value {name.text!r}: {len(data)} bytes")
        _check_set(ops.SetBinary(values, name.address, data, len(data)), "SetBinary", name, file)
        name.type = BINARY
    else:
        raise TypeError(f"value {name.text!r}: {type(value).__name__} is not str, int or bytes")


def mark_removed(ops: _abi.Operations, values: int, name: Name, file: Optional[FileName]) -> None:
    """Names `name` in a value set for an update that removes values: an
    empty binary, which tells nothing of the type the value had."""
    _check_set(ops.SetBinary(values, name.address, b"", 0), "SetBinary", name, file)
