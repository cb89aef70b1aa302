"""The file object as a collections.abc.MutableMapping: every method of the
protocol, in the driver's order, and in as few round trips as before."""

from collections.abc import ItemsView, KeysView, MutableMapping, ValuesView

import pytest

import attrclient

VALUES = {"title": "Report", "pages": 42, "blob": b"\0\1", "empty": ""}


@pytest.fixture
def f(client, path):
    with client.open(path) as opened:
        opened.update(VALUES)
        yield opened


def test_a_mutable_mapping_in_the_drivers_order(f):
    assert isinstance(f, MutableMapping)
    assert isinstance(f.keys(), KeysView) and isinstance(f.items(), ItemsView)
    assert isinstance(f.values(), ValuesView)
    f["first"] = 1
    f["second"] = 2
    # Every view follows the driver's listing, whatever order that is.
    order = list(f)
    assert sorted(order) == sorted([*VALUES, "first", "second"])
    assert list(f.keys()) == order
    assert [name for name, _ in f.items()] == order
    assert list(f.values()) == [f[name] for name in order]
    assert len(f) == len(f.keys()) == 6
    assert dict(f) == {**VALUES, "first": 1, "second": 2}
    assert f == {**VALUES, "first": 1, "second": 2}
    assert ("pages", 42) in f.items() and 42 in f.values() and "pages" in f.keys()
    assert 42 not in f  # only names are members


def test_get_pop_popitem_setdefault(f):
    assert f.get("pages") == 42
    assert f.get("absent") is None
    assert f.pop("pages") == 42
    assert "pages" not in f
    assert f.pop("pages", "gone") == "gone"
    with pytest.raises(KeyError):
        f.pop("pages")
    first = next(iter(f))
    assert f.popitem() == (first, VALUES[first])
    assert first not in f
    assert f.setdefault("blob", b"other") == b"\0\1"
    assert f.setdefault("new", 7) == 7
    assert dict(f) == {**{name: VALUES[name] for name in VALUES if name not in ("pages", first)}, "new": 7}


def test_update_from_a_mapping_pairs_and_keywords(f):
    f.update([("pages", 43)], other="kw", values="a value named like the method")
    f.update(f)  # a mapping whose items are read before anything is written
    assert f["pages"] == 43
    assert f["other"] == "kw"
    assert f["values"] == "a value named like the method"


def test_clear_and_an_empty_file(f):
    f.clear()
    assert len(f) == 0
    assert list(f.items()) == []
    with pytest.raises(KeyError):
        f.popitem()
    f.clear()  # nothing to remove is no error


# (what is done, how many queries and updates it may send)
ROUND_TRIPS = [
    ("read", lambda f: f["pages"], 1, 0),
    ("get", lambda f: f.get("absent"), 1, 0),
    ("contains", lambda f: "pages" in f, 1, 0),
    ("len", len, 1, 0),
    ("keys", lambda f: list(f.keys()), 1, 0),
    ("items", lambda f: list(f.items()), 2, 0),
    ("values", lambda f: list(f.values()), 2, 0),
    ("write", lambda f: f.__setitem__("pages", 1), 1, 1),
    ("update", lambda f: f.update({"a": 1, "b": 2, "c": 3}), 1, 1),
    ("pop", lambda f: f.pop("pages"), 2, 1),
    ("clear", lambda f: f.clear(), 2, 1),
]


@pytest.mark.parametrize("what,action,queries,updates", ROUND_TRIPS, ids=[case[0] for case in ROUND_TRIPS])
def test_round_trips(f, calls, what, action, queries, updates):
    """Many values in one round trip, not one per value. (A write's value set
    comes from a query of no names.)"""
    del calls[:]
    action(f)
    sent = [operation for operation in calls if operation in ("QueryStrict", "Update")]
    assert sent.count("QueryStrict") == queries and sent.count("Update") == updates, calls


# (value, the operations a read of it calls once its name's type is known)
READ_CALLS = [
    (b"\0\1", ["QueryStrict", "GetBinary", "Release"]),
    (42, ["QueryStrict", "GetQword", "Release"]),
    ("text", ["QueryStrict", "GetString", "GetLength", "GetBuffer", "Release", "Release"]),
]


@pytest.mark.parametrize("value,expected", READ_CALLS, ids=[type(case[0]).__name__ for case in READ_CALLS])
def test_a_read_calls_the_reader_of_the_type_its_name_had(path, calls, value, expected):
    """The type is learned from a write, and from a read in a client that
    never wrote the name; after that a read tries no other type."""
    with attrclient.Client("pytest") as writer, writer.open(path) as f:
        f["v"] = value
        del calls[:]
        assert f["v"] == value
        assert calls == expected
    with attrclient.Client("pytest") as reader, reader.open(path) as f:
        assert f["v"] == value  # the first read may try other types
        del calls[:]
        assert f["v"] == value
        assert f.query(["v"]) == {"v": value}
        assert calls == expected * 2
