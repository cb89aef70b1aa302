"""Every test runs against the builtin device of the library (ATTRCLIENT_DEVICE
unset) with a store folder of its own, on files in a folder of its own, so
that nothing touches the user's store."""

import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import attrclient  # noqa: E402


@pytest.fixture(autouse=True)
def own_store(tmp_path, monkeypatch):
    monkeypatch.setenv("ATTRCLIENT_STORE", str(tmp_path / "store"))
    monkeypatch.delenv("ATTRCLIENT_DEVICE", raising=False)
    monkeypatch.delenv("ATTRCLIENT_TRACE", raising=False)
    monkeypatch.chdir(tmp_path)
    yield
    # Every object of the library a test made is gone with it.
    import gc

    gc.collect()
    assert attrclient.object_count() == 0


@pytest.fixture
def client():
    with attrclient.Client("pytest") as made:
        yield made


@pytest.fixture
def path(tmp_path):
    target = tmp_path / "notes.txt"
    target.write_text("content\n")
    return target


@pytest.fixture
def calls(monkeypatch):
    """The operations of the library called through the tables, in order."""
    from attrclient import _abi

    made = []

    def counting(name, function):
        def call(*arguments):
            made.append(name)
            return function(*arguments)

        return call

    # The tables bound already, and those bound from now on (kept apart, so
    # that no counting outlives the test).
    monkeypatch.setattr(_abi, "_BOUND", {interface: dict(tables) for interface, tables in _abi._BOUND.items()})
    for operations in [ops for tables in _abi._BOUND.values() for ops in tables.values()]:
        for name, function in list(vars(operations).items()):
            monkeypatch.setattr(operations, name, counting(name, function))
    real_bind = _abi.bind_slot
    monkeypatch.setattr(_abi, "bind_slot", lambda name, function: counting(name, real_bind(name, function)))
    return made


PACKAGE = os.path.dirname(os.path.abspath(attrclient.__file__))
LIBRARY = os.environ.get("ATTRCLIENT_LIBRARY")


def copy_package(folder, library_folder=None):
    """The package copied into `folder`/attrclient and, when `library_folder`
    is given, the library (under its soname) and its driver module into it.
    Gives the library's new path, or None."""
    shutil.copytree(PACKAGE, os.path.join(folder, "attrclient"), ignore=shutil.ignore_patterns("__pycache__"))
    if library_folder is None:
        return None
    if not LIBRARY:
        pytest.skip("ATTRCLIENT_LIBRARY names no library to copy")
    os.makedirs(library_folder, exist_ok=True)
    library = os.path.join(library_folder, "attrclient.dll" if sys.platform == "win32" else "libattrclient.so.0")
    shutil.copy(LIBRARY, library)
    # The builtin device's driver module goes beside the library, as installed.
    module = os.path.join(os.path.dirname(LIBRARY), "libattrdriver.so")
    if os.path.exists(module):
        shutil.copy(module, os.path.join(library_folder, "libattrdriver.so"))
    return library
