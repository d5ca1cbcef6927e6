#!/usr/bin/python3
"""libzip as this build compiles it (with mbed TLS, bzip2 and liblzma), against tools that nobody
here wrote: archives they make with bzip2, XZ and encrypted entries read back byte for byte through
libzip's ziptool, archives ziptool writes that way read by them, and the LZMA/XZ decoder's memory
limit and the errors of damaged entries.

  libzip_methods.py [--run <emulator>] <ziptool_regress> <work folder>

With --run, ziptool is run through the emulator (wine, for the Windows targets' libzip). Needs 7z,
zip, unzip and CPython's zipfile, bz2 and lzma (scripts/setup.sh installs them). Prints each case
that fails and ends with a count; exits 1 if any failed.
"""
import bz2
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

args = sys.argv[1:]
emulator = []
if args[0] == "--run":
    emulator, args = [args[1]], args[2:]
ziptool = emulator + [os.path.abspath(args[0])]
work = os.path.abspath(args[1])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
failures = []
passed = 0


def english(n, seed):
    rng = random.Random(seed)
    words = [''.join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9)))
             for _ in range(3000)]
    parts, size = [], 0
    while size < n:
        w = words[int(rng.paretovariate(1.1)) % len(words)]
        parts.append(w)
        size += len(w) + 1
    return ' '.join(parts).encode()[:n]


text = english(300000, 1)
noise = random.Random(2).randbytes(70000)
with open("text.txt", "wb") as f:
    f.write(text)
with open("noise.bin", "wb") as f:
    f.write(noise)
PASSWORD = "Pa55 w0rd"


def check(name, ok, detail=""):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(f"{name}: {detail}")


def run(args):
    """Runs args with its output in files, not pipes: under Wine the services that a
    program starts keep a pipe open for seconds after it ends."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        r = subprocess.run(args, stdout=out, stderr=err)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, r.returncode, out.read(), err.read())


def ziptool_cat(archive, index, password=None):
    """The entry's bytes as libzip reads them, and its error text (empty if none). An entry
    given by name is found by its place in the central directory, as CPython lists it."""
    if isinstance(index, str):
        with zipfile.ZipFile(archive) as z:
            index = z.namelist().index(index)
    args = ziptool + [archive] + (["set_password", password] if password is not None else [])
    r = run(args + ["cat", str(index)])
    return r.stdout, r.stderr.decode(errors="replace").strip()


def stored_zip(path, name, method, data, plain, flags=0, version=63):
    """A one-entry archive whose entry's data (already compressed by the caller) is given
    as it is, under the method number given: for methods that CPython's zipfile cannot write."""
    crc = zlib.crc32(plain)
    name = name.encode()
    local = struct.pack("<4s5H3L2H", b"PK\3\4", version, flags, method, 0, 0x5021, crc,
                        len(data), len(plain), len(name), 0) + name
    central = struct.pack("<4s6H3L5H2L", b"PK\1\2", version, version, flags, method, 0, 0x5021,
                          crc, len(data), len(plain), len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<4s4H2LH", b"PK\5\6", 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    with open(path, "wb") as f:
        f.write(local + data + central + end)


def xz_with_dictionary(plain, dict_byte):
    """An .xz stream of plain whose LZMA2 header names the dictionary of dict_byte (the
    format's encoding: 30 is 128 MiB, 31 192 MiB, 40 4 GiB - 1), made with a small one and
    the block header's field and CRC-32 rewritten."""
    data = bytearray(lzma.compress(plain, format=lzma.FORMAT_XZ,
                                   filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 16}]))
    size = (data[12] + 1) * 4
    at = data.index(b"\x21\x01", 14, 12 + size)  # LZMA2's filter id and properties size
    data[at + 2] = dict_byte
    data[12 + size - 4:12 + size] = struct.pack("<L", zlib.crc32(data[12:12 + size - 4]))
    return bytes(data)


# Archives that others make, read through libzip: (name, how it is made, entry's name, data,
# password given to libzip, the error libzip must give or None for the data).
def by_cpython(method):
    def make(path):
        with zipfile.ZipFile(path, "w", method) as z:
            z.write("text.txt")
            z.write("noise.bin")
    return make


def by_7z(*options):
    def make(path):
        r = run(["7z", "a", "-tzip", *options, path, "text.txt", "noise.bin"])
        assert r.returncode == 0, r.stdout.decode()
    return make


def by_infozip(*options):
    def make(path):
        r = run(["zip", "-q", *options, path, "text.txt", "noise.bin"])
        assert r.returncode == 0, r.stdout.decode()
    return make


def by_hand(method, data, plain):
    return lambda path: stored_zip(path, "text.txt", method, data, plain)


xz_text = lzma.compress(text, format=lzma.FORMAT_XZ)
bz_text = bytearray(bz2.compress(text))
bz_text[len(bz_text) // 2] ^= 0x55
xz_damaged = bytearray(xz_text)
xz_damaged[len(xz_damaged) // 2] ^= 0x55
readings = [
    ("cpython-bzip2", by_cpython(zipfile.ZIP_BZIP2), "text.txt", text, None, None),
    ("cpython-bzip2-noise", by_cpython(zipfile.ZIP_BZIP2), "noise.bin", noise, None, None),
    ("infozip-bzip2", by_infozip("-Z", "bzip2"), "text.txt", text, None, None),
    ("7z-bzip2", by_7z("-mm=BZip2"), "text.txt", text, None, None),
    ("liblzma-xz", by_hand(95, xz_text, text), "text.txt", text, None, None),
    ("7z-aes256", by_7z("-p" + PASSWORD, "-mem=AES256"), "text.txt", text, PASSWORD, None),
    ("7z-aes192", by_7z("-p" + PASSWORD, "-mem=AES192"), "noise.bin", noise, PASSWORD, None),
    ("7z-aes128", by_7z("-p" + PASSWORD, "-mem=AES128"), "text.txt", text, PASSWORD, None),
    ("7z-aes256-bzip2", by_7z("-p" + PASSWORD, "-mem=AES256", "-mm=BZip2"), "text.txt", text,
     PASSWORD, None),
    ("7z-aes256-wrong", by_7z("-p" + PASSWORD, "-mem=AES256"), "text.txt", None, "pa55 w0rd",
     "Wrong password provided"),
    ("7z-aes256-none", by_7z("-p" + PASSWORD, "-mem=AES256"), "text.txt", None, None,
     "No password provided"),
    # libzip 1.7.3 has no LZMA (14) entries: refused, never misread.
    ("7z-lzma", by_7z("-mm=LZMA"), "text.txt", None, None, "Compression method not supported"),
    ("cpython-lzma", by_cpython(zipfile.ZIP_LZMA), "text.txt", None, None,
     "Compression method not supported"),
    # The decoder's memory: a dictionary of 128 MiB is taken, one of 192 MiB or 4 GiB is not.
    ("xz-dict-128m", by_hand(95, xz_with_dictionary(text, 30), text), "text.txt", text, None,
     None),
    ("xz-dict-192m", by_hand(95, xz_with_dictionary(text, 31), text), "text.txt", None, None,
     "Malloc failure"),
    ("xz-dict-4g", by_hand(95, xz_with_dictionary(text, 40), text), "text.txt", None, None,
     "Malloc failure"),
    ("xz-damaged", by_hand(95, bytes(xz_damaged), text), "text.txt", None, None,
     "Compressed data invalid"),
    ("xz-not-xz", by_hand(95, b"\xfd7zXY\x00" + xz_text[6:], text), "text.txt", None, None,
     "Compressed data invalid"),
    ("bzip2-damaged", by_hand(12, bytes(bz_text), text), "text.txt", None, None,
     "Compressed data invalid"),
]
for name, make, index, want, password, error in readings:
    path = name + ".zip"
    make(path)
    got, err = ziptool_cat(path, index, password)
    if error is None:
        check(name, got == want and not err,
              f"read {len(got)} bytes, {'as made' if got == want else 'not as made'}; {err}")
    else:
        check(name, error in err, f"want the error \"{error}\", libzip said \"{err}\"")


# Archives that libzip writes, read by the others: (name, ziptool's commands for the two files,
# the tools that must read both back, byte for byte).
def tested_by_7z(path, password):
    out = os.path.join(work, path + ".7z-out")
    r = run(["7z", "x", "-y", "-o" + out] + (["-p" + password] if password else []) + [path])
    got = [open(os.path.join(out, n), "rb").read() if os.path.exists(os.path.join(out, n))
           else None for n in ("text.txt", "noise.bin")]
    return r.returncode == 0 and got == [text, noise], r.stdout.decode()[-300:]


def tested_by_unzip(path, password):
    r = run(["unzip", "-p"] + (["-P", password] if password else []) + [path, "text.txt"])
    s = run(["unzip", "-p"] + (["-P", password] if password else []) + [path, "noise.bin"])
    ok = r.returncode == 0 and s.returncode == 0 and r.stdout == text and s.stdout == noise
    return ok, (r.stderr + s.stderr).decode()[-300:]


def tested_by_cpython(path, password):
    try:
        with zipfile.ZipFile(path) as z:
            if password:
                z.setpassword(password.encode())
            ok = z.read("text.txt") == text and z.read("noise.bin") == noise
            return ok and z.testzip() is None, "data differs"
    except Exception as e:
        return False, repr(e)


def written_with(*commands):
    """ziptool's commands that add both files, each followed by the commands given, where "@"
    stands for the entry's index."""
    return [word for index, name in enumerate(("text.txt", "noise.bin"))
            for word in ["add_file", name, name, "0", "0"]
            + [str(index) if c == "@" else c for c in commands]]


writings = [
    ("libzip-bzip2", written_with("set_file_compression", "@", "bzip2", "0"), None,
     [tested_by_7z, tested_by_unzip, tested_by_cpython]),
    ("libzip-xz", written_with("set_file_compression", "@", "xz", "0"), None, [tested_by_7z]),
    ("libzip-aes256", written_with("set_file_encryption", "@", "AES-256", PASSWORD), PASSWORD,
     [tested_by_7z]),
    ("libzip-aes192", written_with("set_file_encryption", "@", "AES-192", PASSWORD), PASSWORD,
     [tested_by_7z]),
    ("libzip-aes128-bzip2", written_with("set_file_compression", "@", "bzip2", "0",
                                         "set_file_encryption", "@", "AES-128", PASSWORD),
     PASSWORD, [tested_by_7z]),
    ("libzip-pkware", written_with("set_file_encryption", "@", "PKWARE", PASSWORD), PASSWORD,
     [tested_by_7z, tested_by_unzip, tested_by_cpython]),
]
for name, commands, password, readers in writings:
    path = name + ".zip"
    r = run(ziptool + ["-n", path] + commands)
    if r.returncode != 0:
        check(name, False, "ziptool: " + r.stderr.decode())
        continue
    for reader in readers:
        ok, detail = reader(path, password)
        check(f"{name} read by {reader.__name__[len('tested_by_'):]}", ok, detail)
    got = [ziptool_cat(path, i, password)[0] for i in (0, 1)]
    check(name + " read by libzip", got == [text, noise], "data differs")

for failure in failures:
    print("FAILED: " + failure)
print(f"libzip methods: {passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
