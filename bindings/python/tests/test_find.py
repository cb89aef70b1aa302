"""attrclient.find: the grammar against the table of cases that attrctl's
tests share (tests/attrctl/where_cases.txt), and a search over a tree."""

import os
import pathlib

import pytest

import attrclient
from attrclient import search

CASES = pathlib.Path(__file__).resolve().parents[3] / "tests" / "attrctl" / "where_cases.txt"


def _assignment(written):
    """NAME=TYPE:VALUE or NAME=VALUE (text), as attrctl set takes it."""
    i = 0
    while written[i] != "=":
        i += 2 if written[i] == "\\" else 1
    name, typed = search.value_name(written[:i]), written[i + 1:]
    kind = typed.partition(":")[0]
    if kind in ("text", "string", "u64", "qword", "hex", "binary"):
        return name, search.literal(typed)
    return name, search._unescape(typed)


def _table():
    files, cases = [], []
    for number, line in enumerate(CASES.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if fields[0] == "file":
            files.append((fields[1], dict(_assignment(f) for f in fields[2:])))
        else:
            cases.append(pytest.param(*fields, id=f"line{number}"))
    return files, cases


FILES, TABLE = _table()


@pytest.mark.parametrize("kind,where,expected", TABLE)
def test_grammar_table(kind, where, expected):
    if kind == "match":
        condition = attrclient.Where(where)
        matched = [name for name, values in FILES if condition.matches(values)]
        assert (",".join(matched) or "-") == expected
    else:
        with pytest.raises(attrclient.WhereError) as refused:
            attrclient.Where(where)
        assert str(refused.value.column) == expected, refused.value.message


def test_names_each_once_in_the_order_of_first_use():
    condition = attrclient.Where('title ~ "a*" or pages > 1 and not title or blob')
    assert condition.names == ["title", "pages", "blob"]


@pytest.fixture
def tree(tmp_path, client):
    """Nested folders, files with and without values, a link and a copy."""
    root = tmp_path / "tree"
    (root / "a" / "b").mkdir(parents=True)
    made = {
        "report.txt": {"pages": 42, "title": "Report"},
        "a/memo.txt": {"pages": 7, "title": "Memo"},
        "a/b/deep.txt": {"pages": 50, "title": "Review"},
        "a/b/text-pages.txt": {"pages": "50"},
        "a/plain.txt": {},
    }
    for relative, values in made.items():
        path = root / relative
        path.write_text("content\n")
        if values:
            with client.open(path) as f:
                f.update(values)
    with client.open(root / "a") as f:
        f["title"] = "Reports folder"
    os.symlink(root / "report.txt", root / "a" / "link.txt")
    # A copy of a file's bytes and values: it matches as its original does.
    copy = root / "a" / "copy.txt"
    copy.write_bytes((root / "a/b/deep.txt").read_bytes())
    with client.open(copy) as f:
        f.update({"pages": 50, "title": "Review"})
    return root


def _relative(paths, root):
    return sorted(os.path.relpath(p, root) for p in paths)


def test_find_over_a_tree(tree, client):
    found = attrclient.find(tree, 'pages > 40 and title ~ "R*"', client)
    assert _relative(found, tree) == ["a/b/deep.txt", "a/copy.txt", "report.txt"]
    # Folders are searched too, links are not followed, types must agree.
    assert _relative(attrclient.find(tree, 'title ~ "Reports*"', client), tree) == ["a"]
    assert _relative(attrclient.find(tree, "pages = 50", client), tree) == ["a/b/deep.txt", "a/copy.txt"]
    assert _relative(attrclient.find(tree, 'pages = "50"', client), tree) == ["a/b/text-pages.txt"]


def test_find_with_values_and_a_client_name(tree):
    found = dict(attrclient.find([tree / "a"], "pages < 10 or not pages", "pytest", values=True))
    assert {os.path.relpath(p, tree): v for p, v in found.items()} == {
        "a": {},
        "a/b": {},
        "a/memo.txt": {"pages": 7},
        "a/plain.txt": {},
    }


def test_files_that_cannot_be_read_are_handed_to_onerror(tree, client):
    missing = tree / "gone.txt"
    failures = []
    found = list(attrclient.find([missing, tree / "report.txt"], "pages", client,
                                 onerror=lambda path, error: failures.append((path, error))))
    assert found == [str(tree / "report.txt")]
    assert [(path, type(error)) for path, error in failures] == [(str(missing), FileNotFoundError)]
    with pytest.raises(FileNotFoundError):
        list(attrclient.find(missing, "pages", client))
    with pytest.raises(attrclient.WhereError):
        attrclient.find(tree, "pages >", client)
