#!/usr/bin/env python3
"""attrctl over a tree with bad files in it: each command handles every good
file, names every bad one with its reason on the standard error (and in its
JSON result), and exits 1.

    attrctl_trees_test.py ATTRCTL WORK_DIR [ATTRDRIVERD]

The bad files: a path that does not exist, a file the user may not open, and
a copy made with cp -a of a file whose large value the store keeps for the
original (the copy reads it as another file's value). As root the commands
run as a fresh unprivileged user, for whom a root-owned 0600 file is
unreadable; otherwise a file of mode 000 is. The copy needs a file system
that keeps about 4 KB of attributes per file (ext4): where values of 6,000
bytes fit inline, the copy's cases are skipped, and said so.
"""

import json
import os
import pwd
import shutil
import subprocess
import sys
import time
import uuid

ATTRCTL = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
DRIVERD = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
ROOT = os.geteuid() == 0
LARGE = "ab" * 6000  # 6,000 bytes: more than an ext4 file's attribute room
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}\n{detail}")


class Run:
    def __init__(self, user, *arguments, stdin=None, settings=None):
        prefix = ["runuser", "-u", user, "--"] if user else []
        done = subprocess.run(prefix + [ATTRCTL, *arguments], cwd=WORK, input=stdin, capture_output=True,
                              text=True, env={**ENV, **(settings or {})}, timeout=120)
        self.arguments = arguments
        self.status, self.out, self.err = done.returncode, done.stdout, done.stderr

    def __str__(self):
        return f"attrctl {' '.join(self.arguments)}: exit {self.status}\nstdout:\n{self.out}\nstderr:\n{self.err}"

    def json(self):
        try:
            return json.loads(self.out)
        except ValueError:
            failures.append(f"not JSON:\n{self}")
            return {}


def expect_partial(run, good, bad):
    """Exit 1, every bad path named on the standard error, no good one."""
    check("exit 1", run.status == 1, str(run))
    check("one library object left alive", "still alive" not in run.err, str(run))
    for path in bad:
        check(f"{path} named", f": {path}: " in run.err, str(run))
    for path in good:
        check(f"{path} not named as a failure", f": {path}: cannot" not in run.err, str(run))


def blocks(output):
    """The value lines printed under each "# file: PATH" line."""
    found, path = {}, None
    for line in output.splitlines():
        if line.startswith("# file: "):
            path = line[len("# file: "):]
            found[path] = set()
        elif line and not line.startswith("#") and path is not None:
            found[path].add(line)
    return found


def results_by_file(document):
    return {entry["file"]: entry for entry in document.get("files", [])}


def expect_json_partial(run, good, bad, key):
    """Each good file has `key`, each bad one an error with a message."""
    check("exit 1", run.status == 1, str(run))
    files = results_by_file(run.json())
    for path in good:
        check(f"JSON: {path} has {key}", key in files.get(path, {}) and "error" not in files[path], str(run))
    for path in bad:
        error = files.get(path, {}).get("error", {})
        check(f"JSON: {path} has an error", bool(error.get("message")), str(run))


def make_user():
    name = "actl" + uuid.uuid4().hex[:8]
    subprocess.run(["useradd", "-M", "-N", "-s", "/bin/sh", name], check=True)
    return name


def main():
    global ENV
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(f"{WORK}/tree/sub")
    ENV = {key: value for key, value in os.environ.items() if not key.startswith("ATTRCLIENT_")}
    ENV["ATTRCLIENT_STORE"] = f"{WORK}/store"
    user = make_user() if ROOT else None
    try:
        run_cases(user)
    finally:
        if user:
            subprocess.run(["userdel", user], check=False)
        if os.path.isdir(f"{WORK}/tree/closed"):
            os.chmod(f"{WORK}/tree/closed", 0o700)
        shutil.rmtree(WORK, ignore_errors=True)
    if failures:
        print("\n\n".join(failures))
        return 1
    print("all tree cases passed")
    return 0


def run_cases(user):
    for name in ("tree/a", "tree/b", "tree/sub/c"):
        with open(f"{WORK}/{name}", "w") as f:
            f.write(name)
    if user:
        entry = pwd.getpwnam(user)
        for folder, _, files in os.walk(WORK):
            os.chown(folder, entry.pw_uid, entry.pw_gid)
            for name in files:
                os.chown(os.path.join(folder, name), entry.pw_uid, entry.pw_gid)
    # Unreadable to the user: root's 0600 file, or the user's own of mode 000.
    with open(f"{WORK}/tree/locked", "w") as f:
        f.write("locked")
    os.chmod(f"{WORK}/tree/locked", 0o600 if user else 0o000)
    # Readable, but its attributes may not be changed by the user.
    with open(f"{WORK}/tree/readonly", "w") as f:
        f.write("readonly")
    os.chmod(f"{WORK}/tree/readonly", 0o644 if user else 0o444)
    # A folder beneath that cannot be read: what is in it stays unseen, and is said so.
    os.mkdir(f"{WORK}/tree/closed")
    with open(f"{WORK}/tree/closed/inside", "w") as f:
        f.write("inside")
    os.chmod(f"{WORK}/tree/closed", 0o700 if user else 0o000)

    run = Run(user, "set", "-v", "k=v", "-v", "n=u64:7", "tree/a", "tree/b", "tree/sub/c")
    check("set of the good files", run.status == 0, str(run))
    run = Run(user, "set", "tree/a", f"large=hex:{LARGE}")
    check("set of a large value", run.status == 0, str(run))
    copy_cases = inline_elsewhere(user)
    good, bad = ["tree/a", "tree/b"], ["missing", "tree/locked"]

    # set and rm: each good file changed, each bad one named.
    run = Run(user, "set", "-v", "s=1", "tree/a", "missing", "tree/locked", "tree/b")
    expect_partial(run, good, bad)
    check("set: the good files written", run.out == "tree/a: 1 value written\ntree/b: 1 value written\n", str(run))
    check("set: the reason", "missing: cannot open: No such file or directory" in run.err and
          "tree/locked: cannot open: Permission denied" in run.err, str(run))
    run = Run(user, "set", "-v", "s=1", "tree/a", "tree/readonly", "tree/b")
    expect_partial(run, good, ["tree/readonly"])
    check("set: a file whose attributes may not change", "tree/readonly: Update failed: 0xD0000022 " in run.err and
          "STATUS_ACCESS_DENIED" in run.err, str(run))
    run = Run(user, "--json", "set", "-v", "s=2", "tree/a", "missing", "tree/locked", "tree/b")
    expect_json_partial(run, good, bad, "written")
    run = Run(user, "rm", "-n", "s", "tree/a", "missing", "tree/locked", "tree/b")
    expect_partial(run, good, bad)
    check("rm: the good files changed", run.out == "tree/a: 1 value removed\ntree/b: 1 value removed\n", str(run))
    Run(user, "set", "-v", "s=3", "tree/a", "tree/b")
    run = Run(user, "--json", "rm", "-n", "s", "tree/a", "missing", "tree/locked", "tree/b")
    expect_json_partial(run, good, bad, "removed")

    # get and list: the good files' values printed, the bad ones named.
    copy = ["tree/copy"] if copy_cases else []
    for command in (["get", "-n", "k"], ["list"]):
        run = Run(user, *command, "tree/a", "missing", "tree/locked", "tree/b", *copy)
        expect_partial(run, good, bad)
        printed = blocks(run.out)
        for path in good + copy:
            check(f"{command[0]}: values of {path}", "k=text:v" in printed.get(path, set()), str(run))
        for path in bad:
            check(f"{command[0]}: nothing printed for {path}", path not in printed, str(run))
        if copy_cases:
            check(f"{command[0]}: the copy's unreadable value not printed",
                  not any(line.startswith("large=") for line in printed.get("tree/copy", set())), str(run))
            if command[0] == "list":
                check("list: the copy's other value named, with why",
                      'tree/copy: value "large" cannot be read: 0xF0410002' in run.err and
                      "set it again, or restore it from a dump of the original" in run.err, str(run))
        run = Run(user, "--json", *command, "tree/a", "missing", "tree/locked", "tree/b", *copy)
        expect_json_partial(run, good + copy, bad, "values")
        if copy_cases and command[0] == "list":
            entry = results_by_file(run.json()).get("tree/copy", {})
            check("list --json: the copy's unreadable value",
                  [u["name"] for u in entry.get("unreadable", [])] == ["large"], str(run))

    # dump -R: every readable file dumped, the dump said not to be whole.
    run = Run(user, "dump", "-R", "tree")
    expect_partial(run, ["tree/a", "tree/b", "tree/sub/c"], ["tree/locked"])
    for path in ["tree/a", "tree/b", "tree/sub/c"] + copy:
        check(f"dump: {path} dumped", f"# file: {path}\n# client: attrctl\n" in run.out, str(run))
    check("dump: the large value", f"large=hex:{LARGE}\n" in run.out, str(run))
    check("dump: not whole", "the dump is not whole" in run.err, str(run))
    check("dump: the folder it cannot read named", "tree/closed: cannot read the folder: Permission denied" in run.err,
          str(run))
    if copy_cases:
        check("dump: the copy's value named", 'tree/copy: value "large" cannot be read' in run.err, str(run))
    dump = run.out
    run = Run(user, "--json", "dump", "-R", "tree")
    document = run.json()
    check("dump --json: not whole", document.get("whole") is False, str(run))
    expect_json_partial(run, ["tree/a", "tree/b", "tree/sub/c"], ["tree/locked"], "values")

    # restore: checked whole first, then written file by file.
    edited = dump.replace("# file: tree/b\n", "# file: missing\n").replace("# file: tree/sub/c\n", "# file: tree/locked\n")
    for path in ("tree/a", "tree/b", "tree/sub/c"):
        Run(user, "rm", "-n", "k", path)
    run = Run(user, "restore", stdin=edited)
    expect_partial(run, ["tree/a"], ["missing", "tree/locked"])
    check("restore: the good file's line", 'tree/a: 3 values written under client name "attrctl"\n' in run.out,
          str(run))
    run = Run(user, "get", "tree/a", "k")
    check("restore: the good file restored", run.status == 0 and run.out == "k=text:v\n", str(run))
    run = Run(user, "--json", "restore", stdin=edited)
    expect_json_partial(run, ["tree/a"], ["missing", "tree/locked"], "written")
    too_long = "# file: tree/b\nfirst=text:x\n# file: tree/sub/c\nlong=text:" + "x" * 32768 + "\n"
    run = Run(user, "restore", stdin=too_long)
    check("restore: a value over the limits refused before anything is written",
          run.status == 1 and "(standard input):4: value of name \"long\": text over 32,767 UTF-16 units" in run.err,
          str(run))
    check("restore: nothing written", Run(user, "get", "tree/b", "first").status == 1, "first was written")

    if user:
        # Another user's store: the refusal names the folder and the system's reason.
        other = f"{WORK}/root-store"
        os.mkdir(other, 0o700)
        Run(None, "def", "create", "d", "--type", "text", "--owner", "o", settings={"ATTRCLIENT_STORE": other})
        run = Run(user, "defs", settings={"ATTRCLIENT_STORE": other})
        check("another user's store named", run.status == 1 and
              f"ATTR_E_ACCESS_DENIED (access denied: by the definition rules, or by the system (error 5)); "
              f"cannot write ATTRCLIENT_STORE={other}: Permission denied" in run.err, str(run))

    if user and DRIVERD:
        # root's driver process on a socket of mode 0600: the refusal names the socket.
        socket = f"{WORK}/root.sock"
        daemon = subprocess.Popen([DRIVERD, "--socket", socket, "--log-level", "error"],
                                  env={**ENV, "ATTRCLIENT_STORE": f"{WORK}/root-store"})
        try:
            for _ in range(200):
                if os.path.exists(socket):
                    break
                time.sleep(0.01)
            run = Run(user, "get", "tree/a", "k", settings={"ATTRCLIENT_DEVICE": f"unix:{socket}"})
            check("a socket the user may not open named", run.status == 1 and
                  f"tree/a: OpenFile failed: 0x80070005 ATTR_E_ACCESS_DENIED" in run.err and
                  f"cannot connect to {socket}: Permission denied" in run.err, str(run))
        finally:
            daemon.terminate()
            daemon.wait(timeout=30)

    if copy_cases:
        # cp makes the copy's values its own.
        run = Run(user, "cp", "tree/a", "tree/copy")
        check("cp", run.status == 0 and "tree/copy: 3 values copied from tree/a" in run.out, str(run))
        run = Run(user, "get", "tree/copy", "large")
        check("cp: the large value now the copy's", run.status == 0 and run.out == f"large=hex:{LARGE}\n", str(run))


def inline_elsewhere(user):
    """Makes tree/copy with cp -a when the large value is in the store's
    database (the file's attribute is only a reference); else says why not."""
    names = os.listxattr(f"{WORK}/tree/a")
    stored = [name for name in names if name.endswith(".large")]
    if not stored or len(os.getxattr(f"{WORK}/tree/a", stored[0])) >= len(LARGE) // 2:
        print("skipped: the copy's cases (this file system keeps a 6,000-byte value inline)")
        return False
    prefix = ["runuser", "-u", user, "--"] if user else []
    subprocess.run(prefix + ["cp", "-a", f"{WORK}/tree/a", f"{WORK}/tree/copy"], check=True)
    return True


if __name__ == "__main__":
    sys.exit(main())
