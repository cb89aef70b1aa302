"""Result codes and the exception that carries a failed one."""


def _signed(value):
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

_NAMED = {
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


def describe(code):
    """(name, meaning) of a result code, as attrclient.hpp's describe gives them."""
    if code in _NAMED:
        return _NAMED[code]
    value = code & 0xFFFFFFFF
    if value & 0xFFFF0000 == 0x80070000:
        return (f"ResultFromSystemError({value & 0xFFFF})", f"a system call failed with error {value & 0xFFFF}")
    if value & 0x10000000:
        status = value & ~0x10000000
        verb = "failed the request with" if code < 0 else "reported the success"
        return (f"ResultFromDriverStatus(0x{status:08X})", f"the driver {verb} status 0x{status:08X}")
    return ("unknown failure" if code < 0 else "unknown success", "not a code of this library")


class Error(Exception):
    """A call of the library that failed: `.code` is the 32-bit result
    (negative, as the library returns it), `.name` its symbolic name,
    `.call` the operation."""

    def __init__(self, code, call, context=None):
        self.code = code
        self.call = call
        self.name, self.meaning = describe(code)
        message = f"{call} failed: 0x{code & 0xFFFFFFFF:08X} {self.name} ({self.meaning})"
        if context:
            message = f"{context}: {message}"
        super().__init__(message)

    @property
    def hex(self):
        """The code as the documentation writes it, "0x80070490"."""
        return f"0x{self.code & 0xFFFFFFFF:08X}"


def check(code, call, context=None):
    """Raises Error for a negative code; gives successes (1 and driver successes too) back."""
    if code < 0:
        raise Error(code, call, context)
    return code
