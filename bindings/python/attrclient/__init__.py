"""attrclient: typed attribute values of files and their definitions, through
the attrclient library (loaded with ctypes; nothing to compile).

    import attrclient
    with attrclient.Client("myapp") as client:
        with client.open("notes.txt") as f:        # a path, a file object or a descriptor
            f["title"] = "Hello"                    # str -> text, int -> u64, bytes -> binary
            f.update({"pages": 42, "blob": b"\\0\\1"})  # one round trip
            print(f["title"], "pages" in f, len(f), dict(f.items()))
        client.define("title", "text", "myapp")   # refused if defined, unless replace=True
        for d in client.definitions():
            print(d.name, d.type, d.description)

Failures raise attrclient.Error, an OSError (.code, .name, .call, .file;
.errno and PermissionError, FileNotFoundError... where the cause is a system
error); absent values KeyError. The library is found through
ATTRCLIENT_LIBRARY, beside the package, where it was installed, or on the
loader's path.
"""

__version__ = "0.1.0"

from .client import Client, Definition, File, ValueType, object_count
from .errors import Error, describe
from .search import Where, WhereError, find

__all__ = ["Client", "Definition", "Error", "File", "ValueType", "Where", "WhereError", "describe", "find",
           "object_count"]
