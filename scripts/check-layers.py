#!/usr/bin/env python3
"""Checks the include lines of the tree against its layers.

Every include line names the folder of the header it includes (the tree has one include
root). LAYERS says, for each folder, which other folders its code may include: the layers
below it. A program's or library's code that includes anything else fails this check, with
the file, the line and what its folder may include. Tests (*Test.cpp), the test kit
(testing/), the benchmarks and the examples (which see only the installed headers) are not
checked. A folder that LAYERS does not know fails too, so that a new folder gets its place.

Usage: check-layers.py [ROOT]
"""
import os
import re
import subprocess
import sys

# Folder -> the folders below it that it may include (its own is always allowed).
LAYERS = {
    "platform/thread": [],
    "platform/file": [],
    "platform/com": ["platform/file"],
    "platform/d2xx": ["platform/thread"],
    "platform/d2xx/vm": [],
    "platform/pipe": [],
    "platform/power": [],
    "text": [],
    "zavlib/client": ["platform/com"],
    "zavlib/status": ["zavlib/client"],
    "zavlib/devices": ["zavlib/status", "zavlib/client", "platform/d2xx", "platform/thread"],
    "zavlib/generator": ["zavlib/devices", "zavlib/status", "zavlib/client", "platform/com",
                         "platform/thread"],
    "zavmeter/statistics": [],
    "zavmeter/engine": ["zavmeter/statistics", "platform/thread"],
    "zavmeter/verdict": ["zavmeter/engine", "zavmeter/statistics"],
    "zavmeter/sources": ["zavmeter/engine", "zavmeter/statistics", "zavlib/client",
                         "platform/com", "platform/power", "platform/thread"],
    "zavmeter/ui": ["zavmeter/sources", "zavmeter/verdict", "zavmeter/engine",
                    "zavmeter/statistics", "text", "platform/file", "platform/pipe",
                    "platform/power", "platform/thread"],
    "tools/common": [],
    # zavtest tests files: the meter's engine, verdict and texts, never its sources.
    "tools/zavtest": ["zavmeter/ui", "zavmeter/verdict", "zavmeter/engine",
                      "zavmeter/statistics", "text", "tools/common"],
    "tools/zavcat": ["zavlib/client", "platform/com", "tools/common"],
    "tools/regsvr": ["platform/com", "tools/common"],
    "tools/zavfirmware": ["platform/d2xx", "platform/thread"],
    # The Python module: the generator object as clients see it, and zavtest's tester.
    "python": ["tools/zavtest", "zavmeter/statistics", "zavlib/client", "platform/com"],
    "zavreport": ["zavlib/client", "platform/com", "platform/file", "text", "tools/common"],
}
UNCHECKED = ("testing/", "bench/", "examples/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def tracked(root):
    """The C and C++ files of the tree: git's list, or a walk outside a git checkout."""
    try:
        return subprocess.check_output(["git", "-C", root, "ls-files", "*.h", "*.c", "*.cpp"],
                                       text=True, stderr=subprocess.DEVNULL).split()
    except (OSError, subprocess.CalledProcessError):
        paths = []
        for folder, subfolders, names in os.walk(root):
            subfolders[:] = [s for s in subfolders if not s.startswith((".", "build"))]
            paths += [os.path.relpath(os.path.join(folder, n), root) for n in names
                      if n.endswith((".h", ".c", ".cpp"))]
        return paths


def sources(root):
    for path in tracked(root):
        if not path.startswith(UNCHECKED) and not path.endswith("Test.cpp"):
            yield path


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    faults = []
    for path in sources(root):
        folder = os.path.dirname(path)
        if folder not in LAYERS:
            faults.append(f"{path}: the folder {folder} has no place in the layers")
            continue
        allowed = [folder] + LAYERS[folder]
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            if "/" not in included:
                faults.append(f'{path}:{line}: "{included}" does not name its folder')
            elif os.path.dirname(included) not in allowed:
                faults.append(f'{path}:{line}: includes "{included}"; {folder} may include '
                              f'only {", ".join(allowed)}')
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include lines break the layers")
        return 1
    print("every include line keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
