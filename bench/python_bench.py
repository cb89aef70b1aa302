"""The Python package against the calls a Python program would make without
it, on tmpfs (/dev/shm), where the driver keeps every value in an attribute
of the file: f[name] against os.getxattr of the very attribute the value is
kept in, f[name] = value against os.setxattr of the same bytes, and a query
(an update) of 8 values against 8 os.getxattr (os.setxattr) calls. Prints
"ratio <what> <value>", each the median over paired runs (the package, then
the reference, repeated) of the package's time / the reference's; the times
per operation go to stderr.

    python_bench.py [--ratio_filter=TEXT] [--repetitions=N] [--seconds=S]

The package is imported from the path (PYTHONPATH), so that one program
measures any copy of it; the library is the one ATTRCLIENT_LIBRARY names."""

from __future__ import annotations

import codecs
import ctypes
import os
import shutil
import statistics
import sys
import tempfile
import time
from typing import Callable, Dict, List, Tuple

import attrclient
from attrclient import _abi

CLIENT = "bench"
Work = Callable[[int], None]


def seconds_of(work: Work, iterations: int) -> float:
    start = time.perf_counter()
    work(iterations)
    return time.perf_counter() - start


def calibrate(work: Work, seconds: float) -> int:
    """Iterations that take about `seconds`, found by doubling from one."""
    iterations = 1
    while True:
        took = seconds_of(work, iterations)
        if took >= seconds / 4 or iterations >= 1 << 30:
            return max(1, int(seconds / (took / iterations))) if took > 0 else iterations
        iterations *= 2


def run_paired(what: str, library: Work, reference: Work, repetitions: int, seconds: float) -> float:
    library_iterations = calibrate(library, seconds)
    reference_iterations = calibrate(reference, seconds)
    ratios: List[float] = []
    library_times: List[float] = []
    reference_times: List[float] = []
    for _ in range(max(repetitions, 5)):
        library_time = seconds_of(library, library_iterations) / library_iterations
        reference_time = seconds_of(reference, reference_iterations) / reference_iterations
        library_times.append(library_time)
        reference_times.append(reference_time)
        ratios.append(library_time / reference_time)
    median = statistics.median(ratios)
    print(f"ratio {what} {median:.3f}", flush=True)
    print(f"  {what:<44} library {statistics.median(library_times) * 1e6:10.3f} us, reference "
          f"{statistics.median(reference_times) * 1e6:10.3f} us per unit (medians of {len(ratios)} pairs)",
          file=sys.stderr, flush=True)
    return median


def attribute(name: str) -> str:
    """The attribute the driver keeps a value of this client in."""
    return f"user.attrclient.{CLIENT}.{name}"


def kept_bytes(descriptor: int, names: List[str]) -> Dict[str, bytes]:
    """The attributes' bytes, which must all be there, or a line would measure the database."""
    kept = {}
    for name in names:
        try:
            kept[name] = os.getxattr(descriptor, attribute(name))
        except OSError as error:
            sys.exit(f"python_bench: value {name!r} is not kept in the file's attribute ({error})")
    return kept


class BareCalls:
    """The library calls of a read, and nothing else: ctypes functions bound
    once to the slots, addresses and out variables made once. The floor of
    what any binding over ctypes could take for f[name]."""

    def __init__(self, f: attrclient.File) -> None:
        self.file = f._file.pointer
        self.out = ctypes.c_void_p()
        self.size = ctypes.c_uint32()
        self.buffer = ctypes.create_string_buffer(65536)
        self.query = self.slot("IAttrFile", self.file, "QueryStrict")
        values = self.open_values(b"v\0\0")
        self.get_binary = self.slot("IAttrValueSet", values, "GetBinary")
        self.get_string = self.slot("IAttrValueSet", values, "GetString")
        self.release = self.slot("IAttrValueSet", values, "Release")
        self.release(values)

    @staticmethod
    def slot(interface: str, pointer: int, operation: str) -> Callable[..., int]:
        operations = _abi.INTERFACES[interface]
        index = [name for name, _, _ in operations].index(operation)
        restype, arguments = operations[index][1], len(operations[index][2])
        table = ctypes.c_void_p.from_address(pointer).value or 0
        address = (ctypes.c_void_p * len(operations)).from_address(table)[index]
        prototype = ctypes.CFUNCTYPE(restype, *[ctypes.c_void_p] * (arguments + 1))
        return prototype(address)  # type: ignore[no-any-return]

    def open_values(self, name: bytes) -> int:
        """A value set of one name (its zero-terminated UTF-16 units)."""
        array = (ctypes.c_void_p * 1)(ctypes.cast(name, ctypes.c_void_p).value)
        if self.query(self.file, 1, array, 0, ctypes.byref(self.out)) < 0 or not self.out.value:
            sys.exit("python_bench: the bare Query failed")
        return self.out.value

    def reads(self, name: str, text: bool) -> Work:
        units = name.encode("utf-16-le") + b"\0\0"
        array = (ctypes.c_void_p * 1)(ctypes.cast(units, ctypes.c_void_p).value)
        query, file, out, size, buffer = self.query, self.file, self.out, self.size, self.buffer
        out_at, size_at, buffer_at = ctypes.addressof(out), ctypes.addressof(size), ctypes.addressof(buffer)
        get_binary, get_string, release, view = self.get_binary, self.get_string, self.release, memoryview(buffer)
        if text:
            # The string's table, from a string of the very value.
            values = self.open_values(units)
            get_string(values, units, out_at)
            length = self.slot("IAttrString", out.value or 0, "GetLength")
            chars = self.slot("IAttrString", out.value or 0, "GetBuffer")
            release_string = self.slot("IAttrString", out.value or 0, "Release")
            release_string(out.value)
            release(values)
        decode, string_at = codecs.utf_16_le_decode, ctypes.string_at

        def read_text(n: int) -> None:
            for _ in range(n):
                query(file, 1, array, 0, out_at)
                values = out.value
                get_string(values, units, out_at)
                pointer = out.value
                decode(string_at(chars(pointer), length(pointer) * 2), "surrogatepass", True)
                release_string(pointer)
                release(values)

        def read_binary(n: int) -> None:
            for _ in range(n):
                query(file, 1, array, 0, out_at)
                values = out.value
                size.value = 65536
                get_binary(values, units, buffer_at, size_at)
                view[:size.value].tobytes()
                release(values)

        return read_text if text else read_binary


def ratios(f: attrclient.File, descriptor: int) -> List[Tuple[str, Work, Work]]:
    samples = {"bytes_8": b"\x5a" * 8, "bytes_4096": b"\x5a" * 4096, "text_8": "eight ch", "u64": 1 << 40}
    f.update(samples)
    eight = {f"v{i}": b"\x5a" * 8 for i in range(8)}
    f.update(eight)
    kept = kept_bytes(descriptor, list(samples) + list(eight))
    getxattr, setxattr = os.getxattr, os.setxattr
    made: List[Tuple[str, Work, Work]] = []

    for name in samples:
        def read(n: int, name: str = name) -> None:
            for _ in range(n):
                f[name]

        def read_raw(n: int, key: str = attribute(name)) -> None:
            for _ in range(n):
                getxattr(descriptor, key)

        made.append((f"python_read_vs_getxattr/{name}", read, read_raw))

    for name, value in samples.items():
        def write(n: int, name: str = name, value: object = value) -> None:
            for _ in range(n):
                f[name] = value  # type: ignore[assignment]

        def write_raw(n: int, key: str = attribute(name), data: bytes = kept[name]) -> None:
            for _ in range(n):
                setxattr(descriptor, key, data)

        made.append((f"python_write_vs_setxattr/{name}", write, write_raw))

    names = list(eight)
    keys = [attribute(name) for name in names]

    def query(n: int) -> None:
        for _ in range(n):
            f.query(names)

    def query_raw(n: int) -> None:
        for _ in range(n):
            for key in keys:
                getxattr(descriptor, key)

    def update(n: int) -> None:
        for _ in range(n):
            f.update(eight)

    pairs = [(attribute(name), kept[name]) for name in names]

    def update_raw(n: int) -> None:
        for _ in range(n):
            for key, data in pairs:
                setxattr(descriptor, key, data)

    # What holds the reads: the same library calls without the package.
    bare = BareCalls(f)
    for name in ("bytes_8", "text_8"):
        def read_raw(n: int, key: str = attribute(name)) -> None:
            for _ in range(n):
                getxattr(descriptor, key)

        made.append((f"python_bare_ctypes_read_vs_getxattr/{name}", bare.reads(name, name.startswith("text")), read_raw))

    made.append(("python_query_8_vs_8_getxattr/bytes_8", query, query_raw))
    made.append(("python_update_8_vs_8_setxattr/bytes_8", update, update_raw))
    return made


def option(arguments: List[str], name: str, default: str) -> str:
    for argument in arguments:
        if argument.startswith(name + "="):
            return argument[len(name) + 1:]
    return default


def main(arguments: List[str]) -> int:
    # Google Benchmark runs have no Python side: only paired ratios here.
    ratio_filter = option(arguments, "--ratio_filter", "")
    if option(arguments, "--benchmark_filter", "") and not ratio_filter:
        return 0
    repetitions = int(option(arguments, "--repetitions", "7"))
    seconds = float(option(arguments, "--seconds", "0.05"))
    folder = tempfile.mkdtemp(prefix="attrclient-python-bench-", dir="/dev/shm")
    os.environ["ATTRCLIENT_STORE"] = os.path.join(folder, "store")
    os.environ["ATTRCLIENT_DEVICE"] = "builtin"
    try:
        path = os.path.join(folder, "data")
        descriptor = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            with attrclient.Client(CLIENT) as client, client.open(descriptor) as f:
                for what, library, reference in ratios(f, descriptor):
                    if ratio_filter in what:
                        run_paired(what, library, reference, repetitions, seconds)
        finally:
            os.close(descriptor)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
