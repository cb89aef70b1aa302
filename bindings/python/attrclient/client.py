"""Client, File and Definition: the library's objects as Python uses them."""

from __future__ import annotations

import ctypes
import enum
import os
import sys
import typing
from collections.abc import ItemsView, Iterable, Iterator, KeysView, Mapping, ValuesView
from typing import IO, Any, Callable, Dict, List, Optional, Tuple, TypeVar, Union, overload

from . import _abi, _library, _values
from ._names import Name, Names, array_of
from ._objects import Ref, out_object
from ._text import from_units, units
from .errors import E_ALREADY_EXISTS, E_FAIL, E_NO_MORE_ITEMS, E_NOT_FOUND, Error, FileName, check

# What a value is in Python: text, u64 and binary.
Value = Union[str, int, bytes]
# What a value may be written from.
ValueLike = Union[str, int, bytes, bytearray, memoryview]
# What a File opens: a path, a file object or a descriptor.
Target = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", int, IO[Any]]

_Default = TypeVar("_Default")
# pop() without a default, told apart from pop(name, None).
_NO_DEFAULT: Any = object()

# The reference driver's query flag that lists the names of a file's values
# (docs/reference-driver.md); the library passes flags on untouched.
_QUERY_VALUE_NAMES = 0x2
# Its update flag that removes the values named instead of writing them.
_UPDATE_REMOVE_VALUES = 0x1


class ValueType(enum.IntEnum):
    """The type of a definition: the codes of the library. Also made from
    its name, ValueType("text"), as every call that takes a type does."""

    TEXT = 1
    BINARY = 2
    U64 = 3

    def __str__(self) -> str:
        return self.name.lower()

    @classmethod
    def _missing_(cls, value: object) -> Optional["ValueType"]:
        if isinstance(value, str):
            return cls.__members__.get(value.upper())
        return None


TypeLike = Union[ValueType, int, str]


def _value_type(type: TypeLike) -> ValueType:
    """A ValueType from the enum, its code or its name."""
    if isinstance(type, bool) or not isinstance(type, (int, str)):
        raise TypeError(f"a value type is a ValueType, its code or its name, not {type.__class__.__name__}")
    by_code = {int(member): member for member in ValueType}
    found = ValueType.__members__.get(type.upper()) if isinstance(type, str) else by_code.get(type)
    if found is None:
        names = ", ".join(str(member) for member in ValueType)
        raise ValueError(f"no value type {type!r}: the types are {names}")
    return found


def object_count() -> int:
    """How many objects of the library are alive (GetObjectCount)."""
    return int(_library.load().GetObjectCount())


def _string_of(reference: Optional[Ref]) -> str:
    """The text of a string object, which is released."""
    if reference is None:
        return ""
    try:
        return from_units(reference("GetBuffer"), reference("GetLength"))
    finally:
        reference.release()


class _SystemFile:
    """The system handle of what File was opened with, whether File closes it,
    and what errors call it."""

    def __init__(self, target: Target) -> None:
        self.owned = False
        self.name: FileName
        if isinstance(target, int):
            self.descriptor = target
            self.name = target
        elif hasattr(target, "fileno"):
            self.descriptor = target.fileno()
            named = getattr(target, "name", None)
            self.name = named if isinstance(named, (str, bytes)) else self.descriptor
        else:
            flags = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
            # Extended attributes follow the file's permissions, not the
            # descriptor's mode: a read-only descriptor serves writes too.
            self.name = os.fspath(target)
            self.descriptor = os.open(self.name, flags)
            self.owned = True
        if sys.platform == "win32":
            import msvcrt

            self.handle = msvcrt.get_osfhandle(self.descriptor)
        else:
            self.handle = self.descriptor

    def close(self) -> None:
        if self.owned:
            self.owned = False
            os.close(self.descriptor)


class File(typing.MutableMapping[str, Value]):
    """The values of one file under the client name: a mutable mapping of
    names to str (text), int (u64) and bytes (binary), in the driver's order.
    Each read is one query and each write one update; `update`, `query`,
    `keys()`, `items()`, `values()` and `clear()` take many names in one."""

    def __init__(self, client: "Client", target: Target) -> None:
        self._system = _SystemFile(target)
        self._known = client._known
        try:
            self._file: Ref = out_object("IAttrFile", client._client.__call__, "OpenFile", "OpenFileStrict",
                                         client._name, self._system.handle,
                                         file=self._system.name)  # type: ignore[assignment]
        except BaseException:
            self._system.close()
            raise

    @property
    def name(self) -> FileName:
        """The path the file was opened by, or its descriptor."""
        return self._system.name

    def __repr__(self) -> str:
        state = " closed" if not self._file.pointer else ""
        return f"<attrclient.File {self._system.name!r}{state}>"

    def _query(self, here: _values.Scratch, count: int, names: Any, flags: int) -> Tuple[_abi.Operations, int]:
        """A value set of `count` names (the array `names`; none: an empty
        set, for an update): its operations and address, which the caller
        releases."""
        ref = self._file
        file = ref.pointer or ref.live()
        out = here.out
        out.value = 0
        code = ref.ops.QueryStrict(file, count, names, flags, here.out_address)  # type: ignore[union-attr]
        values = out.value
        if code >= 0 and values:
            return _abi.operations("IAttrValueSet", values), values
        if values:
            _abi.operations("IAttrValueSet", values).Release(values)
        check(code, "Query", file=self._system.name)
        raise Error(E_FAIL, "Query", file=self._system.name, meaning="the library handed out no value set")

    def _read(self, name: Name) -> Any:
        """The value of one name, or _values.ABSENT: one query."""
        here = _values.per_thread.scratch
        ops, values = self._query(here, 1, name.alone_address, 0)
        try:
            return _values.read(ops, values, name, self._system.name, here)
        finally:
            ops.Release(values)

    def query(self, names: Iterable[str]) -> Dict[str, Value]:
        """The values of those of `names` that the file holds, as a dict."""
        listed = [self._name(name) for name in names]
        if not listed:
            return {}
        here = _values.per_thread.scratch
        array = array_of(listed)
        ops, values = self._query(here, len(listed), array, 0)
        try:
            found = {}
            read, absent, file = _values.read, _values.ABSENT, self._system.name
            for name in listed:
                value = read(ops, values, name, file, here)
                if value is not absent:
                    found[name.text] = value
            return found
        finally:
            ops.Release(values)

    def _name(self, text: str) -> Name:
        try:
            return self._known[text]
        except TypeError:
            units(text)  # a name that is no str: refused with the words every text is refused in
            raise

    def __getitem__(self, name: str) -> Value:
        try:
            listed = self._known[name]
        except TypeError:
            listed = self._name(name)
        # _read and _values.read, written out: the read users make most.
        here = _values.per_thread.scratch
        ops, values = self._query(here, 1, listed.alone_address, 0)
        try:
            value = _values.FIRST_READERS[listed.type](ops, values, listed, self._system.name, here)
            if value is _values.OTHER_TYPE:
                value = _values.read_another_type(ops, values, listed, self._system.name, here)
        finally:
            ops.Release(values)
        if value is _values.ABSENT:
            raise KeyError(name)
        return value  # type: ignore[no-any-return]

    @overload
    def get(self, name: str) -> Optional[Value]: ...
    @overload
    def get(self, name: str, default: _Default) -> Union[Value, _Default]: ...

    def get(self, name: str, default: Any = None) -> Any:
        value = self._read(self._name(name))
        return default if value is _values.ABSENT else value

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, str):
            return False
        listed = self._known[name]
        ops, values = self._query(_values.per_thread.scratch, 1, listed.alone_address, 0)
        try:
            return bool(ops.Exists(values, listed.address))
        finally:
            ops.Release(values)

    def update(self, other: Any = (), /, **more: ValueLike) -> None:
        """Writes every value in one update; a value of the same name is replaced."""
        items = dict(other)
        items.update(more)
        self._send(items)

    def __setitem__(self, name: str, value: ValueLike) -> None:
        self._send({name: value})

    def remove(self, names: Iterable[str]) -> None:
        """Removes the values of `names` in one update (the reference driver's
        removal flag); KeyError names the first that the file does not hold,
        and then nothing is removed."""
        names = list(names)
        found = self.query(names)
        for name in names:
            if name not in found:
                raise KeyError(name)
        self._remove(names)

    def __delitem__(self, name: str) -> None:
        self.remove([name])

    @overload
    def pop(self, name: str) -> Value: ...
    @overload
    def pop(self, name: str, default: _Default) -> Union[Value, _Default]: ...

    def pop(self, name: str, default: Any = _NO_DEFAULT) -> Any:
        """Removes the value of `name` and gives it back: one query and one update."""
        value = self._read(self._name(name))
        if value is _values.ABSENT:
            if default is not _NO_DEFAULT:
                return default
            raise KeyError(name)
        self._remove([name])
        return value

    def popitem(self) -> Tuple[str, Value]:
        """Removes and gives back the first value the driver lists."""
        for name in self._names():
            try:
                return name, self.pop(name)
            except KeyError:
                continue  # removed meanwhile
        raise KeyError("popitem(): the file holds no values")

    def clear(self) -> None:
        """Removes every value the file holds under the client name, in one update."""
        names = self._names()
        if names:
            self._remove(names)

    def _names(self) -> List[str]:
        """The names of every value the file holds under the client name, as
        the reference driver lists them (its query flag 0x2): texts named
        "1", "2"... in the value set."""
        here = _values.per_thread.scratch
        ops, values = self._query(here, 1, self._known["*"].alone_address, _QUERY_VALUE_NAMES)
        try:
            names: List[str] = []
            while True:
                code, text = _values.handed_out(here, ops.GetString, values, units(str(len(names) + 1)))
                if code == E_NOT_FOUND:
                    return names
                if code < 0:
                    if text:
                        _values.string_of(text)
                    check(code, "GetString", "the names of the values", self._system.name)
                names.append(_values.string_of(text) if text else "")
        finally:
            ops.Release(values)

    def _present(self) -> Dict[str, Value]:
        """Every value, in the driver's order: one listing and one query."""
        return self.query(self._names())

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    # The views are read when made, each in one round trip (items and values
    # in one listing and one query), not one query per value: a view of
    # what the file held then.
    def keys(self) -> KeysView[str]:
        return dict.fromkeys(self._names()).keys()

    def items(self) -> ItemsView[str, Value]:
        return self._present().items()

    def values(self) -> ValuesView[Value]:
        return self._present().values()

    def _remove(self, names: List[str]) -> None:
        known, file = self._known, self._system.name

        def fill(ops: _abi.Operations, values: int) -> None:
            for name in names:
                _values.mark_removed(ops, values, known[name], file)

        self._update(fill, _UPDATE_REMOVE_VALUES)

    def _send(self, items: Mapping[str, ValueLike]) -> None:
        known, write, file = self._known, _values.write, self._system.name

        def fill(ops: _abi.Operations, values: int) -> None:
            for name, value in items.items():
                write(ops, values, known[name], value, file)

        self._update(fill, 0)

    def _update(self, fill: Callable[[_abi.Operations, int], None], flags: int) -> None:
        """One update of a value set that `fill` sets."""
        ops, values = self._query(_values.per_thread.scratch, 0, None, 0)
        try:
            fill(ops, values)
            code = self._file.ops.Update(self._file.live(), values, flags)  # type: ignore[union-attr]
            if code < 0:
                raise Error(code, "Update", None, self._system.name)
        finally:
            ops.Release(values)

    def close(self) -> None:
        self._file.release()
        self._system.close()

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        if hasattr(self, "_system"):
            self._system.close()


class Definition:
    """One definition of the client name, its properties read when it was opened."""

    name: str
    type: Union[ValueType, int]
    flags: int
    description: str
    owner: str
    provider: str
    provider_flag: int

    def __init__(self, reference: Ref) -> None:
        def text(getter: str) -> str:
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

    def __repr__(self) -> str:
        return (f"Definition(name={self.name!r}, type={self.type!s}, flags=0x{self.flags:02X}, "
                f"owner={self.owner!r}, description={self.description!r})")


class Client:
    """A client object of the library, working under one client name."""

    def __init__(self, name: str) -> None:
        library = _library.load()
        self._name = units(name)
        # Every name this client's files use, encoded once.
        self._known = Names()
        self.name = name
        factory = ctypes.c_void_p()
        check(library.GetFactory(ctypes.byref(_abi.ClassIdClientFactory), ctypes.byref(factory)), "GetFactory")
        factory_ref = Ref("IClientFactory", factory.value)
        try:
            self._client: Ref = out_object("IAttrClient", factory_ref.__call__, "CreateInstance",  # type: ignore
                                           "CreateInstance", ctypes.byref(_abi.IdAttrClient))
        finally:
            factory_ref.release()

    def __repr__(self) -> str:
        state = " closed" if not self._client.pointer else ""
        return f"<attrclient.Client {self.name!r}{state}>"

    def open(self, target: Target) -> File:
        """The values of a file: a path, a file object or a descriptor (on
        Windows the descriptor of a file opened by Python)."""
        return File(self, target)

    def _catalog(self) -> Ref:
        return out_object("IAttrCatalog", self._client.__call__, "OpenCatalog", "OpenCatalog",  # type: ignore
                          self._name)

    def definitions(self) -> Iterator[Definition]:
        """Every definition of the client name, in the driver's order."""
        catalog = self._catalog()
        try:
            previous: Optional[Ref] = None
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

    def _open_definition(self, catalog: Ref, name: str, checked: bool) -> Optional[Ref]:
        """The definition of `name` in `catalog`, or None when there is none."""
        operation = "OpenDefinitionWithAccessCheck" if checked else "OpenDefinition"
        try:
            return out_object("IAttrDefinition", catalog.__call__, operation, operation, units(name))
        except Error as error:
            if error.code == E_NOT_FOUND:
                return None
            raise

    def definition(self, name: str, checked: bool = False) -> Definition:
        """One definition; under the access rules with `checked`. KeyError when there is none."""
        catalog = self._catalog()
        try:
            reference = self._open_definition(catalog, name, checked)
            if reference is None:
                raise KeyError(name)
            try:
                return Definition(reference)
            finally:
                reference.release()
        finally:
            catalog.release()

    def define(self, name: str, type: TypeLike, owner: str, flags: int = 0, description: str = "",
               provider: str = "", provider_flag: int = 0, replace: bool = False) -> Definition:
        """Stores a new definition and gives it back. `type` is a ValueType,
        its code or its name ("text", "u64", "binary"). A name that is
        defined already is refused (FileExistsError, an Error) unless
        `replace` is true."""
        value_type = _value_type(type)
        catalog = self._catalog()
        try:
            if not replace:
                existing = self._open_definition(catalog, name, False)
                if existing is not None:
                    existing.release()
                    raise Error(E_ALREADY_EXISTS, "define", meaning=(
                        f"definition {name!r} exists under client name {self.name!r} "
                        "(define(..., replace=True) replaces it)"))
            reference: Ref = out_object("IAttrDefinition", catalog.__call__,  # type: ignore[assignment]
                                        "CreateDefinition", "CreateDefinition")
            try:
                check(reference("SetName", units(name)), "SetName", f"definition {name!r}")
                check(reference("SetType", int(value_type)), "SetType", f"definition {name!r}")
                check(reference("SetFlags", flags), "SetFlags", f"definition {name!r}")
                check(reference("SetDescription", units(description)), "SetDescription", f"definition {name!r}")
                check(reference("SetOwner", units(owner)), "SetOwner", f"definition {name!r}")
                check(reference("SetProvider", units(provider), provider_flag), "SetProvider",
                      f"definition {name!r}")
                check(reference("Commit"), "Commit", f"definition {name!r}")
                return Definition(reference)
            finally:
                reference.release()
        finally:
            catalog.release()

    def close(self) -> None:
        self._client.release()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()
