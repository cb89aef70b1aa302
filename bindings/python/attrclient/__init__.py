"""attrclient: typed attribute values of files and their definitions, through
the attrclient library (loaded with ctypes; nothing to compile).

    import attrclient
    with attrclient.Client("myapp") as client:
        with client.open("notes.txt") as f:        # a path, a file object or a descriptor
            f["title"] = "Hello"                    # str -> text, int -> u64, bytes -> binary
            f.update({"pages": 42, "blob": b"\\0\\1"})  # one round trip
            print(f["title"], "pages" in f, f.query(["title", "pages"]))
        for d in client.definitions():
            print(d.name, d.type, d.description)

Failures raise attrclient.Error (.code, .name, .call); absent values KeyError.
The library is found through ATTRCLIENT_LIBRARY, beside the package, or on
the loader's path.
"""

from .client import Client, Definition, File, ValueType, object_count
from .errors import Error, describe
from .search import Where, WhereError, find

__all__ = ["Client", "Definition", "Error", "File", "ValueType", "describe", "object_count"]
