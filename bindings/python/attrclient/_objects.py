"""Objects of the library held by Python: one reference each, released when
closed or collected."""

from __future__ import annotations

import ctypes
from typing import Any, Callable, Optional

from . import _abi
from .errors import FileName, check

# What each interface is to the user, for the message of a closed one.
_USER_WORDS = {
    "IClientFactory": "client factory",
    "IAttrClient": "client",
    "IAttrFile": "file",
    "IAttrValueSet": "value set",
    "IAttrString": "string",
    "IAttrCatalog": "catalog",
    "IAttrDefinition": "definition",
}


class Ref:
    """One reference to an object of the library, through the interface named.
    `ops` are the operations of its table, called with `pointer` first."""

    __slots__ = ("interface", "pointer", "ops")

    def __init__(self, interface: str, pointer: Optional[int]) -> None:
        self.interface = interface
        self.pointer = pointer
        self.ops = _abi.operations(interface, pointer) if pointer else None

    def live(self) -> int:
        """The object's address; ValueError once it is closed."""
        pointer = self.pointer
        if not pointer:
            raise ValueError(f"the {_USER_WORDS.get(self.interface, self.interface)} is closed")
        return pointer

    def __call__(self, operation: str, *arguments: Any) -> Any:
        pointer = self.live()
        return getattr(self.ops, operation)(pointer, *arguments)

    def release(self) -> None:
        pointer, self.pointer = self.pointer, None
        if pointer:
            self.ops.Release(pointer)  # type: ignore[union-attr]

    def __del__(self) -> None:
        self.release()


def out_object(interface: str, function: Callable[..., int], call: str, *arguments: Any,
               file: Optional[FileName] = None) -> Optional[Ref]:
    """Calls an operation whose last argument is an object out parameter;
    gives the Ref, or None when the operation handed out nothing. Raises Error
    for a failure, after releasing what it handed out anyway."""
    out = ctypes.c_void_p()
    code = function(*arguments, ctypes.byref(out))
    handed = Ref(interface, out.value) if out.value else None
    if code < 0 and handed is not None:
        handed.release()
    check(code, call, file=file)
    return handed
