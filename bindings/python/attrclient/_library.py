"""Finding and loading the shared library: ATTRCLIENT_LIBRARY when set, else
beside the package (the package folder, or the lib folder of an installed
prefix, PREFIX/lib/python/attrclient -> PREFIX/lib; on Windows PREFIX/bin),
else where `cmake --install` recorded it (the module _installed, written at
install time), else wherever the system's loader finds it."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from typing import Iterator, List, Optional

from . import _abi

if sys.platform == "win32":
    _NAMES = ["attrclient.dll"]
elif sys.platform == "darwin":
    _NAMES = ["libattrclient.0.dylib", "libattrclient.dylib"]
else:
    _NAMES = ["libattrclient.so.0", "libattrclient.so"]

_loaded: Optional[ctypes.CDLL] = None


def _recorded() -> Optional[str]:
    """The library's path recorded by `cmake --install`, if the package was installed so."""
    try:
        from . import _installed  # type: ignore[attr-defined]
    except ImportError:
        return None
    return getattr(_installed, "LIBRARY", None)


def _candidates() -> Iterator[str]:
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [here, os.path.dirname(here), os.path.dirname(os.path.dirname(here))]
    if sys.platform == "win32":
        folders.append(os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(here))), "bin"))
    for folder in folders:
        for name in _NAMES:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                yield path
    recorded = _recorded()
    if recorded and os.path.isfile(recorded):
        yield recorded


def _open(path: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        library: ctypes.CDLL = ctypes.WinDLL(path)
    else:
        library = ctypes.CDLL(path)
    library.GetFactory.restype = _abi.ResultCode
    library.GetFactory.argtypes = [ctypes.POINTER(_abi.ObjectIdentifier), ctypes.POINTER(ctypes.c_void_p)]
    library.GetObjectCount.restype = ctypes.c_int32
    library.GetObjectCount.argtypes = []
    return library


def load() -> ctypes.CDLL:
    """The library, loaded once. Raises OSError naming where it looked."""
    global _loaded
    if _loaded is not None:
        return _loaded
    explicit = os.environ.get("ATTRCLIENT_LIBRARY")
    if explicit:
        try:
            _loaded = _open(explicit)
        except OSError as error:
            raise OSError(f"ATTRCLIENT_LIBRARY={explicit!r} cannot be loaded: {error}") from error
        return _loaded
    for path in _candidates():
        _loaded = _open(path)
        return _loaded
    tried: List[str] = []
    recorded = _recorded()
    if recorded:
        tried.append(f"{recorded} (recorded at install): no such file")
    for name in _NAMES + [ctypes.util.find_library("attrclient") or ""]:
        if not name:
            continue
        try:
            _loaded = _open(name)
            return _loaded
        except OSError as error:
            tried.append(f"{name}: {error}")
    raise OSError("the attrclient library was found neither through ATTRCLIENT_LIBRARY, beside the package, "
                  "where it was installed, nor on the loader's path (" + "; ".join(tried) + ")")
