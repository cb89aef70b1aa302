"""Client, File and Definition: the library's objects as Python uses them."""

import ctypes
import enum
import os
import sys

from . import _abi, _library
from ._objects import Ref, out_object
from ._text import Text, from_units
from .errors import E_MORE_DATA, E_NO_MORE_ITEMS, E_NOT_FOUND, E_TYPE_MISMATCH, Error, check

_U64_LIMIT = 1 << 64
# The reference driver's query flag that lists the names of a file's values
# (docs/reference-driver.md); the library passes flags on untouched.
_QUERY_VALUE_NAMES = 0x2
# Its update flag that removes the values named instead of writing them.
_UPDATE_REMOVE_VALUES = 0x1


class ValueType(enum.IntEnum):
    """The type of a definition: the codes of the library."""

    TEXT = 1
    BINARY = 2
    U64 = 3

    def __str__(self):
        return self.name.lower()


def object_count():
    """How many objects of the library are alive (GetObjectCount)."""
    return _library.load().GetObjectCount()


def _string_of(reference):
    """The text of a string object, which is released."""
    if reference is None:
        return ""
    try:
        return from_units(reference("GetBuffer"), reference("GetLength"))
    finally:
        reference.release()


class _Names:
    """Value names as the library takes them: an array of UTF-16 texts."""

    def __init__(self, names):
        self.texts = [Text(name) for name in names]
        self.array = (_abi.Text * max(len(self.texts), 1))(*[text.pointer for text in self.texts])

    def __len__(self):
        return len(self.texts)


def _read(values, name):
    """The value of `name` in a value set (str, int or bytes); KeyError when absent."""
    key = Text(name).pointer
    number = ctypes.c_uint64()
    code = values("GetQword", key, ctypes.byref(number))
    if code == E_NOT_FOUND:
        raise KeyError(name)
    if code != E_TYPE_MISMATCH:
        check(code, "GetQword")
        return number.value
    text = ctypes.c_void_p()
    code = values("GetString", key, ctypes.byref(text))
    if code != E_TYPE_MISMATCH:
        check(code, "GetString")
        return _string_of(Ref("IAttrString", text.value))
    size = ctypes.c_uint32(0)
    code = values("GetBinary", key, None, ctypes.byref(size))
    if code != E_TYPE_MISMATCH:
        if code != E_MORE_DATA:
            check(code, "GetBinary")
        buffer = ctypes.create_string_buffer(max(size.value, 1))
        if size.value:
            check(values("GetBinary", key, buffer, ctypes.byref(size)), "GetBinary")
        return buffer.raw[: size.value]
    raise Error(E_TYPE_MISMATCH, "GetBinary", f"value {name!r} is a dword or byte, which a value set does not read")


def _write(values, name, value):
    key = Text(name).pointer
    if isinstance(value, str):
        check(values("SetString", key, Text(value).pointer), "SetString")
    elif isinstance(value, bool):
        raise TypeError(f"value {name!r}: a bool is no value type (int for u64, str for text)")
    elif isinstance(value, int):
        if not 0 <= value < _U64_LIMIT:
            raise ValueError(f"value {name!r}: {value} is not an unsigned 64-bit number")
        check(values("SetQword", key, ctypes.c_uint64(value)), "SetQword")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        if len(data) >= 1 << 32:
            raise ValueError(f"value {name!r}: {len(data)} bytes")
        check(values("SetBinary", key, data, len(data)), "SetBinary")
    else:
        raise TypeError(f"value {name!r}: {type(value).__name__} is not str, int or bytes")


class _SystemFile:
    """The system handle of what File was opened with, and whether File closes it."""

    def __init__(self, target):
        self.owned = False
        if isinstance(target, int):
            self.descriptor = target
        elif hasattr(target, "fileno"):
            self.descriptor = target.fileno()
        else:
            flags = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
            # Extended attributes follow the file's permissions, not the
            # descriptor's mode: a read-only descriptor serves writes too.
            self.descriptor = os.open(os.fspath(target), flags)
            self.owned = True
        if sys.platform == "win32":
            import msvcrt

            self.handle = msvcrt.get_osfhandle(self.descriptor)
        else:
            self.handle = self.descriptor

    def close(self):
        if self.owned:
            self.owned = False
            os.close(self.descriptor)


class File:
    """The values of one file under the client name: a mapping of names to
    str (text), int (u64) and bytes (binary). Each read is one query and each
    write one update; `update` and `query` take many names in one."""

    def __init__(self, client, target):
        self._system = _SystemFile(target)
        try:
            self._file = out_object("IAttrFile", client._client.__call__, "OpenFile", "OpenFileStrict",
                                    client._name.pointer, ctypes.c_void_p(self._system.handle))
        except BaseException:
            self._system.close()
            raise

    def _query(self, names, flags=0):
        names = _Names(names)
        return out_object("IAttrValueSet", self._file.__call__, "Query", "QueryStrict", len(names),
                          names.array if len(names) else None, flags)

    def query(self, names):
        """The values of those of `names` that the file holds, as a dict."""
        names = list(names)
        if not names:
            return {}
        values = self._query(names)
        try:
            found = {}
            for name in names:
                try:
                    found[name] = _read(values, name)
                except KeyError:
                    pass
            return found
        finally:
            values.release()

    def __getitem__(self, name):
        found = self.query([name])
        if name not in found:
            raise KeyError(name)
        return found[name]

    def get(self, name, default=None):
        return self.query([name]).get(name, default)

    def __contains__(self, name):
        values = self._query([name])
        try:
            return bool(values("Exists", Text(name).pointer))
        finally:
            values.release()

    def update(self, values=(), **more):
        """Writes every value in one update; a value of the same name is replaced."""
        items = dict(values)
        items.update(more)
        self._send(items, 0)

    def __setitem__(self, name, value):
        self._send({name: value}, 0)

    def remove(self, names):
        """Removes the values of `names` in one update (the reference driver's
        removal flag); KeyError names the first that the file does not hold."""
        names = list(names)
        found = self.query(names)
        for name in names:
            if name not in found:
                raise KeyError(name)
        self._send({name: b"" for name in names}, _UPDATE_REMOVE_VALUES)

    def __delitem__(self, name):
        self.remove([name])

    def keys(self):
        """The names of every value the file holds under the client name, as
        the reference driver lists them (its query flag 0x2)."""
        values = self._query(["*"], _QUERY_VALUE_NAMES)
        try:
            names = []
            index = 1
            while True:
                text = ctypes.c_void_p()
                code = values("GetString", Text(str(index)).pointer, ctypes.byref(text))
                if code == E_NOT_FOUND:
                    return names
                check(code, "GetString")
                names.append(_string_of(Ref("IAttrString", text.value)))
                index += 1
        finally:
            values.release()

    def __iter__(self):
        return iter(self.keys())

    def items(self):
        return self.query(self.keys()).items()

    def _send(self, items, flags):
        values = self._query([])
        try:
            for name, value in items.items():
                _write(values, name, value)
            check(self._file("Update", values.pointer, flags), "Update")
        finally:
            values.release()

    def close(self):
        self._file.release()
        self._system.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if hasattr(self, "_system"):
            self._system.close()


class Definition:
    """One definition of the client name, its properties read when it was opened."""

    def __init__(self, reference):
        def text(getter):
            return _string_of(out_object("IAttrString", reference.__call__, getter, getter))

        number = ctypes.c_int32()
        check(reference("GetType", ctypes.byref(number)), "GetType")
        flags = ctypes.c_uint32()
        check(reference("GetFlags", ctypes.byref(flags)), "GetFlags")
        provider_flag = ctypes.c_uint32()
        provider = ctypes.c_void_p()
        check(reference("GetProvider", ctypes.byref(provider), ctypes.byref(provider_flag)), "GetProvider")
        self.name = text("GetName")
        self.type = ValueType(number.value) if number.value in (1, 2, 3) else number.value
        self.flags = flags.value
        self.description = text("GetDescription")
        self.owner = text("GetOwner")
        self.provider = _string_of(Ref("IAttrString", provider.value) if provider.value else None)
        self.provider_flag = provider_flag.value

    def __repr__(self):
        return (f"Definition(name={self.name!r}, type={self.type!s}, flags=0x{self.flags:02X}, "
                f"owner={self.owner!r}, description={self.description!r})")


class Client:
    """A client object of the library, working under one client name."""

    def __init__(self, name):
        library = _library.load()
        self._name = Text(name)
        self.name = name
        factory = ctypes.c_void_p()
        check(library.GetFactory(ctypes.byref(_abi.ClassIdClientFactory), ctypes.byref(factory)), "GetFactory")
        factory = Ref("IClientFactory", factory.value)
        try:
            self._client = out_object("IAttrClient", factory.__call__, "CreateInstance", "CreateInstance",
                                      ctypes.byref(_abi.IdAttrClient))
        finally:
            factory.release()

    def open(self, target):
        """The values of a file: a path, a file object or a descriptor (on
        Windows the descriptor of a file opened by Python)."""
        return File(self, target)

    def _catalog(self):
        return out_object("IAttrCatalog", self._client.__call__, "OpenCatalog", "OpenCatalog", self._name.pointer)

    def definitions(self):
        """Every definition of the client name, in the driver's order."""
        catalog = self._catalog()
        try:
            previous = None
            while True:
                out = ctypes.c_void_p()
                code = catalog("NextDefinition", previous.pointer if previous else None, ctypes.byref(out))
                if previous is not None:
                    previous.release()
                if code == E_NO_MORE_ITEMS:
                    return
                check(code, "NextDefinition")
                previous = Ref("IAttrDefinition", out.value)
                yield Definition(previous)
        finally:
            catalog.release()

    def definition(self, name, checked=False):
        """One definition; under the access rules with `checked`. KeyError when there is none."""
        catalog = self._catalog()
        try:
            operation = "OpenDefinitionWithAccessCheck" if checked else "OpenDefinition"
            try:
                reference = out_object("IAttrDefinition", catalog.__call__, operation, operation, Text(name).pointer)
            except Error as error:
                if error.code == E_NOT_FOUND:
                    raise KeyError(name) from None
                raise
            try:
                return Definition(reference)
            finally:
                reference.release()
        finally:
            catalog.release()

    def define(self, name, type, owner, flags=0, description="", provider="", provider_flag=0):
        """Stores a definition (a new one, or over one of the same name) and gives it back."""
        catalog = self._catalog()
        try:
            reference = out_object("IAttrDefinition", catalog.__call__, "CreateDefinition", "CreateDefinition")
            try:
                check(reference("SetName", Text(name).pointer), "SetName")
                check(reference("SetType", int(type)), "SetType")
                check(reference("SetFlags", flags), "SetFlags")
                check(reference("SetDescription", Text(description).pointer), "SetDescription")
                check(reference("SetOwner", Text(owner).pointer), "SetOwner")
                check(reference("SetProvider", Text(provider).pointer, provider_flag), "SetProvider")
                check(reference("Commit"), "Commit")
                return Definition(reference)
            finally:
                reference.release()
        finally:
            catalog.release()

    def close(self):
        self._client.release()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
