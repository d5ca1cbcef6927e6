"""CPython's zlib on the benchmark inputs: zlib.decompress (into a buffer of the
known size), zlib.crc32 and zlib.adler32, the peer of the plug-in's
DecompressZLibQRT, CRC32StringQRT and Adler32StringQRT. On the benchmark's zip
archive ("zip archive.zip"), CPython's zipfile reading every entry
(ZipFile.read, from opening the archive on), the peer of ZipArchiveQRT's
ReadEntry; and Info-ZIP unzip extracting it into a folder (the process's whole
run), the peer of its ExtractAll, when unzip is installed.

Usage: python_peer.py <inputs folder> <repetitions>
The folder holds <input>.raw and <input>.z pairs (presspack_bench
--write-inputs). Prints JSON: {"python": version, "zlib": version, "results":
[{"case", "input", "mbps"}]}, each the median of the repetitions.
"""
import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib


def rate(work, nbytes, repetitions):
    """Median MB/s (10^6 bytes a second) of `work`, each repetition timed over
    enough calls to take about 0.1 s."""
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            work()
        elapsed = time.perf_counter() - start
        if elapsed >= 0.1:
            break
        calls *= 2
    rates = []
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(calls):
            work()
        rates.append(nbytes * calls / (time.perf_counter() - start) / 1e6)
    return statistics.median(rates)


def main():
    folder, repetitions = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    results = []
    for raw_path in sorted(folder.glob("*.raw")):
        name = raw_path.stem
        raw = raw_path.read_bytes()
        packed = raw_path.with_suffix(".z").read_bytes()
        if zlib.decompress(packed, bufsize=len(raw)) != raw:
            sys.exit(f"CPython's zlib does not decode {name} as the benchmark does")
        cases = {
            "DecompressZLibQRT": lambda: zlib.decompress(packed, bufsize=len(raw)),
            "CRC32StringQRT": lambda: zlib.crc32(raw),
            "Adler32StringQRT": lambda: zlib.adler32(raw),
        }
        for case, work in cases.items():
            results.append({"case": case, "input": name,
                            "mbps": rate(work, len(raw), repetitions)})
    archive = folder / "zip archive.zip"
    if archive.exists():
        with zipfile.ZipFile(archive) as z:
            total = sum(i.file_size for i in z.infolist())

        def read_every_entry():
            with zipfile.ZipFile(archive) as z:
                for name in z.namelist():
                    z.read(name)
        results.append({"case": "ZipArchiveQRT ReadEntry", "input": "zip archive",
                        "mbps": rate(read_every_entry, total, repetitions)})
        unzip = shutil.which("unzip")
        if unzip:
            out = tempfile.mkdtemp(prefix="bench-unzip-")
            command = [unzip, "-o", "-qq", str(archive), "-d", out]
            results.append({"case": "ZipArchiveQRT ExtractAll", "input": "zip archive",
                            "peer": "Info-ZIP unzip",
                            "mbps": rate(lambda: subprocess.run(command, check=True), total,
                                         repetitions)})
            shutil.rmtree(out, ignore_errors=True)
    json.dump({"python": sys.version.split()[0], "zlib": zlib.ZLIB_RUNTIME_VERSION,
               "results": results}, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
