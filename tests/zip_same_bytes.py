#!/usr/bin/env python3
"""The archives that zip_threads_test wrote of one input, at 1 and at 16 threads, on
every target: all the same bytes, and each passing unzip -t, 7z t and CPython's
zipfile -t.

Usage: zip_same_bytes.py <folder of the targets' archives> <dist folder>

Each target keeps its two archives in <folder>/<target>/. One older than that
target's built Presspack is stale (left by an earlier build) and counts as missing.
A missing target is skipped with its reason, unless PLUGIN_EVERY_TARGET is 1 (a full
run of test.sh, where every target's tests ran before linux64's): then it fails.
"""
import os
import subprocess
import sys
import zipfile

TARGETS = {"win32": "Presspack.dll", "win64": "Presspack.dll",
           "linux32": "Presspack.so", "linux64": "Presspack.so"}
NAMES = ["threads-1.zip", "threads-16.zip"]


def main(folder, dist):
    every = os.environ.get("PLUGIN_EVERY_TARGET") == "1"
    archives, missing = {}, []
    for target, plugin in TARGETS.items():
        built = os.path.join(dist, target, plugin)
        for name in NAMES:
            path = os.path.join(folder, target, name)
            if not os.path.exists(path):
                missing.append(f"{target}/{name} (not written)")
            elif os.path.exists(built) and os.path.getmtime(path) < os.path.getmtime(built):
                missing.append(f"{target}/{name} (older than {target}'s plug-in)")
            else:
                archives[f"{target}/{name}"] = path
    failures = []
    if missing and every:
        failures.append("missing: " + ", ".join(missing))
    reference = None
    for label, path in sorted(archives.items()):
        data = open(path, "rb").read()
        if reference is None:
            reference = (label, data)
        elif data != reference[1]:
            failures.append(f"{label} differs from {reference[0]}")
        for command in (["unzip", "-tqq", path], ["7z", "t", "-bso0", "-bsp0", path]):
            if subprocess.run(command, stdout=subprocess.DEVNULL).returncode != 0:
                failures.append(f"{label}: {' '.join(command[:2])} fails")
        with zipfile.ZipFile(path) as z:
            if z.testzip() is not None:
                failures.append(f"{label}: zipfile finds a bad entry")
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        return 1
    print(f"{len(archives)} archives alike: " + ", ".join(sorted(archives)))
    if missing:
        print("skipped: not every target's archive is here: " + ", ".join(missing))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
