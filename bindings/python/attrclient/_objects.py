"""Objects of the library held by Python: one reference each, released when
closed or collected."""

import ctypes

from . import _abi
from .errors import check


class Ref:
    """One reference to an object of the library, through the interface named."""

    __slots__ = ("interface", "pointer")

    def __init__(self, interface, pointer):
        self.interface = interface
        self.pointer = pointer

    def __call__(self, operation, *arguments):
        if not self.pointer:
            raise ValueError(f"the {self.interface} is closed")
        return _abi.call(self.interface, self.pointer, operation, *arguments)

    def release(self):
        pointer, self.pointer = self.pointer, None
        if pointer:
            _abi.call(self.interface, pointer, "Release")

    def __del__(self):
        self.release()


def out_object(interface, function, call, *arguments):
    """Calls an operation whose last argument is an object out parameter;
    gives the Ref, or None when the operation handed out nothing. Raises Error
    for a failure, after releasing what it handed out anyway."""
    out = ctypes.c_void_p()
    code = function(*arguments, ctypes.byref(out))
    handed = Ref(interface, out.value) if out.value else None
    if code < 0 and handed is not None:
        handed.release()
    check(code, call)
    return handed
