"""One table from the benchmark runs: for each target, case and input, the
plug-in's and zlib's median MB/s (10^6 bytes a second) and the median of the
ratios of the runs, each of which timed both in turn; then the
linux64 plug-in against CPython's zlib. Each case also gets a row "all large"
over the four large inputs together (their bytes over the sum of their times).
The last column is what the ratio is meant to reach, and whether it does: CRC-32
paths 3x and Adler-32 paths 5x zlib on the large inputs (no goal on the small
ones), DecompressZLibQRT and DecompressGZipQRT 1.5x zlib plus its work buffer
and host copy; on linux32 and win32 the streaming paths their own goals against
zlib as Debian ships it (STREAM_GOALS: by input kind, text and binary records;
level 1 on every large input); every other path at least 1/1.02 of zlib plus its
forced copies;
against CPython, ahead (1x).
The zip cases run on one archive of the four large inputs ("zip archive"):
ReadEntry of every entry is meant to read at 2x CPython's zipfile on linux64
and 1.5x on the 32-bit targets (against the same 64-bit CPython), ExtractAll at
least as fast as Info-ZIP unzip (the peer's ExtractAll rows), and AddString at
zlib's speed; ReadEntry of 7-Zip's Deflate64 archive of the same inputs at 0.7x
zlib inflating them as deflate, and of an archive of them as LZMA entries at 0.9x
liblzma decoding the same streams.

Usage: report.py --inputs <folder> <target>.json... [--peer python.json]
"""
import argparse
import json
import pathlib

SMALL = ["64 B", "1 KiB"]
ALL = "all large"
ARCHIVE = "zip archive"  # the zip cases' one input: not among the large inputs
CASES = ["CompressZLibQRT level 1", "CompressZLibQRT level 6", "CompressZLibQRT level 9",
         "DecompressZLibQRT", "CompressGZipQRT level 6", "DecompressGZipQRT",
         "CRC32StringQRT", "CRC32MemoryQRT", "Adler32StringQRT",
         "Adler32MemoryQRT", "ZLibCompressQRT level 1", "ZLibCompressQRT level 6",
         "ZLibCompressQRT level 9", "ZLibDecompressQRT", "GZipFileQRT Write level 1",
         "GZipFileQRT Write level 6", "GZipFileQRT Write level 9", "GZipFileQRT Read",
         "GZipFileQRT ReadByte", "ZipArchiveQRT ReadEntry", "ZipArchiveQRT ReadEntry Deflate64",
         "ZipArchiveQRT ReadEntry LZMA", "ZipArchiveQRT ExtractAll", "ZipArchiveQRT AddString level 6"]

# The kind of each large input, by the corpus file's name (or its generated stand-in's).
KINDS = {"alice29": "text", "kennedy": "binary", "ptt5": "sparse", "random": "random"}

# The streaming paths' goals on the 32-bit targets: {target: {case: {kind: ratio}}},
# the kind "*" for every large input and the "all large" row. Where none is given,
# a streaming path must not fall behind zlib (1/1.02).
LEVEL_1 = {"*": 1.15}
STREAM_GOALS = {
    "linux32": {"ZLibDecompressQRT": {"text": 1.10, "binary": 1.15},
                "GZipFileQRT Read": {"text": 1.15, "binary": 1.10},
                "GZipFileQRT ReadByte": {"text": 1.15},
                "ZLibCompressQRT level 1": LEVEL_1, "GZipFileQRT Write level 1": LEVEL_1},
    "win32": {"ZLibDecompressQRT": {"text": 1.05, "binary": 1.15},
              "GZipFileQRT Read": {"text": 1.15, "binary": 1.0},
              "GZipFileQRT ReadByte": {"text": 1.15},
              "ZLibCompressQRT level 1": LEVEL_1, "GZipFileQRT Write level 1": LEVEL_1},
}


def medians(path):
    """({(case, input, side): MB/s}, {(case, input): ratio}) from a Google
    Benchmark JSON file: the medians over the repetitions, the ratio the median of
    the repetitions' own ratios (each times both sides in turn)."""
    rates, ratios = {}, {}
    for b in json.loads(pathlib.Path(path).read_text())["benchmarks"]:
        if b.get("aggregate_name") != "median" or "ratio" not in b:
            continue
        parts = [p for p in b["run_name"].split("/")
                 if p != "real_time" and not p.startswith("iterations:")]
        case, name = parts
        rates[(case, name, "plugin")] = b["plugin_MBps"]
        rates[(case, name, "zlib")] = b["zlib_MBps"]
        ratios[(case, name)] = b["ratio"]
    return rates, ratios


def add_all_large(m, sizes):
    """The "all large" rows: total bytes over total time, each side."""
    large = [n for n in sizes if n not in SMALL]
    for case in CASES:
        for side in ("plugin", "zlib"):
            rates = [m.get((case, n, side)) for n in large]
            if large and all(rates):
                seconds = sum(sizes[n] / r for n, r in zip(large, rates))
                m[(case, ALL, side)] = sum(sizes[n] for n in large) / seconds


def kind(name):
    return KINDS.get(name.split("-generated")[0].split(".")[0])


def goal(target, case, name):
    """The ratio the case is meant to reach, or None where none is set: the
    checksums' goals hold on the large inputs, where the call itself costs
    nothing beside the work."""
    if case in ("DecompressZLibQRT", "DecompressGZipQRT"):
        return 1.5
    if case == "ZipArchiveQRT ExtractAll":
        return None  # its goal is Info-ZIP unzip's speed, in the peer's row
    if case == "ZipArchiveQRT ReadEntry Deflate64":
        return 0.7  # 7-Zip's Deflate64 against zlib inflating the same data as deflate
    if case == "ZipArchiveQRT ReadEntry LZMA":
        return 0.9  # against liblzma decoding the same LZMA streams
    if case.startswith(("CRC32", "Adler32")):
        if name in SMALL:
            return None
        return 3.0 if case.startswith("CRC32") else 5.0
    stream = STREAM_GOALS.get(target, {}).get(case, {})
    want = stream.get(kind(name)) or (stream.get("*") if name not in SMALL else None)
    return max(want or 0, 1 / 1.02)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--peer")
    parser.add_argument("runs", nargs="+")
    args = parser.parse_args()
    sizes = {p.stem: p.stat().st_size for p in sorted(pathlib.Path(args.inputs).glob("*.raw"))}
    order = [n for n in sizes if n not in SMALL] + [ALL] + SMALL + [ARCHIVE]

    header = ["target", "case", "input", "plug-in MB/s", "zlib MB/s", "ratio", "goal"]
    rows, misses = [], 0

    def add(target, case, name, plugin, other, want, ratio=None):
        nonlocal misses
        if ratio is None:
            ratio = plugin / other
        if want is None:
            verdict = "-"
        else:
            ok = ratio >= want
            misses += not ok
            verdict = f">= {want:.2f} {'ok' if ok else 'MISSED'}"
        rows.append([target, case, name, f"{plugin:.1f}", f"{other:.1f}", f"{ratio:.2f}",
                     verdict])

    linux64, by_target = {}, {}
    for path in args.runs:
        target = pathlib.Path(path).stem
        m, ratios = medians(path)
        add_all_large(m, sizes)
        by_target[target] = m
        if target == "linux64":
            linux64 = m
        for case in CASES:
            for name in order:
                if (case, name, "plugin") in m and (case, name, "zlib") in m:
                    add(target, case, name, m[(case, name, "plugin")], m[(case, name, "zlib")],
                        goal(target, case, name), ratios.get((case, name)))
    if args.peer:
        p = json.loads(pathlib.Path(args.peer).read_text())
        peer = {(r["case"], r["input"], "zlib"): r["mbps"] for r in p["results"]}
        add_all_large(peer, sizes)
        peers = {(r["case"], r["input"]): r.get("peer") for r in p["results"]}
        for case in CASES:
            for name in order:
                if (case, name, "zlib") in peer and (case, name, "plugin") in linux64:
                    who = peers.get((case, name)) or f"CPython {p['python']}"
                    want = 2.0 if case == "ZipArchiveQRT ReadEntry" else 1.0
                    add(f"linux64 / {who}", case, name, linux64[(case, name, "plugin")],
                        peer[(case, name, "zlib")], want)
        # The zip cases of the 32-bit targets against the same peers (which run as
        # 64-bit programs): reading at 1.5x CPython's zipfile, extracting ahead of unzip.
        for target, m in by_target.items():
            for case in ("ZipArchiveQRT ReadEntry", "ZipArchiveQRT ExtractAll"):
                key = (case, ARCHIVE)
                if target == "linux64" or (*key, "zlib") not in peer or (*key, "plugin") not in m:
                    continue
                who = peers.get(key) or f"CPython {p['python']}"
                want = 1.5 if case == "ZipArchiveQRT ReadEntry" else 1.0
                add(f"{target} / {who}", case, ARCHIVE, m[(*key, "plugin")],
                    peer[(*key, "zlib")], want)

    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    fmt = lambda r: "  ".join(c.ljust(w) if i < 3 else c.rjust(w)
                              for i, (c, w) in enumerate(zip(r, widths)))
    print(fmt(header))
    print(fmt(["-" * w for w in widths]))
    for r in rows:
        print(fmt(r))
    print(f"\n{len(rows)} ratios, {misses} below their goal. In the CPython rows the zlib "
          "column is CPython's zlib module (zipfile for ReadEntry); in the unzip row, Info-ZIP "
          "unzip.")


if __name__ == "__main__":
    main()
