"""The benchmark's peers in one long-lived process: CPython's zlib and zipfile,
and through it Info-ZIP zip and unzip. presspack_bench starts it and feeds it
case by case, so that its turns come between the plug-in's (within the same
repetition of a case) and CPython's start-up is timed for neither side.

Usage: python_peer.py <folder>
Makes <folder>/requests and <folder>/answers, two FIFOs (the Windows builds run
under Wine, which can open a FIFO by its path but gives a Unix program it starts
no pipe), then the file <folder>/ready (Wine does not see a FIFO it has not
opened), and reads one JSON request a line from the first:
  {"do": "case", "kind": ..., ...}  sets up a case: {"id": n}, or {"error": why}
  {"do": "run", "id": n, "calls": k}  runs it k times: {"seconds": s, "bytes": b}
answering on the second. "seconds" counts the work alone: a fresh folder or
file is made before each call, untimed. Info-ZIP's tools are processes: each
call is paired with the same command on an archive or folder of one empty file
(its empty start), and "seconds" is the first's time less the second's, so that
neither side pays a process start. "bytes" is the size of the archive a writing
case made. The first answer, before any request, names the versions:
{"python", "zlib", "zip", "unzip"}.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time
import zipfile
import zlib


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def tree_entries(parent, top):
    """The folders and files under parent/top in sorted order, as (path, name)."""
    entries = []
    for folder, folders, files in os.walk(os.path.join(parent, top)):
        folders.sort()
        rel = os.path.relpath(folder, parent)
        entries.append((folder, rel.replace(os.sep, "/") + "/"))
        for name in sorted(files):
            entries.append((os.path.join(folder, name), rel.replace(os.sep, "/") + "/" + name))
    return entries


class Case:
    def __init__(self, work, prepare=None, empty=None, output=None):
        self.work, self.prepare, self.empty, self.output = work, prepare, empty, output

    def run(self, calls):
        seconds = 0.0
        for _ in range(calls):
            if self.prepare:
                self.prepare()
            start = time.perf_counter()
            self.work()
            seconds += time.perf_counter() - start
            if self.empty:
                empty_prepare, empty_work = self.empty
                empty_prepare()
                start = time.perf_counter()
                empty_work()
                seconds -= time.perf_counter() - start
        size = os.path.getsize(self.output) if self.output else 0
        return {"seconds": max(seconds, 1e-9), "bytes": size}


def tool(name):
    path = shutil.which(name)
    if path is None:
        raise RuntimeError(f"Info-ZIP {name} is not installed")
    return path


def run_quiet(command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def make_case(r):
    kind = r["kind"]
    if kind in ("decompress", "crc32", "adler32"):
        raw = pathlib.Path(r["raw"]).read_bytes()
        if kind == "crc32":
            return Case(lambda: zlib.crc32(raw))
        if kind == "adler32":
            return Case(lambda: zlib.adler32(raw))
        packed = pathlib.Path(r["packed"]).read_bytes()
        if zlib.decompress(packed, bufsize=len(raw)) != raw:
            raise RuntimeError("CPython's zlib does not decode it as the benchmark does")
        return Case(lambda: zlib.decompress(packed, bufsize=len(raw)))
    if kind == "zipfile-read":
        archive = r["archive"]

        def read_every_entry():
            with zipfile.ZipFile(archive) as z:
                for name in z.namelist():
                    z.read(name)
        return Case(read_every_entry)
    if kind == "zipfile-extract":
        archive, folder, fresh = r["archive"], r["folder"], r["fresh"]

        def extract():
            with zipfile.ZipFile(archive) as z:
                z.extractall(folder)
        return Case(extract, prepare=(lambda: remove(folder)) if fresh else None)
    if kind == "unzip":
        unzip, archive, folder, fresh = tool("unzip"), r["archive"], r["folder"], r["fresh"]
        empty_archive, empty_folder = r["empty_archive"], folder + ".empty"
        return Case(lambda: run_quiet([unzip, "-o", "-q", archive, "-d", folder]),
                    prepare=(lambda: remove(folder)) if fresh else None,
                    empty=(lambda: remove(empty_folder),
                           lambda: run_quiet([unzip, "-o", "-q", empty_archive, "-d",
                                              empty_folder])))
    if kind == "zipfile-write":
        # Folders and files from parent/top, or named files' bytes as strings.
        out = r["out"]
        if "top" in r:
            entries = tree_entries(r["parent"], r["top"])

            def write():
                with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
                    for path, name in entries:
                        z.write(path, name)
        else:
            strings = [(pathlib.Path(p).stem, pathlib.Path(p).read_bytes()) for p in r["files"]]

            def write():
                with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
                    for name, data in strings:
                        z.writestr(name, data)
        return Case(write, prepare=lambda: remove(out), output=out)
    if kind == "zip":
        # zip -6 -r of parent/top, or zip -6 -j of named files; the empty start
        # zips a folder of one empty file.
        zip_, out, empty_parent = tool("zip"), r["out"], r["empty_parent"]
        empty_out = out + ".empty.zip"
        if "top" in r:
            command, cwd = [zip_, "-6", "-r", "-q", out, r["top"]], r["parent"]
        else:
            command, cwd = [zip_, "-6", "-j", "-q", out] + r["files"], None
        return Case(lambda: run_quiet(command, cwd=cwd), prepare=lambda: remove(out),
                    empty=(lambda: remove(empty_out),
                           lambda: run_quiet([zip_, "-6", "-r", "-q", empty_out, "empty"],
                                             cwd=empty_parent)),
                    output=out)
    raise RuntimeError(f"no case of the kind {kind}")


def version_of(name, line):
    path = shutil.which(name)
    if path is None:
        return None
    out = subprocess.run([path, "-v"], capture_output=True, text=True).stdout.splitlines()
    return out[line].strip() if len(out) > line else name


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    requests_path, answers_path = folder / "requests", folder / "answers"
    ready = folder / "ready"
    os.mkfifo(requests_path)
    os.mkfifo(answers_path)
    ready.touch()
    cases = []
    try:
        with open(requests_path, "rb") as requests, open(answers_path, "wb") as answers:
            def answer(obj):
                answers.write((json.dumps(obj) + "\n").encode())
                answers.flush()
            answer({"python": sys.version.split()[0], "zlib": zlib.ZLIB_RUNTIME_VERSION,
                    "zip": version_of("zip", 1), "unzip": version_of("unzip", 0)})
            for line in requests:
                request = json.loads(line)
                try:
                    if request["do"] == "case":
                        cases.append(make_case(request))
                        answer({"id": len(cases) - 1})
                    else:
                        answer(cases[request["id"]].run(request["calls"]))
                except Exception as e:  # the bench reports it and leaves the case out
                    answer({"error": f"{type(e).__name__}: {e}"})
    finally:
        for path in (requests_path, answers_path, ready):
            remove(path)


if __name__ == "__main__":
    main()
