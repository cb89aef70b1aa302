"""attrclient.Error as an OSError: the errno of a system cause, the OSError
subclass of that errno as os.* raises it, and the file named."""

import errno
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

import pytest
from conftest import copy_package

import attrclient
from attrclient import errors


def code(value):
    return value - (1 << 32) if value & 0x80000000 else value


# (result code, errno or None)
CODES = [
    (errors.E_ACCESS_DENIED, errno.EACCES),
    (code(0xD0000022), errno.EACCES),           # the driver's access denied
    (code(0x80070002), errno.ENOENT),           # system: file not found
    (code(0xD0000034), errno.ENOENT),           # the driver's name not found
    (code(0x800700B7), errno.EEXIST),           # system: already exists
    (code(0xD000007F), errno.ENOSPC),           # the driver's disk full
    (code(0x80070070), errno.ENOSPC),           # system: disk full
    (errors.E_INVALID_ARG, errno.EINVAL),
    (code(0xD0000008), errno.EBADF),
    (errors.E_FAIL, None),
    (errors.E_NO_DEVICE, None),
    (code(0xF0410002), None),                   # a value copied from another file
    (code(0xD0000001), None),                   # the driver's store failed
]


@pytest.mark.parametrize("result,number", CODES, ids=[f"0x{c & 0xFFFFFFFF:08X}" for c, _ in CODES])
def test_errno_and_class_of_each_code(result, number):
    error = attrclient.Error(result, "Update", file="notes.txt")
    assert isinstance(error, attrclient.Error) and isinstance(error, OSError)
    assert error.errno == number
    assert (error.code, error.call, error.file, error.filename) == (result, "Update", "notes.txt",
                                                                     "notes.txt" if number else None)
    # The same class os.* would raise for that errno: PermissionError, FileNotFoundError...
    expected = type(OSError(number, "")) if number is not None else OSError
    assert isinstance(error, expected)
    if expected is OSError:
        assert type(error) is attrclient.Error
    assert str(error).startswith("notes.txt: writing the values failed: ")
    assert f"0x{result & 0xFFFFFFFF:08X}" in str(error)
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), again.code, str(again)) == (type(error), error.code, str(error))


def test_a_refused_value_names_the_file_and_the_value(client, path):
    with client.open(path) as f:
        with pytest.raises(attrclient.Error) as raised:
            f["big"] = bytes(65536)
    assert raised.value.file == str(path)
    assert str(raised.value).startswith(f"{path}: value 'big': SetBinary failed: ")


def test_the_access_rules_deny_with_permission_error(client):
    client.define("secret", "binary", "someone-else", flags=0x02)
    with pytest.raises(PermissionError) as raised:
        client.definition("secret", checked=True)
    assert raised.value.code == errors.E_ACCESS_DENIED


# Run by a user of its own: reads a root-owned file's value and tries to change it.
AS_USER = """
import attrclient, errno, sys
path = sys.argv[1]
with attrclient.Client("pytest") as client, client.open(path) as f:
    assert f["v"] == "root's", f["v"]
    for attempt in (lambda: f.__setitem__("v", "mine"), lambda: f.pop("v")):
        try:
            attempt()
        except PermissionError as error:
            assert isinstance(error, attrclient.Error), type(error).__mro__
            assert error.errno == errno.EACCES and error.file == path, (error.errno, error.file)
            print("denied:", error)
        else:
            sys.exit("no PermissionError")
with attrclient.Client("pytest") as client, client.open(sys.argv[2]) as f:
    f["v"] = "mine"
    assert f["v"] == "mine"
print("own file written")
"""


def account_command(*arguments):
    """useradd or userdel, tried again while tests running at the same time
    hold the lock on the account files (status 1, or 10 for the group file)."""
    for _ in range(50):
        status = subprocess.run(arguments, capture_output=True).returncode
        if status not in (1, 10):
            return status
        time.sleep(0.1)
    return status


@pytest.fixture
def unprivileged_user():
    """A user made for the test, removed after it (root only)."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        pytest.skip("needs root to make a user")
    if not shutil.which("useradd"):
        pytest.skip("no useradd")
    name = "attrpy" + uuid.uuid4().hex[:10]
    assert account_command("useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name) == 0
    try:
        import pwd

        yield pwd.getpwnam(name)
    finally:
        account_command("userdel", name)


def test_permission_error_on_a_file_the_user_may_not_write(unprivileged_user, monkeypatch):
    """What os.setxattr gives such a user, the package gives: a PermissionError."""
    # In the temporary folder, where the user can reach it all: the package, the library, the files.
    folder = tempfile.mkdtemp(prefix="attrclient-perm-")
    try:
        os.chmod(folder, 0o755)
        library = copy_package(os.path.join(folder, "python"), os.path.join(folder, "lib"))
        theirs = os.path.join(folder, "root-owned.txt")
        mine = os.path.join(folder, "users.txt")
        for target in (theirs, mine):
            with open(target, "w") as stream:
                stream.write("content\n")
            os.chmod(target, 0o644)
        os.chown(mine, unprivileged_user.pw_uid, unprivileged_user.pw_gid)
        store = os.path.join(folder, "store")
        os.mkdir(store)
        os.chown(store, unprivileged_user.pw_uid, unprivileged_user.pw_gid)
        with attrclient.Client("pytest") as root, root.open(theirs) as f:
            f["v"] = "root's"
        # The system's own interpreter: the one on the path may live where the user cannot read.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        environment = {"PATH": "/usr/bin:/bin", "PYTHONPATH": os.path.join(folder, "python"),
                       "ATTRCLIENT_LIBRARY": library, "ATTRCLIENT_STORE": store, "HOME": folder,
                       "PYTHONDONTWRITEBYTECODE": "1"}
        result = subprocess.run(
            ["setpriv", f"--reuid={unprivileged_user.pw_uid}", f"--regid={unprivileged_user.pw_gid}", "--init-groups",
             python, "-c", AS_USER, theirs, mine],
            env=environment, capture_output=True, text=True, cwd=folder)
        assert result.returncode == 0, result.stdout + result.stderr
        lines = result.stdout.splitlines()
        assert [line.startswith(f"denied: {theirs}: ") for line in lines] == [True, True, False], lines
        assert lines[-1] == "own file written"
        # The root-owned file is as it was.
        with attrclient.Client("pytest") as root, root.open(theirs) as f:
            assert dict(f) == {"v": "root's"}
    finally:
        shutil.rmtree(folder)
