"""The library's binary interface as ctypes sees it: the exports, and the
slot of every operation in its interface's table, in the order of
include/attrclient/attrclient.h (tests/test_abi.py compares the two)."""

from __future__ import annotations

import ctypes
import sys
from typing import Any, Dict, List, Optional, Tuple

# ResultCode is a signed 32-bit number; negative means failure.
ResultCode = ctypes.c_int32
Handle = ctypes.c_void_p
# UTF-16 units: wchar_t on Windows, char16_t elsewhere; both two bytes.
Char16 = ctypes.c_uint16
Text = ctypes.POINTER(Char16)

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

_out = ctypes.POINTER(ctypes.c_void_p)

# (operation, result type, argument types after the object)
Operation = Tuple[str, Any, List[Any]]

# Each interface: (operation, result type, argument types after the object),
# in table order. The first three are every interface's.
_COMPONENT: List[Operation] = [
    ("QueryInterface", ResultCode, [ctypes.POINTER(ObjectIdentifier), _out]),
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
        ("CreateInstance", ResultCode, [ctypes.POINTER(ObjectIdentifier), _out]),
        ("CreateInstanceWithHost", ResultCode, [ctypes.POINTER(ObjectIdentifier), _out, ctypes.c_void_p]),
    ],
    "IAttrClient": _COMPONENT + [
        ("OpenFileStrict", ResultCode, [Text, Handle, _out]),
        ("OpenFile", ResultCode, [Text, Handle, _out]),
        ("OpenCatalog", ResultCode, [Text, _out]),
    ] + _HOST_SLOTS,
    "IAttrFile": _COMPONENT + [
        ("QueryStrict", ResultCode, [ctypes.c_uint32, ctypes.POINTER(Text), ctypes.c_uint32, _out]),
        ("Query", ResultCode, [ctypes.c_uint32, ctypes.POINTER(Text), ctypes.c_uint32, _out]),
        ("Update", ResultCode, [ctypes.c_void_p, ctypes.c_uint32]),
    ] + _HOST_SLOTS,
    "IAttrValueSet": _COMPONENT + [
        ("Exists", ctypes.c_bool, [Text]),
        ("GetBinary", ResultCode, [Text, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]),
        ("GetString", ResultCode, [Text, _out]),
        ("GetQword", ResultCode, [Text, ctypes.POINTER(ctypes.c_uint64)]),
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
        ("GetType", ResultCode, [ctypes.POINTER(ctypes.c_int32)]),
        ("SetType", ResultCode, [ctypes.c_int32]),
        ("GetFlags", ResultCode, [ctypes.POINTER(ctypes.c_uint32)]),
        ("SetFlags", ResultCode, [ctypes.c_uint32]),
        ("GetName", ResultCode, [_out]),
        ("SetName", ResultCode, [Text]),
        ("GetDescription", ResultCode, [_out]),
        ("SetDescription", ResultCode, [Text]),
        ("GetOwner", ResultCode, [_out]),
        ("SetOwner", ResultCode, [Text]),
        ("GetProvider", ResultCode, [_out, ctypes.POINTER(ctypes.c_uint32)]),
        ("SetProvider", ResultCode, [Text, ctypes.c_uint32]),
        ("Commit", ResultCode, []),
    ] + _HOST_SLOTS,
}


class Slot:
    """One operation of a table: its position and its prototype."""

    __slots__ = ("index", "prototype")

    def __init__(self, index: int, restype: Optional[Any], argtypes: List[Any]) -> None:
        self.index = index
        self.prototype = FUNCTYPE(restype, ctypes.c_void_p, *argtypes)


SLOTS: Dict[str, Dict[str, Slot]] = {
    interface: {name: Slot(index, restype, argtypes) for index, (name, restype, argtypes) in enumerate(operations)}
    for interface, operations in INTERFACES.items()
}


def call(interface: str, pointer: int, operation: str, *arguments: Any) -> Any:
    """Calls `operation` of `interface` on the object at `pointer` through its table."""
    slot = SLOTS[interface][operation]
    table = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    return slot.prototype(table[slot.index])(pointer, *arguments)
