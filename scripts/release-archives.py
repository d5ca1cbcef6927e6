#!/usr/bin/env python3
"""Packs each target's dist folder into one zip archive and lists the archives'
SHA-256 in SHA256SUMS beside them.

Usage: release-archives.py <dist folder> <version> <output folder> <target>...

<dist folder>/<target>/ holds what ships for a target; its files and folders
(the reference's docs/) go into
<output folder>/presspack-clickwave-<version>-<target>.zip, inside a folder of
the archive's name. Older presspack-clickwave-*.zip in the output folder are
removed, so that SHA256SUMS and the folder agree.

The archive depends on the files' names and bytes alone: members in name
order, every time taken from SOURCE_DATE_EPOCH (the commit's time; the
scripts set it), fixed permissions and no extra fields, so two builds of one
commit give the same archive.
"""
import hashlib
import os
import sys
import time
import zipfile

PREFIX = "presspack-clickwave"


def entry(name, epoch, mode):
    # A zip time has two-second steps and starts in 1980.
    stamp = time.gmtime(max(epoch, 315532800))
    info = zipfile.ZipInfo(name, date_time=stamp[:6])
    info.create_system = 3  # Unix, so that the permissions below are read
    info.external_attr = mode << 16
    return info


def contents(source, prefix=""):
    """The files and folders under source, as relative names with "/", each folder
    before what it holds, in name order."""
    names = []
    for name in sorted(os.listdir(source)):
        path = os.path.join(source, name)
        if os.path.isdir(path):
            names.append(prefix + name + "/")
            names.extend(contents(path, prefix + name + "/"))
        elif os.path.isfile(path):
            names.append(prefix + name)
    return names


def folder_entry(name, epoch):
    directory = entry(name, epoch, 0o040755)
    directory.external_attr |= 0x10  # MS-DOS directory flag
    return directory


def write_archive(path, folder, source, epoch):
    names = contents(source)
    if not any(not n.endswith("/") for n in names):
        sys.exit(f"release-archives: {source} holds no files")
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        archive.writestr(folder_entry(folder + "/", epoch), b"")
        for name in names:
            if name.endswith("/"):
                archive.writestr(folder_entry(f"{folder}/{name}", epoch), b"")
                continue
            with open(os.path.join(source, name), "rb") as f:
                data = f.read()
            archive.writestr(entry(f"{folder}/{name}", epoch, 0o100644), data,
                             compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(partial, path)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__.split("\n\n")[1])
    dist, version, out, targets = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0") or 0)
    if epoch <= 0:
        sys.exit("release-archives: SOURCE_DATE_EPOCH is not set")
    os.makedirs(out, exist_ok=True)
    for old in os.listdir(out):
        if old.startswith(PREFIX + "-") and old.endswith(".zip"):
            os.remove(os.path.join(out, old))
    sums = []
    for target in targets:
        folder = f"{PREFIX}-{version}-{target}"
        path = os.path.join(out, folder + ".zip")
        write_archive(path, folder, os.path.join(dist, target), epoch)
        with open(path, "rb") as f:
            sums.append((os.path.basename(path), hashlib.sha256(f.read()).hexdigest()))
    # The format of sha256sum, so that "sha256sum -c SHA256SUMS" checks them.
    with open(os.path.join(out, "SHA256SUMS"), "w", newline="\n") as f:
        for name, digest in sorted(sums):
            f.write(f"{digest}  {name}\n")


if __name__ == "__main__":
    main()
