"""The files of a tree whose values satisfy a condition, in the grammar of
`attrctl find --where` (its manual and `attrctl find --help`):

    NAME                 the file holds a value of that name, of any type
    NAME OP LITERAL      OP one of = != < <= > >=: the value is of the
                         literal's type and compares so (u64 by number,
                         text by code points, binary by bytes)
    NAME ~ "PATTERN"     a text matching * ? [abc] [a-z] [!abc]
    not X, X and Y, X or Y, ( X )   not before and, and before or

Literals: 40 and 0x28 (u64), "text" with attrctl's escapes (\\x22 for a
quote), TYPE:VALUE as attrctl set takes it (hex:00ff, u64:40, text:word).

    for path in attrclient.find("docs", 'pages > 40 and title ~ "R*"', "myapp"):
        print(path)
"""

from __future__ import annotations

import os
import stat
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import (TYPE_CHECKING, AnyStr, Dict, List, Literal, NamedTuple, NoReturn, Optional, Tuple, TypeVar, Union,
                    overload)

if TYPE_CHECKING:
    from .client import Client, Value

__all__ = ["WhereError", "Where", "find"]

_U64_LIMIT = 1 << 64
_WORD_ENDS = " \t\n\r()=!<>~\""
_SPACES = " \t\n\r"
_HEX_DIGITS = "0123456789abcdefABCDEF"
_OPERATORS = ("=", "!=", "<", "<=", ">", ">=", "~")

# A token of a condition: (kind, text, offset); kinds end, open, close, op,
# word, quoted.
_Token = Tuple[str, str, int]
# What a root of find() is, and the roots it takes: one, or an iterable of them.
_Root = Union[AnyStr, "os.PathLike[AnyStr]"]
_Roots = Union[_Root[AnyStr], Iterable[_Root[AnyStr]]]
# What find() hands a file it could not read to.
_OnError = Callable[[AnyStr, OSError], object]
# What find() yields: a path, or with values=True (path, values).
_Found = Union[AnyStr, Tuple[AnyStr, Dict[str, "Value"]]]
# A literal and the value it is compared with, of one type.
_Ordered = TypeVar("_Ordered", str, int, bytes)


class WhereError(ValueError):
    """A malformed condition; `column` is the character it failed at, from 1."""

    def __init__(self, column: int, message: str) -> None:
        super().__init__(f"{message} (at character {column})")
        self.column = column
        self.message = message


class _Refused(Exception):
    """A literal or name that attrctl would refuse; placed by the parser."""


def _hex_at(text: str, start: int, count: int) -> Optional[int]:
    digits = text[start:start + count]
    if len(digits) != count or any(c not in _HEX_DIGITS for c in digits):
        return None
    return int(digits, 16)


def _unescape(escaped: str) -> str:
    """attrctl's escapes back to the text, as UTF-16 units are combined."""
    units: List[int] = []
    i = 0
    while i < len(escaped):
        c = escaped[i]
        if c != "\\":
            units.extend(_units_of(c))
            i += 1
            continue
        if i + 1 >= len(escaped):
            raise _Refused("ends in a lone backslash (write \\\\ for one)")
        kind = escaped[i + 1]
        if kind in "\\tnr":
            units.append(ord({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}[kind]))
            i += 2
        elif kind == "x":
            value = _hex_at(escaped, i + 2, 2)
            if value is None:
                raise _Refused("\\x needs two hex digits")
            if value > 0x7F:
                raise _Refused(f"\\x{escaped[i + 2:i + 4]} is above 7f")
            units.append(value)
            i += 4
        elif kind == "u":
            value = _hex_at(escaped, i + 2, 4)
            if value is None:
                raise _Refused("\\u needs four hex digits")
            units.append(value)
            i += 6
        else:
            raise _Refused(f"unknown escape \\{kind} (escapes: \\\\ \\t \\n \\r \\xNN \\uNNNN)")
    if 0 in units:
        raise _Refused("holds U+0000, which no text of the library can hold")
    raw = b"".join(unit.to_bytes(2, "little") for unit in units)
    return raw.decode("utf-16-le", "surrogatepass")


def _units_of(character: str) -> List[int]:
    return [int.from_bytes(pair, "little") for pair in _pairs(character.encode("utf-16-le", "surrogatepass"))]


def _pairs(data: bytes) -> List[bytes]:
    return [data[i:i + 2] for i in range(0, len(data), 2)]


def _number(text: str) -> int:
    hexadecimal = len(text) > 2 and text[0] == "0" and text[1] in "xX"
    digits, base = (text[2:], 16) if hexadecimal else (text, 10)
    allowed = _HEX_DIGITS if hexadecimal else "0123456789"
    if not digits or any(c not in allowed for c in digits) or int(digits, base) >= _U64_LIMIT:
        raise _Refused(f"{text!r} is not a number from 0 to {_U64_LIMIT - 1}")
    return int(digits, base)


def _hex(digits: str) -> bytes:
    if len(digits) % 2:
        raise _Refused("hex needs two digits per byte")
    if any(c not in _HEX_DIGITS for c in digits):
        raise _Refused(f"{digits!r} is not hex bytes")
    return bytes.fromhex(digits)


def value_name(written: str) -> str:
    """A value name as attrctl takes it: escapes, 1 to 12 UTF-16 units, no "$" first."""
    name = _unescape(written)
    units = len(name.encode("utf-16-le", "surrogatepass")) // 2
    if not 1 <= units <= 12 or name.startswith("$"):
        raise _Refused(f"{name!r} is no value name (1 to 12 UTF-16 units, not beginning with \"$\")")
    return name


def literal(word: str) -> Value:
    """TYPE:VALUE as attrctl set takes it, or a bare number: str, int or bytes."""
    kind, colon, body = word.partition(":")
    if colon:
        if kind in ("text", "string"):
            return _unescape(body)
        if kind in ("u64", "qword"):
            return _number(body)
        if kind in ("hex", "binary"):
            return _hex(body)
    if word and word[0] in "0123456789":
        return _number(word)
    raise _Refused(f"{word!r} is no literal: a number, a text in quotes, or TYPE:VALUE (text:, u64:, hex:)")


def _set_end(pattern: str, at: int) -> Optional[int]:
    if at < len(pattern) and pattern[at] in "!^":
        at += 1
    if at < len(pattern) and pattern[at] == "]":
        at += 1
    while at < len(pattern) and pattern[at] != "]":
        at += 1
    return at if at < len(pattern) else None


def _in_set(pattern: str, start: int, end: int, c: str) -> bool:
    negated = pattern[start] in "!^"
    if negated:
        start += 1
    found = False
    i = start
    while i < end:
        if i + 2 < end and pattern[i + 1] == "-":
            found = found or pattern[i] <= c <= pattern[i + 2]
            i += 3
        else:
            found = found or pattern[i] == c
            i += 1
    return found != negated


def _glob(pattern: str, text: str) -> bool:
    p = t = 0
    star_p: Optional[int] = None
    star_t = 0
    while t < len(text):
        if p < len(pattern) and pattern[p] == "*":
            star_p, star_t = p, t
            p += 1
            continue
        if p < len(pattern):
            if pattern[p] == "?":
                p, t = p + 1, t + 1
                continue
            if pattern[p] == "[":
                end = _set_end(pattern, p + 1)
                # Where refuses a pattern with a "[" but no "]".
                assert end is not None
                if _in_set(pattern, p + 1, end, text[t]):
                    p, t = end + 1, t + 1
                    continue
            elif pattern[p] == text[t]:
                p, t = p + 1, t + 1
                continue
        if star_p is None:
            return False
        star_t += 1
        p, t = star_p + 1, star_t
    while p < len(pattern) and pattern[p] == "*":
        p += 1
    return p == len(pattern)


def _compare(op: str, value: _Ordered, wanted: _Ordered) -> bool:
    if op == "=":
        return value == wanted
    if op == "!=":
        return value != wanted
    if op == "<":
        return value < wanted
    if op == "<=":
        return value <= wanted
    if op == ">":
        return value > wanted
    return value >= wanted


# The parsed condition: a tree of these.
class _Not(NamedTuple):
    operand: _Node


class _And(NamedTuple):
    left: _Node
    right: _Node


class _Or(NamedTuple):
    left: _Node
    right: _Node


class _Has(NamedTuple):
    name: str


class _Matches(NamedTuple):
    """NAME ~ "PATTERN"."""
    name: str
    pattern: str


class _Compares(NamedTuple):
    """NAME OP LITERAL, OP one of = != < <= > >=."""
    op: str
    name: str
    wanted: Value


_Node = Union[_Not, _And, _Or, _Has, _Matches, _Compares]


class Where:
    """A parsed condition: `names`, the value names it reads (each once, in
    the order of first use), and `matches(values)` for a dict of them."""

    _token: _Token

    def __init__(self, text: str) -> None:
        self._text = text
        self._position = 0
        self.names: List[str] = []
        self._advance()
        self._tree = self._or()
        if self._token[0] != "end":
            if self._token[0] == "close":
                self._fail(self._token, 'a ")" without its "("')
            self._fail(self._token, f'expected "and", "or" or the end, not {self._shown(self._token)}')

    def __repr__(self) -> str:
        return f"Where({self._text!r})"

    def matches(self, values: Mapping[str, Value]) -> bool:
        """Whether a file holding `values` (name: str, int or bytes) satisfies it."""
        return self._evaluate(self._tree, values)

    def _fail(self, token: _Token, message: str) -> NoReturn:
        raise WhereError(token[2] + 1, message)

    @staticmethod
    def _shown(token: _Token) -> str:
        if token[0] == "end":
            return "the end"
        if token[0] == "quoted":
            return "a quoted text"
        return f'"{token[1]}"'

    def _advance(self) -> None:
        text, i = self._text, self._position
        while i < len(text) and text[i] in _SPACES:
            i += 1
        if i >= len(text):
            self._token, self._position = ("end", "", i), i
            return
        c = text[i]
        if c in "()":
            self._token, self._position = ("open" if c == "(" else "close", c, i), i + 1
        elif c == '"':
            end = i + 1
            while end < len(text) and text[end] != '"':
                end += 2 if text[end] == "\\" and end + 1 < len(text) else 1
            if end >= len(text):
                self._fail(("quoted", "", i), "a quoted text without its closing quote")
            self._token, self._position = ("quoted", text[i + 1:end], i), end + 1
        elif c in "=~":
            self._token, self._position = ("op", c, i), i + 1
        elif c in "!<>":
            with_equals = text[i + 1:i + 2] == "="
            if c == "!" and not with_equals:
                self._fail(("op", c, i), '"!" alone is no operator (write "not", or "!=")')
            width = 2 if with_equals else 1
            self._token, self._position = ("op", text[i:i + width], i), i + width
        else:
            end = i
            while end < len(text) and text[end] not in _WORD_ENDS:
                end += 2 if text[end] == "\\" and end + 1 < len(text) else 1
            self._token, self._position = ("word", text[i:end], i), end

    def _keyword(self, word: str) -> bool:
        return self._token[0] == "word" and self._token[1] == word

    def _or(self) -> _Node:
        left = self._and()
        while self._keyword("or"):
            self._advance()
            left = _Or(left, self._and())
        return left

    def _and(self) -> _Node:
        left = self._not()
        while self._keyword("and"):
            self._advance()
            left = _And(left, self._not())
        return left

    def _not(self) -> _Node:
        if not self._keyword("not"):
            return self._primary()
        self._advance()
        return _Not(self._not())

    def _primary(self) -> _Node:
        token = self._token
        if token[0] == "open":
            self._advance()
            inner = self._or()
            if self._token[0] != "close":
                if self._token[0] == "end":
                    self._fail(token, 'a "(" without its ")"')
                self._fail(self._token, f'expected ")", "and" or "or", not {self._shown(self._token)}')
            self._advance()
            return inner
        if token[0] != "word" or self._keyword("and") or self._keyword("or"):
            self._fail(token, f'expected a value name, "not" or "(", not {self._shown(token)}')
        try:
            name = value_name(token[1])
        except _Refused as refused:
            self._fail(token, f"the name: {refused}")
        if name not in self.names:
            self.names.append(name)
        self._advance()
        if self._token[0] != "op":
            return _Has(name)
        op = self._token[1]
        self._advance()
        written = self._token
        if written[0] not in ("word", "quoted"):
            self._fail(written, f'expected a literal after "{op}", not {self._shown(written)}')
        try:
            value = _unescape(written[1]) if written[0] == "quoted" else literal(written[1])
        except _Refused as refused:
            self._fail(written, str(refused))
        self._advance()
        if op == "~":
            if not isinstance(value, str):
                self._fail(written, '"~" takes a text pattern (in quotes, or text:WORD)')
            i = 0
            while i < len(value):
                if value[i] == "[":
                    end = _set_end(value, i + 1)
                    if end is None:
                        self._fail(written, 'the pattern has a "[" without its "]"')
                    i = end
                i += 1
            return _Matches(name, value)
        return _Compares(op, name, value)

    def _evaluate(self, node: _Node, values: Mapping[str, Value]) -> bool:
        if isinstance(node, _Not):
            return not self._evaluate(node.operand, values)
        if isinstance(node, _And):
            return self._evaluate(node.left, values) and self._evaluate(node.right, values)
        if isinstance(node, _Or):
            return self._evaluate(node.left, values) or self._evaluate(node.right, values)
        if isinstance(node, _Has):
            return node.name in values
        if node.name not in values:
            return False
        value = values[node.name]
        if isinstance(node, _Matches):
            return isinstance(value, str) and _glob(node.pattern, value)
        # A value of another type than the literal's never satisfies it.
        wanted = node.wanted
        if isinstance(wanted, str):
            return isinstance(value, str) and _compare(node.op, value, wanted)
        if isinstance(wanted, int):
            return isinstance(value, int) and not isinstance(value, bool) and _compare(node.op, value, wanted)
        return isinstance(value, (bytes, bytearray)) and _compare(node.op, value, wanted)


def _walk(root: AnyStr) -> Iterator[Tuple[AnyStr, bool, Optional[OSError]]]:
    """The paths of attrctl find's walk, in its order: the operand; beneath a
    folder each file and folder, a folder before its content, entries in the
    order the system lists them; links, devices, FIFOs, sockets passed over.
    Yields (path, beneath, error): `beneath` says it is an entry of a walked
    folder (opened without following a link), `error` a folder unread."""
    try:
        is_folder = stat.S_ISDIR(os.lstat(root).st_mode)
    except OSError:
        is_folder = False
    if not is_folder:
        yield root, False, None
        return
    yield from _walk_folder(root, False)


def _walk_folder(folder: AnyStr, beneath: bool) -> Iterator[Tuple[AnyStr, bool, Optional[OSError]]]:
    try:
        entries = os.scandir(folder)
    except OSError as error:
        yield folder, beneath, error
        return
    yield folder, beneath, None
    with entries:
        while True:
            try:
                entry = next(entries)
            except StopIteration:
                return
            except OSError as error:
                yield folder, beneath, error
                return
            try:
                if entry.is_dir(follow_symlinks=False):
                    yield from _walk_folder(entry.path, True)
                elif entry.is_file(follow_symlinks=False):
                    yield entry.path, True, None
            except OSError as error:
                yield entry.path, True, error


@overload
def find(root: _Roots[AnyStr], where: Union[str, Where], client: Union[Client, str], *,
         values: Literal[False] = False, onerror: Optional[_OnError[AnyStr]] = None) -> Iterator[AnyStr]: ...


@overload
def find(root: _Roots[AnyStr], where: Union[str, Where], client: Union[Client, str], *,
         values: Literal[True], onerror: Optional[_OnError[AnyStr]] = None
         ) -> Iterator[Tuple[AnyStr, Dict[str, Value]]]: ...


def find(root: _Roots[AnyStr], where: Union[str, Where], client: Union[Client, str], *,
         values: bool = False, onerror: Optional[_OnError[AnyStr]] = None) -> Iterator[_Found[AnyStr]]:
    """Yields the path of every file and folder at or beneath `root` (a path,
    or a list of them) whose values under the client name satisfy `where`
    (a condition's text or a Where), reading each with one query of the
    names it needs; with values=True yields (path, values), the values of
    those names that the file holds. `client` is a Client or a client name.

    A file or folder that cannot be opened or read raises its error, or with
    `onerror` is handed to onerror(path, error) and passed over."""
    from .client import Client

    # Checked here rather than at the first file: a malformed condition
    # raises at the call.
    condition = where if isinstance(where, Where) else Where(where)
    roots: List[_Root[AnyStr]] = [root] if isinstance(root, (str, bytes, os.PathLike)) else list(root)
    owned = isinstance(client, str)
    return _search(roots, condition, Client(client) if isinstance(client, str) else client, owned, values, onerror)


def _search(roots: List[_Root[AnyStr]], condition: Where, client: Client, owned: bool, values: bool,
            onerror: Optional[_OnError[AnyStr]]) -> Iterator[_Found[AnyStr]]:
    from .errors import Error

    flags = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
    try:
        for top in roots:
            for path, beneath, error in _walk(os.fspath(top)):
                if error is None:
                    try:
                        descriptor = os.open(path, flags | (getattr(os, "O_NOFOLLOW", 0) if beneath else 0))
                        try:
                            with client.open(descriptor) as opened:
                                found = opened.query(condition.names)
                        finally:
                            os.close(descriptor)
                    except (OSError, Error) as failure:
                        error = failure
                    else:
                        if condition.matches(found):
                            yield (path, found) if values else path
                        continue
                if onerror is None:
                    raise error
                onerror(path, error)
    finally:
        if owned:
            client.close()
