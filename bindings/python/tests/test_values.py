"""Values of files: each Python type to its library type and back, end to
end through the builtin device."""

import concurrent.futures
import os

import pytest

import attrclient
from attrclient import errors

# (name, value): the edges of each type.
ROUND_TRIPS = [
    ("text", "Hello"),
    ("empty", ""),
    ("unicode", "Grüße ☀ 😀"),
    ("controls", "tab\tline\nesc\x1b\\"),
    ("lone", "half \ud800 pair"),
    ("zero", 0),
    ("largest", 2**64 - 1),
    ("no bytes", b""),
    ("bytes", b"\x00\x01\xff"),
    ("max bytes", bytes(range(256)) * 255 + bytes(255)),  # 65,535 bytes
]


@pytest.mark.parametrize("name,value", ROUND_TRIPS, ids=[case[0] for case in ROUND_TRIPS])
def test_value_round_trip_in_another_client(path, name, value):
    with attrclient.Client("pytest") as writer, writer.open(path) as f:
        f[name] = value
    # A client of its own reads what was stored, not what it kept.
    with attrclient.Client("pytest") as reader, reader.open(path) as f:
        got = f[name]
    assert type(got) is type(value)
    assert got == value


def test_update_and_query_many_in_one(client, path):
    with client.open(path) as f:
        f.update({"title": "Report", "pages": 42}, blob=b"\0\1")
        assert f.query(["title", "pages", "blob", "absent"]) == {"title": "Report", "pages": 42, "blob": b"\0\1"}
        assert sorted(f) == ["blob", "pages", "title"]
        assert dict(f.items()) == {"title": "Report", "pages": 42, "blob": b"\0\1"}


def test_a_value_set_anew_replaces_it_whatever_its_type(client, path):
    with client.open(path) as f:
        f["v"] = 1
        f["v"] = "now text"
        assert f["v"] == "now text"


# (a value, and what another client writes over it)
TYPE_CHANGES = [("text", 7), (7, b"\0"), (b"\0", "text"), ("text", b""), (2**64 - 1, "")]


@pytest.mark.parametrize("before,after", TYPE_CHANGES, ids=[f"{type(b).__name__}-{type(a).__name__}"
                                                             for b, a in TYPE_CHANGES])
def test_a_read_follows_a_type_another_client_wrote(path, before, after):
    with attrclient.Client("pytest") as mine, mine.open(path) as f, \
            attrclient.Client("pytest") as other, other.open(path) as g:
        f["v"] = before
        assert f["v"] == before
        g["v"] = after
        assert type(f["v"]) is type(after) and f["v"] == after
        assert f.query(["v", "absent"]) == {"v": after}
        del g["v"]
        assert "v" not in f and f.get("v") is None


def test_threads_reading_at_once_each_get_their_own_value(client, path):
    # Sizes apart, so that a value read through another thread's buffer or size shows.
    values = {f"v{i}": bytes([i]) * (1 + 997 * i) for i in range(6)}
    values.update(text="a text " * 40, number=2**63 + 5)
    with client.open(path) as f:
        f.update(values)

        def wrong_reads(name):
            return sum(f[name] != values[name] for _ in range(300))

        with concurrent.futures.ThreadPoolExecutor(len(values)) as pool:
            assert dict(zip(values, pool.map(wrong_reads, values))) == dict.fromkeys(values, 0)


def test_absent_values(client, path):
    with client.open(path) as f:
        f["here"] = "yes"
        with pytest.raises(KeyError):
            f["absent"]
        assert "here" in f
        assert "absent" not in f
        assert f.get("absent", "default") == "default"


def test_remove(client, path):
    with client.open(path) as f:
        f.update({"a": 1, "b": 2})
        del f["a"]
        assert list(f) == ["b"]
        with pytest.raises(KeyError):
            f.remove(["b", "never"])
        # Nothing was removed when one name was absent.
        assert list(f) == ["b"]


def test_client_names_keep_their_values_apart(path):
    with attrclient.Client("one") as one, one.open(path) as f:
        f["v"] = "one's"
    with attrclient.Client("two") as two, two.open(path) as f:
        assert "v" not in f


def test_open_takes_a_path_a_file_object_or_a_descriptor(client, path):
    with client.open(str(path)) as f:
        f["via"] = "path"
    with open(path, "rb") as stream, client.open(stream) as f:
        assert f["via"] == "path"
        f["via"] = "file object"
    descriptor = os.open(path, os.O_RDONLY)
    try:
        with client.open(descriptor) as f:
            assert f["via"] == "file object"
        # The descriptor stays the caller's.
        os.fstat(descriptor)
    finally:
        os.close(descriptor)


@pytest.mark.parametrize(
    "value,exception",
    [(True, TypeError), (-1, ValueError), (2**64, ValueError), (1.5, TypeError), (None, TypeError),
     ("a\0b", ValueError)],
)
def test_values_the_library_has_no_type_for(client, path, value, exception):
    with client.open(path) as f:
        with pytest.raises(exception):
            f["v"] = value


@pytest.mark.parametrize(
    "name,value,code",
    [
        ("thirteen-char", "x", errors.E_INVALID_NAME),
        ("$Reserved", "x", errors.E_INVALID_NAME),
        ("big", bytes(65536), errors.E_OUT_OF_MEMORY),
    ],
)
def test_refusals_of_the_library_raise_error_with_the_code(client, path, name, value, code):
    with client.open(path) as f:
        with pytest.raises(attrclient.Error) as raised:
            f[name] = value
    assert raised.value.code == code
    assert raised.value.name == attrclient.describe(code)[0]
    assert raised.value.hex == f"0x{code & 0xFFFFFFFF:08X}"


def test_no_device(client, path, monkeypatch):
    monkeypatch.setenv("ATTRCLIENT_DEVICE", "none")
    with pytest.raises(attrclient.Error) as raised:
        client.open(path)
    assert raised.value.name == "ATTR_E_NO_DEVICE"
    assert raised.value.call == "OpenFile"


def test_a_missing_file_is_the_system_error(client, tmp_path):
    with pytest.raises(FileNotFoundError):
        client.open(tmp_path / "missing")


def test_closed_objects_say_so_in_the_users_words(client, path):
    f = client.open(path)
    f.close()
    with pytest.raises(ValueError, match="^the file is closed$"):
        f["v"]
    client.close()
    with pytest.raises(ValueError, match="^the client is closed$"):
        client.open(path)
