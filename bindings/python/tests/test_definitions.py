"""Definitions of a client name."""

import pytest

import attrclient
from attrclient import ValueType, errors


def test_defined_and_listed_in_order(client):
    client.define("title", ValueType.TEXT, "pytest", description="Title ☀")
    client.define("pages", ValueType.U64, "pytest", flags=0x01)
    client.define("digest", ValueType.BINARY, "archive", flags=0x02, provider="acme", provider_flag=1)
    listed = list(client.definitions())
    assert [d.name for d in listed] == ["title", "pages", "digest"]
    assert [str(d.type) for d in listed] == ["text", "u64", "binary"]
    digest = listed[2]
    assert (digest.flags, digest.owner, digest.provider, digest.provider_flag) == (0x02, "archive", "acme", 1)
    assert listed[0].description == "Title ☀"


def test_one_definition_plainly_and_under_the_access_rules(client):
    client.define("secret", ValueType.BINARY, "someone-else", flags=0x02)
    assert client.definition("secret").owner == "someone-else"
    with pytest.raises(attrclient.Error) as raised:
        client.definition("secret", checked=True)
    assert raised.value.code == errors.E_ACCESS_DENIED
    assert isinstance(raised.value, PermissionError)
    with pytest.raises(KeyError):
        client.definition("nothing")


def test_definitions_belong_to_their_client_name(client):
    client.define("mine", ValueType.TEXT, "pytest")
    with attrclient.Client("other") as other:
        assert list(other.definitions()) == []


@pytest.mark.parametrize(
    "arguments,code",
    [({"flags": 0x20}, errors.E_INVALID_ARG), ({"provider": "back\\slash"}, errors.E_INVALID_ARG),
     ({"owner": ""}, errors.E_FAIL)],
)
def test_refused_definitions(client, arguments, code):
    settings = {"name": "n", "type": ValueType.TEXT, "owner": "pytest"}
    settings.update(arguments)
    with pytest.raises(attrclient.Error) as raised:
        client.define(**settings)
    assert raised.value.code == code
    assert list(client.definitions()) == []


def test_an_abandoned_enumeration_releases_everything(client):
    for name in ("a", "b", "c"):
        client.define(name, ValueType.TEXT, "pytest")
    iterator = client.definitions()
    assert next(iterator).name == "a"
    iterator.close()


# (type as given, as stored)
TYPES = [("text", ValueType.TEXT), ("u64", ValueType.U64), ("binary", ValueType.BINARY), ("Text", ValueType.TEXT),
         (ValueType.U64, ValueType.U64), (2, ValueType.BINARY)]


@pytest.mark.parametrize("given,stored", TYPES, ids=[repr(given) for given, _ in TYPES])
def test_a_type_by_name_by_code_or_by_enum(client, given, stored):
    assert client.define("v", given, "pytest").type is stored
    assert client.definition("v").type is stored


@pytest.mark.parametrize("given,exception", [("float", ValueError), (7, ValueError), (True, TypeError),
                                             (None, TypeError), (1.0, TypeError)])
def test_no_such_type_is_refused_before_anything_is_stored(client, given, exception):
    with pytest.raises(exception):
        client.define("v", given, "pytest")
    assert list(client.definitions()) == []


def test_define_refuses_a_name_defined_already_unless_told_to_replace(client):
    client.define("pages", "u64", "pytest", flags=0x01, description="kept")
    with pytest.raises(FileExistsError) as raised:
        client.define("pages", "text", "pytest")
    assert isinstance(raised.value, attrclient.Error)
    assert str(raised.value).startswith("defining failed: definition 'pages' exists under client name 'pytest' ")
    assert "replace=True" in str(raised.value)
    kept = client.definition("pages")
    assert (kept.type, kept.flags, kept.description) == (ValueType.U64, 0x01, "kept")
    replaced = client.define("pages", "text", "pytest", replace=True)
    assert (replaced.type, replaced.flags, replaced.description) == (ValueType.TEXT, 0, "")
    assert [(d.name, d.type) for d in client.definitions()] == [("pages", ValueType.TEXT)]
    # A name of another client name is no clash.
    with attrclient.Client("other") as other:
        other.define("pages", "binary", "other")
