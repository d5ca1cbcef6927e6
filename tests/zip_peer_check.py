#!/usr/bin/python3
"""Tests and unpacks the archives ZipArchiveQRT wrote, with the tools nobody here wrote.

  zip_peer_check.py <folder>

Every <archive>.zip in <folder> with its <archive>.zip.expected (written by
zip_peers_test: one line per file or folder, name and bytes in hex, a folder's name
ending in '/') must pass `unzip -t`, `7z t`, `python3 -m zipfile -t` and
`bsdtar -tf`, and unpack with each of unzip, 7z, CPython's zipfile and bsdtar to
exactly those files and folders. An archive carries a ZIP64 end record only when
its name says zip64: small archives stay readable by every tool. An archive with a
<archive>.zip.password (AES entries, which only 7-Zip reads here) is tested and
unpacked by 7z alone, with that password; one whose name says unicode-path is not
unpacked by CPython's zipfile, which reads no Unicode Path extra (it names the
files by their stored bytes, as CP437).
Where an <archive>.zip.modes is there too (one line per entry: name in hex and the
Unix mode the class stored, in octal), each entry's mode must be that one as
CPython's external_attr, `unzip -Z` and bsdtar extracting with -p give it.
Run by CTest after zip_peers_test, on every target.
"""
import os
import shutil
import stat
import subprocess
import zipfile
import sys
import tempfile

folder = sys.argv[1]
failures = []
archives = sorted(f for f in os.listdir(folder)
                  if f.endswith(".zip") and os.path.exists(os.path.join(folder, f + ".expected")))
if not archives:
    print("zip peer check: no archives written by the class in " + folder)
    sys.exit(1)


def expected_tree(path):
    tree = {}
    with open(path) as f:
        for line in f:
            name, data = line.rstrip("\n").split("\t")
            name = bytes.fromhex(name).decode()
            tree[name.rstrip("/")] = None if name.endswith("/") else bytes.fromhex(data)
    return tree


def tree_of(root):
    tree = {}
    for here, dirs, files in os.walk(root):
        for d in dirs:
            tree[os.path.relpath(os.path.join(here, d), root).replace(os.sep, "/")] = None
        for f in files:
            name = os.path.relpath(os.path.join(here, f), root).replace(os.sep, "/")
            with open(os.path.join(here, f), "rb") as data:
                tree[name] = data.read()
    return tree


def run(what, args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        failures.append(f"{what}: exit {result.returncode}: "
                        + result.stdout.decode(errors="replace")[-800:])
        return False
    return True


def check_modes(archive, path, modes_path):
    modes = {}
    with open(modes_path) as f:
        for line in f:
            name, mode = line.split()
            modes[bytes.fromhex(name).decode()] = int(mode, 8)
    with zipfile.ZipFile(path) as z:
        stored = {i.filename: i.external_attr >> 16 for i in z.infolist()}
    for name, mode in modes.items():
        if stored.get(name) != mode:
            failures.append(f"{archive}: {name}: CPython reads mode "
                            f"{oct(stored.get(name) or 0)}, not {oct(mode)}")
    listing = subprocess.run(["unzip", "-Z", path], stdout=subprocess.PIPE).stdout.decode()
    shown = {}
    for line in listing.splitlines():
        fields = line.split(None, 8)
        if len(fields) == 9 and len(fields[0]) == 10:
            shown[fields[8]] = fields[0]
    for name, mode in modes.items():
        if shown.get(name) != stat.filemode(mode):
            failures.append(f"{archive}: {name}: unzip -Z shows {shown.get(name)}, "
                            f"not {stat.filemode(mode)}")
    out = tempfile.mkdtemp(prefix="zip-peer-check-")
    try:
        if run(f"{archive}: unpacked by bsdtar -p", ["bsdtar", "-xpf", path, "-C", out]):
            for name, mode in modes.items():
                got = os.lstat(os.path.join(out, name)).st_mode
                if got != mode:
                    failures.append(f"{archive}: {name}: bsdtar -p makes mode {oct(got)}, "
                                    f"not {oct(mode)}")
    finally:
        shutil.rmtree(out, ignore_errors=True)


for archive in archives:
    path = os.path.join(folder, archive)
    if os.path.exists(path + ".modes"):
        check_modes(archive, path, path + ".modes")
    expected = expected_tree(path + ".expected")
    password = None
    if os.path.exists(path + ".password"):
        with open(path + ".password") as f:
            password = f.read().strip()
    if password is None:
        run(f"{archive}: unzip -t", ["unzip", "-tqq", path])
        run(f"{archive}: 7z t", ["7z", "t", "-bd", path])
        run(f"{archive}: python3 -m zipfile -t", ["/usr/bin/python3", "-m", "zipfile", "-t", path])
        run(f"{archive}: bsdtar -tf", ["bsdtar", "-tf", path])
    else:
        run(f"{archive}: 7z t -p", ["7z", "t", "-bd", "-p" + password, path])
    with open(path, "rb") as f:
        zip64 = b"PK\x06\x06" in f.read()
    if zip64 != ("zip64" in archive):
        failures.append(f"{archive}: ZIP64 end record {'present' if zip64 else 'absent'}")
    unpackers = {
        "unzip": lambda out: ["unzip", "-qq", path, "-d", out],
        "7z": lambda out: ["7z", "x", "-bd", "-y", "-o" + out, path],
        "zipfile": lambda out: ["/usr/bin/python3", "-m", "zipfile", "-e", path, out],
        "bsdtar": lambda out: ["bsdtar", "-xf", path, "-C", out],
    }
    if password is not None:
        unpackers = {"7z": lambda out: ["7z", "x", "-bd", "-y", "-p" + password, "-o" + out, path]}
    elif "unicode-path" in archive:
        del unpackers["zipfile"]
    for tool, command in unpackers.items():
        out = tempfile.mkdtemp(prefix="zip-peer-check-")
        try:
            if run(f"{archive}: unpacked by {tool}", command(out)):
                got = tree_of(out)
                if got != expected:
                    missing = sorted(set(expected) - set(got))[:5]
                    extra = sorted(set(got) - set(expected))[:5]
                    differ = sorted(n for n in set(got) & set(expected)
                                    if got[n] != expected[n])[:5]
                    failures.append(f"{archive}: unpacked by {tool}: missing {missing}, "
                                    f"extra {extra}, different {differ}")
        finally:
            shutil.rmtree(out, ignore_errors=True)
    print(f"zip peer check: {archive} checked")

for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
