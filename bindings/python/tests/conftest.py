"""Every test runs against the builtin device of the library (ATTRCLIENT_DEVICE
unset) with a store folder of its own, on files in a folder of its own, so
that nothing touches the user's store."""

import os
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
