"""The type hints hold: the package, and a program that uses it, pass
mypy --strict (python3-mypy, which scripts/deps installs)."""

import os
import subprocess
import sys

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

USER_PROGRAM = '''
import attrclient
from typing import Dict, List, Union

def title(path: str) -> str:
    with attrclient.Client("app") as client, client.open(path) as f:
        f.update({"pages": 3}, title="T")
        found = f.get("title", "")
        values: Dict[str, Union[str, int, bytes]] = dict(f.items())
        client.define("title", "text", "app", replace=True)
        try:
            f.pop("pages")
        except PermissionError as error:
            assert isinstance(error, attrclient.Error) and error.errno is not None
        return found if isinstance(found, str) else str(len(values))

def reports(root: str) -> List[str]:
    found: List[str] = list(attrclient.find(root, 'title ~ "R*"', "app", onerror=lambda path, error: None))
    for path, values in attrclient.find([root], attrclient.Where("pages > 3"), "app", values=True):
        found.append(f"{path}: {values.get('pages', 0)}")
    return found

# A value is str, int or bytes: this must be refused.
wrong: float = attrclient.Client("app").open("x")["v"]
'''


def test_the_package_and_a_user_program_pass_mypy_strict(tmp_path):
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.skip("no mypy for this interpreter (scripts/deps installs python3-mypy)")
    program = tmp_path / "program.py"
    program.write_text(USER_PROGRAM)
    environment = dict(os.environ, MYPYPATH=SOURCE)
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                             os.path.join(SOURCE, "attrclient"), str(program)], env=environment, capture_output=True, text=True,
                            cwd=tmp_path)
    # The one error is the one the program makes on purpose.
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    wrong_line = USER_PROGRAM.splitlines().index('wrong: float = attrclient.Client("app").open("x")["v"]') + 1
    assert len(errors) == 1 and f"program.py:{wrong_line}:" in errors[0], result.stdout + result.stderr
