#!/usr/bin/python3
"""Makes the zip archives that other tools write, for zip_peers_test to read.

  zip_peer_archives.py <folder> [<corpus folder>]

In <folder>: tree/ (the files archived), one archive per tool and setting, and
for each archive <archive>.manifest: one line per entry, as CPython's zipfile
lists it, tab-separated: index, name (UTF-8, hex), size, CRC-32, method (an AES
entry's from its AES extra field), folder (0/1), the date and time stated
(Y M D h m s), where its bytes are: "file:<path under the folder>", "hex:<bytes>",
or "zeros:<n>:<hex tail>" for an entry of n zeros followed by the tail, and
whether it is encrypted (0/1). An archive made with a password has it in
<archive>.password (UTF-8). archives.txt names the archives made;
deflate64-corpus.txt and lzma-corpus.txt name 7-Zip's Deflate64 and LZMA archives
of the corpus files, made only when <corpus folder> is given and there (their
entries' bytes are the files').

Beside them, in folders of their own, what the readers above do not read whole:
aes/ (7-Zip's AES-256 entries, of every size, listed in aes/aes.manifest: index,
name, size, compressed size, CRC-32, the method inside the AES extra, the AES
version) and links/ (symbolic links stored by Info-ZIP, bsdtar and 7-Zip, listed
in <archive>.manifest: index, name (hex), whether CPython's mode reads a link, the
data in hex).

Run by CTest before zip_peers_test on every target: the Windows targets' tests,
under Wine, cannot run the Linux tools themselves. A tool that is missing (jar
without a JDK) leaves its archives out, with the reason on stdout. The entry past
4 GiB is made only with PLUGIN_LONG_TESTS=1.
"""
import bz2
import lzma
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import zipfile
import zlib

out = os.path.abspath(sys.argv[1])
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
tree = os.path.join(out, "tree")
made = []


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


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


# The files: text, incompressible bytes, an empty file, a nested folder, an empty folder.
write(os.path.join(tree, "text.txt"), english(200000, 1))
write(os.path.join(tree, "random.bin"), random.Random(2).randbytes(100000))
write(os.path.join(tree, "empty.txt"), b"")
write(os.path.join(tree, "sub", "dir", "deep.txt"), english(3000, 3))
write(os.path.join(tree, "sub", "zeros.dat"), bytes(300000))
os.makedirs(os.path.join(tree, "sub", "empty folder"))
# Fixed times, so that each archive states the same ones.
for root, dirs, files in os.walk(tree):
    for name in files + dirs:
        os.utime(os.path.join(root, name), (1262347200, 1262347200))  # 2010-01-01 12:00 UTC


def run(args, cwd=out, stdout=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=stdout or subprocess.DEVNULL,
                   stderr=subprocess.STDOUT)


def method_of(info):
    """The compression method; for a WinZip AES entry (99), the one its AES extra names."""
    if info.compress_type != 99:
        return info.compress_type
    extra = info.extra
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        if tag == 0x9901 and size >= 7:
            return struct.unpack("<H", extra[9:11])[0]
        extra = extra[4 + size:]
    return 99


def manifest(archive, data_of, password=None):
    """Lists the archive as CPython's zipfile reads it; data_of(index, info, z) gives where each
    entry's bytes are, in the forms above. `password` (bytes) is the one it was made with."""
    lines = []
    with zipfile.ZipFile(os.path.join(out, archive)) as z:
        if password is not None:
            z.setpassword(password)
        for i, info in enumerate(z.infolist()):
            source = data_of(i, info, z)
            lines.append("\t".join([str(i), info.filename.encode().hex(), str(info.file_size),
                                    str(info.CRC), str(method_of(info)),
                                    "1" if info.is_dir() else "0",
                                    " ".join(str(v) for v in info.date_time), source,
                                    "1" if info.flag_bits & 1 else "0"]))
    with open(os.path.join(out, archive + ".manifest"), "w") as f:
        f.write("\n".join(lines) + "\n")
    if password is not None:
        with open(os.path.join(out, archive + ".password"), "wb") as f:
            f.write(password)
    made.append(archive)


def cpython_reads(info):
    """Whether CPython's zipfile decodes the entry: not AES (99) nor XZ (95)."""
    return info.compress_type not in (95, 99)


def from_tree(prefix=""):
    """Entries of tree files: their bytes are the tree's, which CPython must read too where it
    reads the method and the encryption."""
    def source_of(i, info, z):
        if info.is_dir():
            return "hex:"
        name = info.filename[len(prefix):] if info.filename.startswith(prefix) else None
        path = os.path.join("tree", name) if name else None
        if path and os.path.isfile(os.path.join(out, path)):
            if cpython_reads(info):
                with open(os.path.join(out, path), "rb") as f:
                    assert z.read(info) == f.read(), (info.filename, "CPython reads otherwise")
            return "file:" + path
        # Entries the tool adds of its own (jar's manifest): as CPython reads them.
        data = z.read(info)
        kept = os.path.join("extra", str(len(made)), str(i))
        write(os.path.join(out, kept), data)
        return "file:" + kept
    return source_of


# The password of the archives made with one (their .password files say it too).
PASSWORD = "Pa55 w0rd!"


def have(tool):
    if shutil.which(tool) is None:
        print(f"zip peers: {tool} absent: its archives are not made")
        return False
    return True


if have("zip"):
    for name, options in [("infozip-9.zip", ["-9"]), ("infozip-1.zip", ["-1"]),
                          ("infozip-0.zip", ["-0"]), ("infozip-fz.zip", ["-fz"])]:
        run(["zip", "-q", "-r", "-X"] + options + [name, "text.txt", "random.bin", "empty.txt",
                                                   "sub"], cwd=tree)
        shutil.move(os.path.join(tree, name), os.path.join(out, name))
        manifest(name, from_tree())
    # Traditional encryption (deflated and stored; zip checks a password by the time's
    # byte, the entries having data descriptors) and bzip2.
    for name, options, password in [("infozip-e.zip", ["-e", "-P", PASSWORD], PASSWORD),
                                    ("infozip-e-0.zip", ["-0", "-e", "-P", PASSWORD], PASSWORD),
                                    ("infozip-bzip2.zip", ["-Z", "bzip2"], None)]:
        subprocess.run(["zip", "-q", "-r", "-X"] + options + [name, "text.txt", "random.bin",
                                                              "empty.txt", "sub"],
                       cwd=tree, check=True, stdin=subprocess.DEVNULL)
        shutil.move(os.path.join(tree, name), os.path.join(out, name))
        manifest(name, from_tree(), password.encode() if password else None)
    # Without -X: each entry's "UT" times (longer in the local header) and "ux" owner.
    run(["zip", "-q", "-r", "infozip-extras.zip", "text.txt", "empty.txt", "sub"], cwd=tree)
    shutil.move(os.path.join(tree, "infozip-extras.zip"), os.path.join(out, "infozip-extras.zip"))
    manifest("infozip-extras.zip", from_tree())
    # Written to a pipe, zip cannot go back: sizes and CRC-32 in data descriptors.
    with open(os.path.join(out, "infozip-pipe.zip"), "wb") as f:
        subprocess.run(["zip", "-q", "-", "text.txt", "random.bin"], cwd=tree, check=True,
                       stdout=f)
    manifest("infozip-pipe.zip", from_tree())

if have("7z"):
    for name, options in [("7z-9.zip", ["-mx=9"]), ("7z-0.zip", ["-mx=0"]),
                          ("7z-5-utf8.zip", ["-mx=5", "-mcu=on"])]:
        run(["7z", "a", "-tzip", "-bd"] + options + [os.path.join(out, name), "text.txt",
                                                     "random.bin", "empty.txt", "sub"], cwd=tree)
        manifest(name, from_tree())

    # Passwords (AES of each strength, stored and with bzip2, and ZipCrypto, which is
    # traditional encryption) and the other methods that the class reads.
    for name, options, password in [
            ("7z-aes256.zip", ["-mem=AES256"], PASSWORD),
            ("7z-aes192.zip", ["-mem=AES192"], PASSWORD),
            ("7z-aes128.zip", ["-mem=AES128"], PASSWORD),
            ("7z-aes256-stored.zip", ["-mem=AES256", "-mx=0"], PASSWORD),
            ("7z-aes256-bzip2.zip", ["-mem=AES256", "-mm=BZip2"], PASSWORD),
            ("7z-zipcrypto.zip", ["-mem=ZipCrypto"], PASSWORD),
            ("7z-bzip2.zip", ["-mm=BZip2"], None), ("7z-lzma.zip", ["-mm=LZMA"], None)]:
        secret = ["-p" + password] if password else []
        run(["7z", "a", "-tzip", "-bd"] + options + secret + [os.path.join(out, name),
                                                              "text.txt", "random.bin",
                                                              "empty.txt", "sub"], cwd=tree)
        manifest(name, from_tree(), password.encode() if password else None)

    # For zip_hostile_test to damage: one AES-256 entry deflated and one stored.
    os.makedirs(os.path.join(out, "hostile"))
    write(os.path.join(out, "hostile", "text.txt"), english(20000, 20))
    for name, options in [("aes256.zip", []), ("aes256-stored.zip", ["-mx=0"])]:
        run(["7z", "a", "-tzip", "-bd", "-p" + PASSWORD, "-mem=AES256"] + options
            + [name, "text.txt"], cwd=os.path.join(out, "hostile"))

    if shutil.which("zip"):
        subprocess.run(["zip", "-q", "-e", "-P", PASSWORD, "traditional.zip", "text.txt"],
                       cwd=os.path.join(out, "hostile"), check=True, stdin=subprocess.DEVNULL)

    # What the class does not read, for zip_hostile_test: another method.
    os.makedirs(os.path.join(out, "unsupported"))
    for name, options in [("ppmd.zip", ["-mm=PPMd"])]:
        run(["7z", "a", "-tzip", "-bd"] + options + [os.path.join(out, "unsupported", name),
                                                     "text.txt"], cwd=tree)

    # Deflate64 (method 9), for deflate64_test: data that takes what Deflate64 has and
    # deflate lacks (distances past 32 KiB, long runs and matches), stored blocks among
    # compressed ones, many small blocks; at 7-Zip's levels 1, 5 and 9, and 9 with its
    # longest matches and most passes. CPython's zipfile reads no Deflate64, so 7z tests
    # each archive and the entries' bytes are the files'.
    d64 = os.path.join(out, "d64tree")
    rng = random.Random(64)
    far = rng.randbytes(30000)
    unit, big = rng.randbytes(2000), rng.randbytes(40000)
    chunks = []
    for i in range(300):
        n = 512 + i * 37 % 2500
        chunks.append([english(n, 100 + i), rng.randbytes(n), bytes(range(256)) * (n // 256)][i % 3])
    d64files = {
        "far.bin": far + rng.randbytes(30000) + far + english(20000, 9) + far,
        "runs.bin": bytes(200000) + b"ab" * 60000 + b"xyz" * 40000 + bytes(100000),
        "matches.bin": unit * 100 + big * 4,
        "mixed.bin": english(60000, 10) + rng.randbytes(120000) + english(60000, 11)
                     + rng.randbytes(70000),
        "blocks.bin": b"".join(chunks),
        "text.txt": english(300000, 12),
        "one.txt": b"x",
        "empty.txt": b"",
    }
    for name, data in d64files.items():
        write(os.path.join(d64, name), data)
    write(os.path.join(out, "d64small", "small.txt"), english(9000, 13))

    def from_files(folder):
        return lambda i, info, z: "file:" + folder + "/" + info.filename

    for name, options in [("7z-deflate64-1.zip", ["-mx=1"]), ("7z-deflate64-5.zip", ["-mx=5"]),
                          ("7z-deflate64-9.zip", ["-mx=9"]),
                          ("7z-deflate64-9-fb257.zip", ["-mx=9", "-mfb=257", "-mpass=15"])]:
        run(["7z", "a", "-tzip", "-bd", "-mm=Deflate64"] + options
            + [os.path.join(out, name)] + list(d64files), cwd=d64)
        run(["7z", "t", name])
        manifest(name, from_files("d64tree"))
    run(["7z", "a", "-tzip", "-bd", "-mm=Deflate64", "-mx=9",
         os.path.join(out, "7z-deflate64-small.zip"), "small.txt"], cwd=os.path.join(out, "d64small"))
    manifest("7z-deflate64-small.zip", from_files("d64small"))

    # The corpus, when there, at 7-Zip's levels 5 and 9: listed apart, in
    # deflate64-corpus.txt, for the *Corpus cases that run only with it.
    corpus = sys.argv[2] if len(sys.argv) > 2 else ""
    corpus_made = []
    if corpus and os.path.isdir(corpus):
        for name, options in [("7z-deflate64-corpus-5.zip", ["-mx=5"]),
                              ("7z-deflate64-corpus-9.zip", ["-mx=9"])]:
            run(["7z", "a", "-tzip", "-bd", "-r", "-mm=Deflate64"] + options
                + [os.path.join(out, name), "."], cwd=corpus)
            run(["7z", "t", name])
            manifest(name, lambda i, info, z: "hex:" if info.is_dir() else "file:" + os.path.relpath(
                os.path.join(corpus, info.filename), out).replace(os.sep, "/"))
            made.remove(name)
            corpus_made.append(name)
    else:
        print(f"zip peers: corpus absent ({corpus or 'no folder given'}): no Deflate64 corpus")
    with open(os.path.join(out, "deflate64-corpus.txt"), "w") as f:
        f.write("".join(name + "\n" for name in corpus_made))

    # AES-256 (AE-2) entries of 5, 19, 20 and more bytes, stored and deflated inside.
    aes_tree = os.path.join(out, "aes-tree")
    write(os.path.join(aes_tree, "short.txt"), b"short")
    write(os.path.join(aes_tree, "nineteen bytes.txt"), b"nineteen bytes long")
    write(os.path.join(aes_tree, "twenty bytes.txt"), b"twenty bytes of text")
    write(os.path.join(aes_tree, "text.txt"), english(50000, 8))
    write(os.path.join(aes_tree, "random.bin"), random.Random(9).randbytes(3000))
    os.makedirs(os.path.join(out, "aes"))
    run(["7z", "a", "-tzip", "-bd", "-pSecret", "-mem=AES256",
         os.path.join(out, "aes", "7z-aes.zip"), "short.txt", "nineteen bytes.txt",
         "twenty bytes.txt", "text.txt", "random.bin"], cwd=aes_tree)
    lines = []
    with zipfile.ZipFile(os.path.join(out, "aes", "7z-aes.zip")) as z:
        for i, info in enumerate(z.infolist()):
            extra, aes = info.extra, None
            while len(extra) >= 4:
                kind, length = int.from_bytes(extra[:2], "little"), int.from_bytes(extra[2:4], "little")
                if kind == 0x9901:
                    aes = extra[4:4 + length]
                extra = extra[4 + length:]
            assert aes is not None and info.compress_type == 99, info.filename
            lines.append("\t".join([str(i), info.filename, str(info.file_size),
                                    str(info.compress_size), str(info.CRC),
                                    str(int.from_bytes(aes[5:7], "little")),
                                    str(int.from_bytes(aes[0:2], "little"))]))
    with open(os.path.join(out, "aes", "aes.manifest"), "w") as f:
        f.write("\n".join(lines) + "\n")

    # LZMA (method 14), for zip_lzma_test: 7-Zip's with the end-of-stream marker and
    # without it, at levels 1, 5 and 9; general purpose bit 1 says which, checked here
    # (7-Zip's default has changed between versions). Data with matches near and 300 kB
    # back, incompressible bytes (which 7-Zip stores), one byte and none. The corpus at
    # level 9, without the marker, listed in lzma-corpus.txt.
    lz = os.path.join(out, "lzmatree")
    rng = random.Random(14)
    block = rng.randbytes(200000)
    lzmafiles = {
        "text.txt": english(300000, 14),
        "far.bin": block + rng.randbytes(100000) + block,
        "mixed.bin": english(50000, 15) + rng.randbytes(50000) + bytes(range(256)) * 40
                     + english(50000, 16),
        "records.bin": b"".join(i.to_bytes(4, "little") + (i * 7919 % 65536).to_bytes(2, "big")
                                + b"rec" for i in range(30000)),
        "random.bin": rng.randbytes(60000),
        "small.txt": english(6000, 17),
        "one.txt": b"x",
        "empty.txt": b"",
    }
    for name, data in lzmafiles.items():
        write(os.path.join(lz, name), data)

    def lzma_made(name, marker):
        with zipfile.ZipFile(os.path.join(out, name)) as z:
            lzma_entries = [i for i in z.infolist() if i.compress_type == 14]
            assert lzma_entries, name + ": no LZMA entry"
            for info in lzma_entries:
                assert bool(info.flag_bits & 2) == marker, (name, info.filename, info.flag_bits)

    for level in (1, 5, 9):
        for marker, option in ((True, "LZMA:eos"), (False, "LZMA:eos=off")):
            name = f"7z-lzma-{level}{'-eos' if marker else ''}.zip"
            run(["7z", "a", "-tzip", "-bd", "-mm=" + option, f"-mx={level}",
                 os.path.join(out, name)] + list(lzmafiles), cwd=lz)
            run(["7z", "t", name])
            lzma_made(name, marker)
            manifest(name, from_files("lzmatree"))
    # Much from little, apart (not in archives.txt): 4 MiB of zeros and a tail, 6,000
    # bytes and more per byte.
    write(os.path.join(out, "lzmazeros", "zeros.bin"), bytes(4 << 20) + b"and a tail\n")
    run(["7z", "a", "-tzip", "-bd", "-mm=LZMA:eos=off", os.path.join(out, "7z-lzma-zeros.zip"),
         "zeros.bin"], cwd=os.path.join(out, "lzmazeros"))
    lzma_made("7z-lzma-zeros.zip", False)
    lzma_corpus = []
    if corpus and os.path.isdir(corpus):
        name = "7z-lzma-corpus-9.zip"
        run(["7z", "a", "-tzip", "-bd", "-r", "-mm=LZMA:eos=off", "-mx=9",
             os.path.join(out, name), "."], cwd=corpus)
        lzma_made(name, False)
        manifest(name, lambda i, info, z: "hex:" if info.is_dir() else "file:" + os.path.relpath(
            os.path.join(corpus, info.filename), out).replace(os.sep, "/"))
        made.remove(name)
        lzma_corpus.append(name)
    with open(os.path.join(out, "lzma-corpus.txt"), "w") as f:
        f.write("".join(name + "\n" for name in lzma_corpus))


# Symbolic links as the tools store them (mode 0120777, the target as the data).
def links(archive):
    lines = []
    with zipfile.ZipFile(os.path.join(out, "links", archive)) as z:
        for i, info in enumerate(z.infolist()):
            link = stat.S_ISLNK(info.external_attr >> 16)
            data = b"" if info.is_dir() else z.read(info)
            lines.append("\t".join([str(i), info.filename.encode().hex(), "1" if link else "0",
                                    data.hex()]))
    with open(os.path.join(out, "links", archive + ".manifest"), "w") as f:
        f.write("\n".join(lines) + "\n")


link_tree = os.path.join(out, "link-tree")
write(os.path.join(link_tree, "file.txt"), b"a plain file\n")
os.symlink("../outside", os.path.join(link_tree, "link"))
os.makedirs(os.path.join(link_tree, "dir"))
os.symlink("../file.txt", os.path.join(link_tree, "dir", "inner"))
os.makedirs(os.path.join(out, "links"))
if have("zip"):
    run(["zip", "-q", "-r", "-y", os.path.join(out, "links", "infozip-links.zip"), "."],
        cwd=link_tree)
    links("infozip-links.zip")
if have("7z"):
    run(["7z", "a", "-tzip", "-bd", "-snl", os.path.join(out, "links", "7z-links.zip"), "."],
        cwd=link_tree)
    links("7z-links.zip")
if have("bsdtar"):
    run(["bsdtar", "--format", "zip", "-cf", os.path.join(out, "links", "bsdtar-links.zip"),
         "file.txt", "link", "dir"], cwd=link_tree)
    links("bsdtar-links.zip")

if have("bsdtar"):
    for name, options in [("bsdtar.zip", []),
                          ("bsdtar-store.zip", ["--options", "zip:compression=store"])]:
        run(["bsdtar", "--format", "zip"] + options + ["-cf", os.path.join(out, name), "text.txt",
                                                        "random.bin", "empty.txt", "sub"],
            cwd=tree)
        manifest(name, from_tree())
    # libarchive's own AES and traditional encryption; one password beyond ASCII, as
    # UTF-8 bytes (p7zip takes none such on its command line).
    for name, encryption, password in [("bsdtar-aes256.zip", "aes256", PASSWORD),
                                       ("bsdtar-aes128.zip", "aes128", PASSWORD),
                                       ("bsdtar-zipcrypt.zip", "zipcrypt", PASSWORD),
                                       ("bsdtar-aes256-utf8.zip", "aes256", "Grüße, 日本")]:
        run(["bsdtar", "--format", "zip", "--options", "zip:encryption=" + encryption,
             "--passphrase", password, "-cf", os.path.join(out, name), "text.txt", "random.bin",
             "empty.txt", "sub"], cwd=tree)
        manifest(name, from_tree(), password.encode())

if have("jar"):
    run(["jar", "cf", os.path.join(out, "jar.jar"), "text.txt", "random.bin", "empty.txt", "sub"],
        cwd=tree)
    manifest("jar.jar", from_tree())

# CPython's zipfile: stored and deflated, names beyond ASCII (UTF-8 flag), a comment.
for name, method in [("cpython-stored.zip", zipfile.ZIP_STORED),
                     ("cpython-deflated.zip", zipfile.ZIP_DEFLATED)]:
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        for file in ["text.txt", "random.bin", "empty.txt", "sub/dir/deep.txt", "sub/zeros.dat"]:
            z.write(os.path.join(tree, file), "tree/" + file)
        z.writestr(zipfile.ZipInfo("tree/sub/empty folder/", (2010, 1, 1, 12, 0, 0)), b"")
        z.writestr(zipfile.ZipInfo("tree/Grüße – 日本語.txt", (2021, 6, 30, 23, 59, 58)),
                   "ünïcödé\n".encode())
        z.comment = b"made by CPython's zipfile"
    write(os.path.join(tree, "Grüße – 日本語.txt"), "ünïcödé\n".encode())
    manifest(name, from_tree("tree/"))

# CPython's bzip2 and LZMA (method 14, its own framing of an LZMA stream).
for name, method in [("cpython-bzip2.zip", zipfile.ZIP_BZIP2),
                     ("cpython-lzma.zip", zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        for file in ["text.txt", "random.bin", "empty.txt", "sub/dir/deep.txt", "sub/zeros.dat"]:
            z.write(os.path.join(tree, file), file)
    manifest(name, from_tree())


def xz_archive(name, files):
    """XZ entries (method 95), each an .xz stream of liblzma's (CPython's lzma), framed here:
    no tool at hand writes them. Dated 2010-01-01 12:00:00."""
    local, central = b"", b""
    for file in files:
        with open(os.path.join(tree, file), "rb") as f:
            data = f.read()
        packed = lzma.compress(data, format=lzma.FORMAT_XZ, preset=6)
        fields = struct.pack("<HHHHHIII", 63, 0, 95, 0x6000, 0x3C21, zlib.crc32(data),
                             len(packed), len(data))
        offset = len(local)
        local += b"PK\x03\x04" + fields + struct.pack("<HH", len(file), 0) + file.encode() + packed
        central += (b"PK\x01\x02" + struct.pack("<H", 63) + fields
                    + struct.pack("<HHHHHII", len(file), 0, 0, 0, 0, 0, offset) + file.encode())
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(files), len(files), len(central),
                                       len(local), 0)
    with open(os.path.join(out, name), "wb") as f:
        f.write(local + central + end)
    manifest(name, from_tree())


xz_archive("xz.zip", ["text.txt", "random.bin", "empty.txt", "sub/zeros.dat"])

# For zip_hostile_test: streams to frame as entries that lie. 40 and 4 MiB of zeros
# as bzip2 (bombs: a few dozen bytes), and text as XZ (preset 0, one block) whose
# dictionary size the test raises.
hostile = os.path.join(out, "hostile")
os.makedirs(hostile, exist_ok=True)
write(os.path.join(hostile, "zeros.bz2"), bz2.compress(bytes(40 << 20), 9))
write(os.path.join(hostile, "zeros-4m.bz2"), bz2.compress(bytes(4 << 20), 9))
write(os.path.join(hostile, "text.xz"), lzma.compress(english(20000, 21), format=lzma.FORMAT_XZ,
                                                     preset=0))
write(os.path.join(hostile, "text-for-xz.txt"), english(20000, 21))
# Comments: the archive's and each entry's.
with zipfile.ZipFile(os.path.join(out, "cpython-comments.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for file in ["text.txt", "random.bin", "empty.txt"]:
        z.write(os.path.join(tree, file), file)
        z.getinfo(file).comment = ("the comment of " + file).encode()
    z.comment = b"the archive's own comment"
manifest("cpython-comments.zip", from_tree())

# CPython's LZMA (method 14, with the end-of-stream marker) of 7-Zip's LZMA tree.
if os.path.isdir(os.path.join(out, "lzmatree")):
    with zipfile.ZipFile(os.path.join(out, "cpython-lzma-files.zip"), "w", zipfile.ZIP_LZMA) as z:
        for name in sorted(os.listdir(os.path.join(out, "lzmatree"))):
            z.write(os.path.join(out, "lzmatree", name), name)
    manifest("cpython-lzma-files.zip", lambda i, info, z: "file:lzmatree/" + info.filename)
    with zipfile.ZipFile(os.path.join(out, "cpython-lzma-zeros.zip"), "w", zipfile.ZIP_LZMA) as z:
        z.write(os.path.join(out, "lzmazeros", "zeros.bin"), "zeros.bin")

# ZIP64 by entry count: more than 65,535 entries, each its own few bytes.
kMany = 70000
with zipfile.ZipFile(os.path.join(out, "cpython-many.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(kMany):
        z.writestr(zipfile.ZipInfo(f"many/{i:05d}.txt", (2020, 2, 29, 10, 20, 30)),
                   f"entry {i}\n".encode())
manifest("cpython-many.zip", lambda i, info, z: "hex:" + z.read(info).hex())

# ZIP64 by size: an entry past 4 GiB, zeros then a tail, deflated.
if os.environ.get("PLUGIN_LONG_TESTS") == "1":
    kBig = (1 << 32) + (1 << 20)
    tail = b"the end, past 4 GiB\n"
    with zipfile.ZipFile(os.path.join(out, "cpython-big.zip"), "w", zipfile.ZIP_DEFLATED,
                         compresslevel=1) as z:
        z.writestr("small.txt", b"before the big one\n")
        info = zipfile.ZipInfo("big.bin", (2022, 3, 4, 5, 6, 8))
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as f:
            chunk = bytes(1 << 24)
            for _ in range(kBig // len(chunk)):
                f.write(chunk)
            f.write(bytes(kBig % len(chunk)))
            f.write(tail)
        z.writestr("after.txt", b"after the big one\n")

    def big(i, info, z):
        if info.file_size > 1 << 32:
            return f"zeros:{kBig}:{tail.hex()}"
        return "hex:" + z.read(info).hex()
    manifest("cpython-big.zip", big)
else:
    print("zip peers: the entry past 4 GiB is made only with PLUGIN_LONG_TESTS=1")

with open(os.path.join(out, "archives.txt"), "w") as f:
    f.write("\n".join(made) + "\n")
print("zip peers: made " + " ".join(made))
