#!/usr/bin/python3
"""Tests and unpacks the archives ZipArchiveQRT wrote, with the tools nobody here wrote.

  zip_peer_check.py <folder>

Every <archive>.zip in <folder> with its <archive>.zip.expected (written by
zip_peers_test: one line per file or folder, name and bytes in hex, a folder's name
ending in '/') must pass `unzip -t`, `7z t`, `python3 -m zipfile -t` and
`bsdtar -tf`, and unpack with each of unzip, 7z, CPython's zipfile and bsdtar to
exactly those files and folders: each tool that reads every method and encryption
the archive holds (CPython no AES nor XZ, unzip neither those nor LZMA, bsdtar no
encrypted entry but stored and deflated ones). An archive written with a password
has it in <archive>.zip.password (UTF-8), which each tool is given; CPython's
command line takes none, so its test and unpacking of such an archive go through
zipfile.ZipFile.setpassword. An archive carries a ZIP64 end record only when its
name says zip64: small archives stay readable by every tool. One whose name says
unicode-path is not unpacked by CPython's zipfile, which reads no Unicode Path
extra (it names the files by their stored bytes, as CP437).
Where an <archive>.zip.modes is there too (one line per entry: name in hex and the
Unix mode the class stored, in octal), each entry's mode must be that one as
CPython's external_attr, `unzip -Z` and bsdtar extracting with -p give it.
Run by CTest after zip_peers_test, on every target.
"""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile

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
    result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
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


def held(path):
    """The methods (an AES entry's from its AES extra) and encryptions ("traditional",
    "aes") of the archive's entries."""
    methods, encryptions = set(), set()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            method = info.compress_type
            if method == 99:
                encryptions.add("aes")
                extra = info.extra
                while len(extra) >= 4:
                    tag, size = struct.unpack("<HH", extra[:4])
                    if tag == 0x9901:
                        method = struct.unpack("<H", extra[9:11])[0]
                    extra = extra[4 + size:]
            elif info.flag_bits & 1:
                encryptions.add("traditional")
            methods.add(method)
    return methods, encryptions


# What each tool reads: methods, encryptions, and the methods it reads encrypted
# (libarchive decrypts only stored and deflated entries: 7-Zip's own AES bzip2
# entries fail in bsdtar too).
READS = {
    "unzip": ({0, 8, 12}, {"traditional"}, {0, 8, 12}),
    "7z": ({0, 8, 12, 14, 95}, {"traditional", "aes"}, {0, 8, 12, 14, 95}),
    "zipfile": ({0, 8, 12, 14}, {"traditional"}, {0, 8, 12, 14}),
    "bsdtar": ({0, 8, 12, 14, 95}, {"traditional", "aes"}, {0, 8}),
}

# CPython with a password, where its command line takes none.
ZIPFILE_WITH = ("import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1]); z.setpassword(bytes.fromhex(sys.argv[2]))\n"
                "bad = z.testzip()\n"
                "sys.exit('bad entry: %s' % bad if bad else 0) if sys.argv[3] == 't' "
                "else z.extractall(sys.argv[3])\n")

for archive in archives:
    path = os.path.join(folder, archive)
    if os.path.exists(path + ".modes"):
        check_modes(archive, path, path + ".modes")
    expected = expected_tree(path + ".expected")
    password = None
    if os.path.exists(path + ".password"):
        with open(path + ".password", "rb") as f:
            password = f.read().rstrip(b"\n")
    methods, encryptions = held(path)
    tools = [tool for tool, (m, e, encrypted) in READS.items()
             if methods <= m and encryptions <= e and (not encryptions or methods <= encrypted)]
    pw = password.decode() if password else None
    testers = {
        "unzip": ["unzip", "-tqq"] + (["-P", pw] if pw else []) + [path],
        "7z": ["7z", "t", "-bd"] + (["-p" + pw] if pw else []) + [path],
        "zipfile": (["/usr/bin/python3", "-c", ZIPFILE_WITH, path, password.hex(), "t"]
                    if password else ["/usr/bin/python3", "-m", "zipfile", "-t", path]),
        "bsdtar": ["bsdtar", "-tf", path] + (["--passphrase", pw] if pw else []),
    }
    for tool in tools:
        run(f"{archive}: {tool} tests", testers[tool])
    with open(path, "rb") as f:
        zip64 = b"PK\x06\x06" in f.read()
    if zip64 != ("zip64" in archive):
        failures.append(f"{archive}: ZIP64 end record {'present' if zip64 else 'absent'}")
    unpackers = {
        "unzip": lambda out: ["unzip", "-qq"] + (["-P", pw] if pw else []) + [path, "-d", out],
        "7z": lambda out: (["7z", "x", "-bd", "-y"] + (["-p" + pw] if pw else [])
                           + ["-o" + out, path]),
        "zipfile": lambda out: (
            ["/usr/bin/python3", "-c", ZIPFILE_WITH, path, password.hex(), out] if password
            else ["/usr/bin/python3", "-m", "zipfile", "-e", path, out]),
        "bsdtar": lambda out: (["bsdtar", "-xf", path, "-C", out]
                               + (["--passphrase", pw] if pw else [])),
    }
    if "unicode-path" in archive:
        tools = [tool for tool in tools if tool != "zipfile"]
    if not tools:
        failures.append(f"{archive}: no tool reads what it holds")
    for tool, command in unpackers.items():
        if tool not in tools:
            continue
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
    print(f"zip peer check: {archive} checked by {' '.join(tools)}")

for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
