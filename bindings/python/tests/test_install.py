"""The package as pip installs it: into a fresh virtual environment of the
system's interpreter, offline, with the system's setuptools and wheel."""

import os
import re
import shutil
import subprocess

import pytest
from conftest import LIBRARY

import attrclient

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROJECT = os.path.join(SOURCE, "..", "..", "CMakeLists.txt")
# The system's interpreter, which has python3-venv, python3-setuptools and
# python3-wheel (scripts/deps); another one on the path may have no wheel.
SYSTEM_PYTHON = "/usr/bin/python3"

CHECK = """
import attrclient, os, sys
assert attrclient.__file__.startswith(sys.prefix), attrclient.__file__
assert os.path.isfile(os.path.join(os.path.dirname(attrclient.__file__), "py.typed"))
with attrclient.Client("venv") as client, client.open("notes.txt") as f:
    f["title"] = "Hello"
    print(attrclient.__version__, dict(f))
"""


def test_the_package_version_is_the_projects():
    with open(PROJECT, encoding="utf-8") as text:
        version = re.search(r"project\(attrclient VERSION ([0-9.]+)", text.read()).group(1)
    assert attrclient.__version__ == version


def test_pip_installs_it_into_a_venv_offline(tmp_path):
    if not os.path.exists(SYSTEM_PYTHON):
        pytest.skip(f"no {SYSTEM_PYTHON}")
    if not LIBRARY:
        pytest.skip("ATTRCLIENT_LIBRARY names no library for the installed package")
    # A copy: an in-place build leaves build/ and *.egg-info behind.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__", "tests", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith(("PIP_", "PYTHON")) and key != "ATTRCLIENT_LIBRARY"}
    environment.update(PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", str(source)],
                         env=environment, capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    (tmp_path / "notes.txt").write_text("content\n")
    # pip installs the package alone: the library is named for it.
    environment.update(ATTRCLIENT_LIBRARY=LIBRARY, ATTRCLIENT_STORE=str(tmp_path / "store"))
    run = subprocess.run([str(venv / "bin" / "python"), "-c", CHECK], env=environment, capture_output=True, text=True,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.strip() == f"{attrclient.__version__} {{'title': 'Hello'}}"
