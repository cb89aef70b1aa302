"""How the package finds the library: ATTRCLIENT_LIBRARY, beside itself, or the loader's path."""

import os
import shutil
import subprocess
import sys

import pytest
from conftest import LIBRARY, PACKAGE, copy_package

SCRIPT = "import attrclient; c = attrclient.Client('x'); print(len(list(c.definitions()))); c.close()"


def run(pythonpath, env_changes):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    for key, value in env_changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True)


@pytest.fixture
def installed(tmp_path):
    """The layout of an install: PREFIX/lib/python/attrclient beside PREFIX/lib/libattrclient.so.0."""
    lib = tmp_path / "prefix" / "lib"
    copy_package(str(lib / "python"), str(lib))
    return lib / "python"


def test_found_beside_the_package_in_an_installed_layout(installed):
    result = run(str(installed), {"ATTRCLIENT_LIBRARY": None, "LD_LIBRARY_PATH": None})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "0"


def test_a_wrong_attrclient_library_is_named(installed, tmp_path):
    missing = str(tmp_path / "no-such-library.so")
    result = run(str(installed), {"ATTRCLIENT_LIBRARY": missing})
    assert result.returncode != 0
    assert f"ATTRCLIENT_LIBRARY={missing!r} cannot be loaded" in result.stderr


def test_found_on_the_loader_path(tmp_path):
    if not LIBRARY or sys.platform == "win32":
        pytest.skip("needs ATTRCLIENT_LIBRARY to know where the library is")
    shutil.copytree(PACKAGE, tmp_path / "alone" / "attrclient", ignore=shutil.ignore_patterns("__pycache__"))
    result = run(str(tmp_path / "alone"),
                 {"ATTRCLIENT_LIBRARY": None, "LD_LIBRARY_PATH": os.path.dirname(LIBRARY)})
    assert result.returncode == 0, result.stderr


def test_found_where_the_install_recorded_it(tmp_path):
    """A site-packages layout, where the library is nowhere near the package."""
    site = tmp_path / "prefix" / "lib" / "python3" / "site-packages"
    library = copy_package(str(site), str(tmp_path / "elsewhere"))
    (site / "attrclient" / "_installed.py").write_text(f"LIBRARY = {library!r}\n")
    result = run(str(site), {"ATTRCLIENT_LIBRARY": None, "LD_LIBRARY_PATH": None})
    assert result.returncode == 0, result.stderr
    os.remove(library)
    result = run(str(site), {"ATTRCLIENT_LIBRARY": None, "LD_LIBRARY_PATH": None})
    assert "(recorded at install): no such file" in result.stderr
