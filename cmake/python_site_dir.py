"""Prints where the running interpreter finds packages installed under PREFIX
(argv[1]), relative to it: the nearest of its site folders inside PREFIX,
else what its own scheme gives for PREFIX."""

import os
import site
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
inside = []
for folder in site.getsitepackages() + [sysconfig.get_paths()["purelib"]]:
    folder = os.path.abspath(folder)
    if folder.startswith(prefix.rstrip(os.sep) + os.sep):
        inside.append(os.path.relpath(folder, prefix))
if inside:
    # /usr holds both /usr/lib/python3/dist-packages and /usr/local/...: the nearer is the prefix's own.
    print(min(inside, key=lambda relative: (relative.count(os.sep), relative)))
else:
    scheme = "nt" if os.name == "nt" else "posix_prefix"
    print(os.path.relpath(sysconfig.get_path("purelib", scheme, vars={"base": prefix, "platbase": prefix}), prefix))
