#!/usr/bin/python3
"""libzip as this build compiles it (with mbed TLS, bzip2 and liblzma), against tools that nobody
here wrote: archives they make with bzip2, LZMA, XZ and encrypted entries read back byte for byte
through libzip's ziptool, archives ziptool writes that way read by them, and the LZMA/XZ decoder's
memory limit and the errors of damaged entries.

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


def lzma_entry(plain, dictionary=1 << 16):
    """plain as zip LZMA (method 14) data with an end-of-stream marker: CPython's raw LZMA1 of
    it, after the framing (LZMA SDK 9.4, 5 property bytes) and properties made here, with the
    dictionary size stated as given (the stream itself is made with 64 KiB)."""
    raw = lzma.compress(plain, format=lzma.FORMAT_RAW,
                        filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
    return struct.pack("<BBHBL", 9, 4, 5, (2 * 5 + 0) * 9 + 3, dictionary) + raw


def stored_bytes(archive, name):
    """The data of an archive's entry, as stored."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
        with open(archive, "rb") as f:
            f.seek(info.header_offset)
            local = f.read(30)
            name, extra = struct.unpack("<HH", local[26:30])
            f.seek(info.header_offset + 30 + name + extra)
            return f.read(info.compress_size)


def with_flag(make, bit1, name="text.txt"):
    """make, then a check that the entry name is LZMA with general purpose bit 1 (the
    end-of-stream marker) as wanted: a tool that writes otherwise would leave the case
    untested."""
    def checked(path):
        make(path)
        with zipfile.ZipFile(path) as z:
            info = z.getinfo(name)
            assert info.compress_type == 14 and bool(info.flag_bits & 2) == bit1, \
                f"{path}: {name} of method {info.compress_type}, flags {info.flag_bits:#x}"
    return checked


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


def by_hand(method, data, plain, flags=0):
    return lambda path: stored_zip(path, "text.txt", method, data, plain, flags)


def restate(path, size):
    """The one-entry archive at path, its entry stated as holding size bytes."""
    rewritten = bytearray(open(path, "rb").read())
    struct.pack_into("<L", rewritten, 22, size)  # the local header's size
    at = rewritten.index(b"PK\1\2")
    struct.pack_into("<L", rewritten, at + 24, size)  # the central one's
    open(path, "wb").write(bytes(rewritten))


def lzma_stated(size):
    """7-Zip's LZMA entry of text without a marker, and CPython's with one (bit 1 set), stated
    as holding size bytes: a stream that ends before its size, or goes on past it."""
    def make(marker):
        def made(path):
            if marker:
                data, flags = lzma_entry(text), 2
            else:
                by_7z("-mm=LZMA:eos=off")(path + ".7z.zip")
                data, flags = stored_bytes(path + ".7z.zip", "text.txt"), 0
            stored_zip(path, "text.txt", 14, data, text, flags)
            restate(path, size)
        return made
    return make


def lzma_dict_stated(dictionary):
    """CPython's LZMA entry of text whose header names the dictionary given, stated as
    holding 1 GiB, so that the dictionary is not cut down to the entry's size."""
    def made(path):
        stored_zip(path, "text.txt", 14, lzma_entry(text, dictionary), text, 2)
        restate(path, 1 << 30)
    return made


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
    # LZMA (14), the build's own framing of liblzma's LZMA1: with the end-of-stream marker
    # (bit 1 set: CPython; 7-Zip when asked) and without (7-Zip when asked).
    ("cpython-lzma", with_flag(by_cpython(zipfile.ZIP_LZMA), True), "text.txt", text, None, None),
    ("cpython-lzma-noise", with_flag(by_cpython(zipfile.ZIP_LZMA), True, "noise.bin"),
     "noise.bin", noise, None, None),
    ("7z-lzma-marker", with_flag(by_7z("-mm=LZMA:eos"), True), "text.txt", text, None, None),
    ("7z-lzma-no-marker", with_flag(by_7z("-mm=LZMA:eos=off"), False), "text.txt", text, None,
     None),
    ("7z-lzma", by_7z("-mm=LZMA"), "text.txt", text, None, None),
    # Where the data ends: without a marker at the stated size exactly, with one right after
    # it; a stream that ends earlier is cut short, one that goes on is damaged.
    ("lzma-no-marker-stated-longer", lzma_stated(len(text) + 1)(False), "text.txt", None, None,
     "Premature end of file"),
    ("lzma-no-marker-stated-shorter", lzma_stated(len(text) - 1)(False), "text.txt", None, None,
     "Compressed data invalid"),
    ("lzma-marker-stated-longer", lzma_stated(len(text) + 1)(True), "text.txt", None, None,
     "Compressed data invalid"),
    ("lzma-marker-stated-shorter", lzma_stated(len(text) - 1)(True), "text.txt", None, None,
     "Compressed data invalid"),
    ("lzma-marker-bit1-clear", by_hand(14, lzma_entry(text), text), "text.txt", text, None, None),
    ("lzma-cut", by_hand(14, lzma_entry(text)[:20000], text, 2), "text.txt", None, None,
     "Premature end of file"),
    ("lzma-header-cut", by_hand(14, lzma_entry(text)[:7], text, 2), "text.txt", None, None,
     "Premature end of file"),
    ("lzma-properties-size-4", by_hand(14, lzma_entry(text)[:2] + b"\4\0" + lzma_entry(text)[4:],
                                       text, 2), "text.txt", None, None, "Compressed data invalid"),
    ("lzma-properties-225", by_hand(14, lzma_entry(text)[:4] + b"\xe1" + lzma_entry(text)[5:],
                                    text, 2), "text.txt", None, None, "Compressed data invalid"),
    ("lzma-lc-lp-past-4", by_hand(14, lzma_entry(text)[:4] + b"\x05" + lzma_entry(text)[5:],
                                  text, 2), "text.txt", None, None,
     "Compression method not supported"),
    # The decoder's memory: a dictionary of 128 MiB is taken, one of 192 MiB or 4 GiB is not.
    ("xz-dict-128m", by_hand(95, xz_with_dictionary(text, 30), text), "text.txt", text, None,
     None),
    ("xz-dict-192m", by_hand(95, xz_with_dictionary(text, 31), text), "text.txt", None, None,
     "Malloc failure"),
    ("xz-dict-4g", by_hand(95, xz_with_dictionary(text, 40), text), "text.txt", None, None,
     "Malloc failure"),
    # LZMA's dictionary, from its header, never larger than the entry's size: 4 GiB for 300 kB
    # takes 300 kB; stated larger, the same limit as XZ's.
    ("lzma-dict-4g-small-entry", by_hand(14, lzma_entry(text, 0xFFFFFFFF), text, 2), "text.txt",
     text, None, None),
    ("lzma-dict-128m", lzma_dict_stated(128 << 20), "text.txt", None, None,
     "Compressed data invalid"),
    ("lzma-dict-192m", lzma_dict_stated(192 << 20), "text.txt", None, None, "Malloc failure"),
    ("lzma-dict-4g", lzma_dict_stated(0xFFFFFFFF), "text.txt", None, None, "Malloc failure"),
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


def tested_by_framing(path, password, sized=True):
    """Every entry LZMA with the end-of-stream marker, as bit 1 says: version needed 6.3, its
    header naming 5 property bytes and, where the data's size was known (sized), a dictionary
    no larger than the data (rounded up to a power of two, 4 KiB at least), the marker there
    (CPython's LZMA1 decoder, which reads to the marker, reads the whole data of the entry,
    and no byte is left after the marker)."""
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            data = stored_bytes(path, info.filename)
            if info.compress_type != 14 or not info.flag_bits & 2 or info.extract_version != 63:
                return False, f"{info.filename}: method {info.compress_type}, flags " \
                              f"{info.flag_bits:#x}, version {info.extract_version}"
            if password is not None:
                continue
            dictionary = struct.unpack("<L", data[5:9])[0]
            most = max(4096, 1 << (info.file_size - 1).bit_length()) if sized else 1 << 32
            if data[2:4] != b"\5\0" or dictionary > most:
                return False, f"{info.filename}: header {data[:9].hex()}"
            decoder = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[
                lzma._decode_filter_properties(lzma.FILTER_LZMA1, data[4:9])])
            plain = decoder.decompress(data[9:])
            if not decoder.eof or decoder.unused_data or len(plain) != info.file_size:
                return False, f"{info.filename}: marker {decoder.eof}, " \
                              f"{len(decoder.unused_data)} bytes after it"
    return True, ""


writings = [
    ("libzip-lzma", written_with("set_file_compression", "@", "lzma", "6"), None,
     [tested_by_7z, tested_by_cpython, tested_by_framing]),
    ("libzip-lzma-0", written_with("set_file_compression", "@", "lzma", "0"), None,
     [tested_by_7z, tested_by_cpython, tested_by_framing]),
    ("libzip-lzma-9", written_with("set_file_compression", "@", "lzma", "9"), None,
     [tested_by_7z, tested_by_cpython, tested_by_framing]),
    ("libzip-lzma-aes256", written_with("set_file_compression", "@", "lzma", "6",
                                        "set_file_encryption", "@", "AES-256", PASSWORD),
     PASSWORD, [tested_by_7z]),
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

# Entries of other archives compressed again as LZMA: Info-ZIP's deflated ones (bit 1 clear,
# which libzip kept for the new entry; their data's size is not known before it is decoded,
# so the dictionary is the level's), and 7-Zip's LZMA entry without the marker, renamed,
# kept as it is (the same method: its data copied).
zip_made = "infozip-deflated.zip"
by_infozip("-6")(zip_made)
for name, source, commands in [
        ("libzip-lzma-from-deflate", zip_made, ["set_file_compression", "0", "lzma", "6",
                                                "set_file_compression", "1", "lzma", "6"])]:
    path = name + ".zip"
    shutil.copy(source, path)
    r = run(ziptool + [path] + commands)
    if r.returncode != 0:
        check(name, False, "ziptool: " + r.stderr.decode())
        continue
    for reader in (tested_by_7z, tested_by_cpython, tested_by_framing):
        ok, detail = (reader(path, None, False) if reader == tested_by_framing
                      else reader(path, None))
        check(f"{name} read by {reader.__name__[len('tested_by_'):]}", ok, detail)
no_marker = "7z-no-marker-kept.zip"
with_flag(by_7z("-mm=LZMA:eos=off"), False)(no_marker)
with zipfile.ZipFile(no_marker) as z:
    at = str(z.namelist().index("text.txt"))
r = run(ziptool + [no_marker, "set_file_compression", at, "lzma", "6", "rename", at,
                   "renamed.txt"])
with zipfile.ZipFile(no_marker) as z:
    info = z.getinfo("renamed.txt") if "renamed.txt" in z.namelist() else None
    check("7z-no-marker-kept", r.returncode == 0 and info is not None
          and info.compress_type == 14 and not info.flag_bits & 2 and z.read(info) == text,
          f"flags {info.flag_bits if info else None}; ziptool: " + r.stderr.decode())

for failure in failures:
    print("FAILED: " + failure)
print(f"libzip methods: {passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
