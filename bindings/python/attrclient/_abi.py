"""The library's binary interface as ctypes sees it: the exports, and the
slot of every operation in its interface's table, in the order of
include/attrclient/attrclient.h (tests/test_abi.py compares the two).

Every pointer argument is a plain address (c_void_p): callers pass ints,
bytes or ctypes buffers as they are, with no casts, and an address is the
cheapest argument ctypes converts. Each table is bound once: the first
object seen with a table makes one function object per slot, which every
later object of that table shares."""

from __future__ import annotations

import ctypes
import sys
from typing import Any, Callable, Dict, List, Tuple

# ResultCode is a signed 32-bit number; negative means failure.
ResultCode = ctypes.c_int32
Handle = ctypes.c_void_p
# UTF-16 units: wchar_t on Windows, char16_t elsewhere; both two bytes.
Char16 = ctypes.c_uint16
# Addresses: of a zero-terminated UTF-16 text, of an array of them, of an out variable.
Address = ctypes.c_void_p
Text = Address

# Windows calls the tables with __stdcall (the same as the default on x64).
if sys.platform == "win32":
    FUNCTYPE = ctypes.WINFUNCTYPE
else:
    FUNCTYPE = ctypes.CFUNCTYPE


class ObjectIdentifier(ctypes.Structure):
    _fields_ = [
        ("Data1", ctypes.c_uint32),
        ("Data2", ctypes.c_uint16),
        ("Data3", ctypes.c_uint16),
        ("Data4", ctypes.c_uint8 * 8),
    ]


def identifier(d1: int, d2: int, d3: int, *d4: int) -> ObjectIdentifier:
    return ObjectIdentifier(d1, d2, d3, (ctypes.c_uint8 * 8)(*d4))


ClassIdClientFactory = identifier(0x7D583EDC, 0x2726, 0x42B9, 0xB0, 0x64, 0x6B, 0xBC, 0x25, 0xE5, 0xB7, 0x9C)
IdAttrClient = identifier(0x1AC5683D, 0x0733, 0x460C, 0x8F, 0x56, 0x96, 0xAD, 0xD5, 0x8C, 0xCC, 0xAA)

_out = Address

# (operation, result type, argument types after the object)
Operation = Tuple[str, Any, List[Any]]

# Each interface: (operation, result type, argument types after the object),
# in table order. The first three are every interface's.
_COMPONENT: List[Operation] = [
    ("QueryInterface", ResultCode, [Address, _out]),
    ("AddRef", ctypes.c_int64, []),
    ("Release", ctypes.c_int64, []),
]
_HOST_SLOTS: List[Operation] = [
    ("GetHost", ctypes.c_void_p, []),
    ("SetHost", None, [ctypes.c_void_p]),
    ("Init", ResultCode, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]),
]

INTERFACES: Dict[str, List[Operation]] = {
    "IClientFactory": _COMPONENT + [
        ("CreateInstance", ResultCode, [Address, _out]),
        ("CreateInstanceWithHost", ResultCode, [Address, _out, ctypes.c_void_p]),
    ],
    "IAttrClient": _COMPONENT + [
        ("OpenFileStrict", ResultCode, [Text, Handle, _out]),
        ("OpenFile", ResultCode, [Text, Handle, _out]),
        ("OpenCatalog", ResultCode, [Text, _out]),
    ] + _HOST_SLOTS,
    "IAttrFile": _COMPONENT + [
        ("QueryStrict", ResultCode, [ctypes.c_uint32, Address, ctypes.c_uint32, _out]),
        ("Query", ResultCode, [ctypes.c_uint32, Address, ctypes.c_uint32, _out]),
        ("Update", ResultCode, [ctypes.c_void_p, ctypes.c_uint32]),
    ] + _HOST_SLOTS,
    "IAttrValueSet": _COMPONENT + [
        ("Exists", ctypes.c_bool, [Text]),
        ("GetBinary", ResultCode, [Text, ctypes.c_void_p, Address]),
        ("GetString", ResultCode, [Text, _out]),
        ("GetQword", ResultCode, [Text, Address]),
        ("SetBinary", ResultCode, [Text, ctypes.c_void_p, ctypes.c_uint32]),
        ("SetString", ResultCode, [Text, Text]),
        ("SetQword", ResultCode, [Text, ctypes.c_uint64]),
    ] + _HOST_SLOTS,
    "IAttrString": _COMPONENT + [
        ("Empty", None, []),
        ("GetCharSize", ctypes.c_int32, []),
        ("GetLength", ctypes.c_int64, []),
        ("GetReserved", ctypes.c_int32, []),
        ("Unsupported1", ctypes.c_bool, [ctypes.c_void_p]),
        ("Unsupported2", ctypes.c_bool, [ctypes.c_void_p]),
        ("Unsupported3", ctypes.c_bool, [ctypes.c_void_p]),
        ("GetBuffer", ctypes.c_void_p, []),
        ("Unsupported4", ctypes.c_bool, [ctypes.c_void_p]),
    ] + _HOST_SLOTS,
    "IAttrCatalog": _COMPONENT + [
        ("CreateDefinition", ResultCode, [_out]),
        ("OpenDefinition", ResultCode, [Text, _out]),
        ("OpenDefinitionWithAccessCheck", ResultCode, [Text, _out]),
        ("ReservedDefinitionOperation", ResultCode, [ctypes.c_void_p]),
        ("NextDefinition", ResultCode, [ctypes.c_void_p, _out]),
    ] + _HOST_SLOTS,
    "IAttrDefinition": _COMPONENT + [
        ("GetType", ResultCode, [Address]),
        ("SetType", ResultCode, [ctypes.c_int32]),
        ("GetFlags", ResultCode, [Address]),
        ("SetFlags", ResultCode, [ctypes.c_uint32]),
        ("GetName", ResultCode, [_out]),
        ("SetName", ResultCode, [Text]),
        ("GetDescription", ResultCode, [_out]),
        ("SetDescription", ResultCode, [Text]),
        ("GetOwner", ResultCode, [_out]),
        ("SetOwner", ResultCode, [Text]),
        ("GetProvider", ResultCode, [_out, Address]),
        ("SetProvider", ResultCode, [Text, ctypes.c_uint32]),
        ("Commit", ResultCode, []),
    ] + _HOST_SLOTS,
}


class Operations:
    """The operations of one table, each a function bound to its slot once;
    called with the object's address first: ops.Release(pointer)."""

    def __init__(self, interface: str, table: int) -> None:
        slots = (ctypes.c_void_p * len(INTERFACES[interface])).from_address(table)
        for index, (name, restype, argtypes) in enumerate(INTERFACES[interface]):
            setattr(self, name, bind_slot(name, FUNCTYPE(restype, Address, *argtypes)(slots[index] or 0)))

    def __getattr__(self, name: str) -> Callable[..., Any]:
        # Only for names that are no operation: mypy sees every operation as callable.
        raise AttributeError(name)


def bind_slot(name: str, function: Callable[..., Any]) -> Callable[..., Any]:
    """The function a slot is called through (tests wrap it to count calls)."""
    return function


# interface -> table address -> its operations. Objects of one class share a
# table, so this holds one entry per class the library has.
_BOUND: Dict[str, Dict[int, Operations]] = {interface: {} for interface in INTERFACES}
_word_at = ctypes.c_void_p.from_address


def operations(interface: str, pointer: int) -> Operations:
    """The operations of the object at `pointer` (not null), through `interface`."""
    table = _word_at(pointer).value or 0
    try:
        return _BOUND[interface][table]
    except KeyError:
        return _BOUND[interface].setdefault(table, Operations(interface, table))
