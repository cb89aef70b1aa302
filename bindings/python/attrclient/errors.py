"""Result codes and the exception that carries a failed one."""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Dict, Optional, Tuple, Type, Union

# What an error names as its file: a path, or the descriptor it was opened with.
FileName = Union[str, bytes, int, "os.PathLike[str]", "os.PathLike[bytes]"]


def _signed(value: int) -> int:
    """A code as the library returns it: a signed 32-bit number."""
    return value - (1 << 32) if value & 0x80000000 else value


# The codes of attrclient.h, with their names and meanings.
S_COMPONENT_OK = 0x00010000
S_OK = 0
S_PARTIAL = 1
E_NO_INTERFACE = _signed(0x80010200)
E_COMPONENT_OUT_OF_MEMORY = _signed(0x80010201)
E_COMPONENT_POINTER = _signed(0x80010203)
E_NOT_IMPLEMENTED = _signed(0x80004001)
E_FAIL = _signed(0x80004005)
E_ACCESS_DENIED = _signed(0x80070005)
E_OUT_OF_MEMORY = _signed(0x8007000E)
E_INVALID_ARG = _signed(0x80070057)
E_INVALID_NAME = _signed(0x8007007B)
E_MORE_DATA = _signed(0x800700EA)
E_NO_MORE_ITEMS = _signed(0x80070103)
E_NO_DEVICE = _signed(0x80070287)
E_NOT_FOUND = _signed(0x80070490)
E_TYPE_MISMATCH = _signed(0x8007065D)
E_BAD_FORMAT = _signed(0x800706F8)

_NAMED: Dict[int, Tuple[str, str]] = {
    S_COMPONENT_OK: ("ATTR_S_COMPONENT_OK", "success of a component-layer operation"),
    S_OK: ("ATTR_S_OK", "success"),
    S_PARTIAL: ("ATTR_S_PARTIAL", "partial success: the driver reported status 262, or a query reply never fitted"),
    E_NO_INTERFACE: ("ATTR_E_NO_INTERFACE", "the object does not offer the interface asked for"),
    E_COMPONENT_OUT_OF_MEMORY: ("ATTR_E_COMPONENT_OUT_OF_MEMORY", "no memory for a new factory or client object"),
    E_COMPONENT_POINTER: ("ATTR_E_COMPONENT_POINTER", "invalid pointer at the component layer"),
    E_NOT_IMPLEMENTED: ("ATTR_E_NOT_IMPLEMENTED", "the operation is not implemented"),
    E_FAIL: ("ATTR_E_FAIL", "general failure: a definition with an empty name or owner, or a type outside 1 to 3"),
    E_ACCESS_DENIED: ("ATTR_E_ACCESS_DENIED", "access denied: by the definition rules, or by the system (error 5)"),
    E_OUT_OF_MEMORY: ("ATTR_E_OUT_OF_MEMORY", "out of memory, or a value of 65,536 bytes or more"),
    E_INVALID_ARG: ("ATTR_E_INVALID_ARG", "invalid argument"),
    E_INVALID_NAME: ("ATTR_E_INVALID_NAME", 'invalid value name: longer than 12 UTF-16 units or beginning with "$"'),
    E_MORE_DATA: ("ATTR_E_MORE_DATA", "more data: the value or reply does not fit the space given"),
    E_NO_MORE_ITEMS: ("ATTR_E_NO_MORE_ITEMS", "no more items: the enumeration has passed its last entry"),
    E_NO_DEVICE: ("ATTR_E_NO_DEVICE", "the attribute device does not exist: the driver is not there"),
    E_NOT_FOUND: ("ATTR_E_NOT_FOUND", "not found: no value of that name"),
    E_TYPE_MISMATCH: ("ATTR_E_TYPE_MISMATCH", "type mismatch: the value has another type"),
    E_BAD_FORMAT: ("ATTR_E_BAD_FORMAT", "the serialised bag is malformed"),
}

# A driver status reaches the caller with this bit added (ResultFromDriverStatus).
_DRIVER_STATUS_BIT = 0x10000000

# The driver's statuses: (name, meaning, errno or None).
_DRIVER_STATUSES: Dict[int, Tuple[str, str, Optional[int]]] = {
    0xC0000001: ("STATUS_UNSUCCESSFUL", "the driver's store failed", None),
    0xC0000008: ("STATUS_INVALID_HANDLE", "the request names no open file of the driver", _errno.EBADF),
    0xC000000D: ("STATUS_INVALID_PARAMETER", "the driver refused a malformed request", _errno.EINVAL),
    0xC000000F: ("STATUS_NO_SUCH_FILE", "no such file", _errno.ENOENT),
    0xC0000017: ("STATUS_NO_MEMORY", "the driver is out of memory", _errno.ENOMEM),
    0xC0000022: ("STATUS_ACCESS_DENIED", "permission denied: the file's attributes may not be read or set, "
                 "or the file may not change", _errno.EACCES),
    0xC0000024: ("STATUS_OBJECT_TYPE_MISMATCH", "a value of a type that carries no value", None),
    0xC0000033: ("STATUS_OBJECT_NAME_INVALID", "an empty value name", None),
    0xC0000034: ("STATUS_OBJECT_NAME_NOT_FOUND", "not found", _errno.ENOENT),
    0xC0000035: ("STATUS_OBJECT_NAME_COLLISION", "it exists already", _errno.EEXIST),
    0xC000007F: ("STATUS_DISK_FULL", "no space left: the disk of the store is full, or the file's attributes "
                 "cannot take even a reference", _errno.ENOSPC),
    0xC00000A2: ("STATUS_MEDIA_WRITE_PROTECTED", "the file system is read-only", _errno.EROFS),
    0xC00000BB: ("STATUS_NOT_SUPPORTED", "not supported", _errno.EOPNOTSUPP),
    0xE0410001: ("STATUS_VALUE_IN_ANOTHER_STORE", "a value is kept by another store", None),
    0xE0410002: ("STATUS_VALUE_OF_ANOTHER_FILE", "a value was copied from another file: set it again, "
                 "or restore it from a dump of the original", None),
}

# System errors (the low 16 bits of 0x8007xxxx) that have an errno of their own.
_SYSTEM_ERRNOS: Dict[int, int] = {
    2: _errno.ENOENT,       # file not found
    3: _errno.ENOENT,       # path not found
    5: _errno.EACCES,       # access denied
    6: _errno.EBADF,        # invalid handle
    8: _errno.ENOMEM,       # not enough memory
    14: _errno.ENOMEM,      # out of memory
    19: _errno.EROFS,       # write protected
    32: _errno.EBUSY,       # sharing violation
    39: _errno.ENOSPC,      # handle disk full
    50: _errno.EOPNOTSUPP,  # not supported
    80: _errno.EEXIST,      # file exists
    87: _errno.EINVAL,      # invalid parameter
    112: _errno.ENOSPC,     # disk full
    183: _errno.EEXIST,     # already exists
}

# What define() reports for a name that is defined already: the system's
# "already exists" (183), so that it is a FileExistsError.
E_ALREADY_EXISTS = _signed(0x80070000 | 183)


def errno_of(code: int) -> Optional[int]:
    """The errno that matches a failed result code, or None when the cause is no system error."""
    value = code & 0xFFFFFFFF
    if value & 0xFFFF0000 == 0x80070000:
        return _SYSTEM_ERRNOS.get(value & 0xFFFF)
    if value & _DRIVER_STATUS_BIT and value & 0x80000000:
        known = _DRIVER_STATUSES.get(value & ~_DRIVER_STATUS_BIT)
        return known[2] if known else None
    return None


def describe(code: int) -> Tuple[str, str]:
    """(name, meaning) of a result code, as attrclient.hpp's describe gives them."""
    if code in _NAMED:
        return _NAMED[code]
    value = code & 0xFFFFFFFF
    if value & 0xFFFF0000 == 0x80070000:
        error = value & 0xFFFF
        number = _SYSTEM_ERRNOS.get(error)
        reason = f" ({os.strerror(number).lower()})" if number is not None else ""
        return (f"ResultFromSystemError({error})", f"a system call failed with error {error}{reason}")
    if value & _DRIVER_STATUS_BIT:
        status = value & ~_DRIVER_STATUS_BIT
        known = _DRIVER_STATUSES.get(status)
        if known:
            return (f"ResultFromDriverStatus(0x{status:08X})", known[1])
        verb = "failed the request with" if code < 0 else "reported the success"
        return (f"ResultFromDriverStatus(0x{status:08X})", f"the driver {verb} status 0x{status:08X}")
    return ("unknown failure" if code < 0 else "unknown success", "not a code of this library")


# The OSError subclass for each errno, as os.* raises them, with Error before it.
_SUBCLASSES: Dict[int, Type["Error"]] = {}


def _subclass_for(number: Optional[int]) -> Type["Error"]:
    if number is None:
        return Error
    if number not in _SUBCLASSES:
        system = type(OSError(number, ""))
        if system is OSError:
            _SUBCLASSES[number] = Error
        else:
            subclass = type(system.__name__, (Error, system), {"__module__": __name__,
                                                                "__doc__": f"Error that is a {system.__name__}."})
            subclass.__qualname__ = f"Error.{system.__name__}"
            # Found where its name says: attrclient.Error.PermissionError.
            setattr(Error, system.__name__, subclass)
            _SUBCLASSES[number] = subclass
    return _SUBCLASSES[number]


# The operations a user meets, in the user's words.
_ACTIONS = {
    "OpenFile": "opening the file",
    "Query": "reading the values",
    "Update": "writing the values",
    "OpenCatalog": "opening the definitions",
    "NextDefinition": "listing the definitions",
    "define": "defining",
}


def _display(file: FileName) -> str:
    return f"descriptor {file}" if isinstance(file, int) else os.fsdecode(file)


class Error(OSError):
    """A call of the library that failed: `.code` is the 32-bit result
    (negative, as the library returns it), `.name` its symbolic name,
    `.call` the operation, `.file` the file it was about (or None).

    An OSError: `.errno` is set where the cause is a system error or a
    driver status with an errno of its own, and the exception raised is then
    also the OSError subclass of that errno (PermissionError,
    FileNotFoundError, FileExistsError...), as os.* raises them."""

    code: int
    call: str
    name: str
    meaning: str
    context: Optional[str]
    file: Optional[FileName]

    def __new__(cls, code: int, call: str, context: Optional[str] = None, file: Optional[FileName] = None,
                meaning: Optional[str] = None) -> "Error":
        number = errno_of(code)
        target = _subclass_for(number) if cls is Error else cls
        meaning = meaning or describe(code)[1]
        # OSError takes its errno, strerror and filename here, not in __init__,
        # once __new__ is overridden.
        if number is None:
            return OSError.__new__(target, meaning)  # type: ignore[call-arg]
        return OSError.__new__(target, number, meaning, file)  # type: ignore[call-arg]

    def __init__(self, code: int, call: str, context: Optional[str] = None, file: Optional[FileName] = None,
                 meaning: Optional[str] = None) -> None:
        """`meaning` says what went wrong where the code's own meaning would not."""
        self.code = code
        self.call = call
        self.context = context
        self.file = file
        self.name, self.meaning = describe(code)
        if meaning:
            self.meaning = meaning
        action = _ACTIONS.get(call)
        code_text = f"0x{code & 0xFFFFFFFF:08X} {self.name}"
        if action:
            message = f"{action} failed: {self.meaning} ({call}: {code_text})"
        else:
            message = f"{call} failed: {self.meaning} ({code_text})"
        if context:
            message = f"{context}: {message}"
        if file is not None:
            message = f"{_display(file)}: {message}"
        self._message = message

    def __str__(self) -> str:
        return self._message

    def __repr__(self) -> str:
        return f"{type(self).__qualname__}({self._message!r})"

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (Error, (self.code, self.call, self.context, self.file, self.meaning))

    @property
    def hex(self) -> str:
        """The code as the documentation writes it, "0x80070490"."""
        return f"0x{self.code & 0xFFFFFFFF:08X}"


def check(code: int, call: str, context: Optional[str] = None, file: Optional[FileName] = None) -> int:
    """Raises Error for a negative code; gives successes (1 and driver successes too) back."""
    if code < 0:
        raise Error(code, call, context, file)
    return code
