"""One table from the benchmark runs: for each target, case and input, the
plug-in's and zlib's median MB/s (10^6 bytes a second) and the median of the
ratios of the runs, each of which timed both in turn; then, from the same runs,
the plug-in against each peer that took turns with it (CPython's zlib and
zipfile, Info-ZIP zip and unzip: the "zlib" column is then the peer's). Each
case also gets a row "all large" over the four large inputs together (their
bytes over the sum of their times). The last column is what the ratio is meant
to reach, and whether it does: CRC-32 paths 3x and Adler-32 paths 5x zlib on
the large inputs (no goal on the small ones), DecompressZLibQRT and
DecompressGZipQRT 1.5x zlib plus its work buffer and host copy; on linux32 and
win32 the streaming paths their own goals against zlib as Debian ships it
(STREAM_GOALS: by input kind, text and binary records; level 1 on every large
input); the short records (137 bytes, each its own stream) compressed at 0.95x
zlib reusing its stream on linux64, the rest of their figures stated beside;
every other path at
least 1/1.02 of zlib plus its forced copies; against CPython's zlib, ahead (1x).
The zip cases run on one archive of the four large inputs ("zip archive"):
ReadEntry of every entry is meant to read at 2x CPython's zipfile on linux64
and 1.5x on the 32-bit targets (against the same 64-bit CPython), ExtractAll at
least as fast as Info-ZIP unzip, and AddString at zlib's speed; ReadEntry of
7-Zip's Deflate64 archive of the same inputs at 0.7x zlib inflating them as
deflate, and of an archive of them as LZMA entries at 0.9x liblzma decoding the
same streams; ReadEntry, a new object for each pass, at 0.95x libdeflate
decoding each entry with the file read and the host's copy, on every target.
The folder of many small files ("many files") is written and extracted against
Info-ZIP and CPython, with the goals of the rows at all threads and at one
(PEER_GOALS) on linux64 once the class has a Threads property; then the
archives' sizes.
Against the tools, on the Linux targets (the "zlib" column is the tool's, counted
with its start): 7-Zip's AES-256 archive of the large inputs four times over read
at 0.7x `7z t` on linux64, bzip2 and XZ entries of those inputs at 0.9x `bzip2 -d`
and `xz -d` of the same streams on linux64; the 32-bit targets' figures against the
same 64-bit tools are shown without a goal.

Usage: report.py <target>.json... (a target's second run, of the rows with
threads, as <target>-threads.json)
"""
import argparse
import json
import pathlib

SMALL = ["64 B", "1 KiB"]
ALL = "all large"
ARCHIVE = "zip archive"  # the zip cases' one input: not among the large inputs
ARCHIVE4 = "zip archive x4"  # the large inputs four times over, for the cases against tools
TOOL_GOALS = {"ZipArchiveQRT ReadEntry AES-256 against 7z t": 0.7,
              "ZipArchiveQRT ReadEntry bzip2 against bzip2 -d": 0.9,
              "ZipArchiveQRT ReadEntry XZ against xz -d": 0.9}
CASES = ["CompressZLibQRT level 1", "CompressZLibQRT level 6", "CompressZLibQRT level 9",
         "DecompressZLibQRT", "CompressGZipQRT level 6", "DecompressGZipQRT",
         "CRC32StringQRT", "CRC32MemoryQRT", "Adler32StringQRT",
         "Adler32MemoryQRT", "ZLibCompressQRT level 1", "ZLibCompressQRT level 6",
         "ZLibCompressQRT level 9", "ZLibDecompressQRT",
         "ZLibCompressQRT raw level 6", "ZLibCompressQRT gzip level 6",
         "ZLibDecompressQRT raw", "ZLibDecompressQRT gzip", "ZLibDecompressQRT auto",
         "ZLibCompressQRT a stream each, 32 KiB dictionary",
         "ZLibDecompressQRT a stream each, 32 KiB dictionary",
         "ZLibCompressQRT a stream each", "ZLibDecompressQRT a stream each",
         "GZipFileQRT Write level 1", "GZipFileQRT Write level 6", "GZipFileQRT Write level 9",
         "GZipFileQRT Read", "GZipFileQRT ReadByte", "ZipArchiveQRT ReadEntry",
         "ZipArchiveQRT ReadEntry Deflate64", "ZipArchiveQRT ReadEntry LZMA",
         "ZipArchiveQRT ReadEntry against libdeflate",
         "ZipArchiveQRT ExtractAll",
         "ZipArchiveQRT AddString level 6"] + list(TOOL_GOALS)
# The many-files rows, with or without a thread count after the name.
TREE_CASES = ["ZipArchiveQRT AddFile tree + Close", "ZipArchiveQRT ExtractAll tree"]
RECORDS = "a stream each"
PEER_NAMES = {"cpython": "CPython", "infozip": "Info-ZIP"}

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

# The many-files rows' goals on linux64 against each peer: {(case, threads): {peer: ratio}}.
PEER_GOALS = {
    ("ZipArchiveQRT AddFile tree + Close", "all"): {"infozip": 12.0, "cpython": 12.0},
    ("ZipArchiveQRT AddFile tree + Close", "1"): {"infozip": 2.5},
    ("ZipArchiveQRT ExtractAll tree", "all"): {"infozip": 6.0, "cpython": 6.0},
}


def load(path):
    """({(case, input): {counter: median}}, context) from a Google Benchmark JSON
    file: the medians over the repetitions; a ratio is the median of the
    repetitions' own ratios (each timed both sides in turn)."""
    data = json.loads(pathlib.Path(path).read_text())
    rows = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median" or "plugin_MBps" not in b:
            continue
        parts = [p for p in b["run_name"].split("/")
                 if p != "real_time" and not p.startswith("iterations:")]
        case, name = parts
        rows[(case, name)] = {k: v for k, v in b.items() if isinstance(v, (int, float))}
    return rows, data.get("context", {})


def add_all_large(rows, sizes):
    """The "all large" rows: total bytes over total time, for each side's MB/s."""
    large = [n for n in sizes if n not in SMALL]
    for case in CASES:
        got = [rows.get((case, n)) for n in large]
        if not large or not all(got):
            continue
        total = {}
        for key in got[0]:
            if key.endswith("_MBps") and all(key in g for g in got):
                seconds = sum(sizes[n] / g[key] for n, g in zip(large, got))
                total[key] = sum(sizes[n] for n in large) / seconds
        rows[(case, ALL)] = total


def kind(name):
    return KINDS.get(name.split("-generated")[0].split(".")[0])


def split_threads(case):
    """("ZipArchiveQRT ExtractAll tree", "4") from "..., threads 4"; None without."""
    base, _, threads = case.partition(", threads ")
    return base, threads or None


def goal(target, case, name):
    """The ratio against zlib the case is meant to reach, or None where none is
    set: the checksums' goals hold on the large inputs, where the call itself
    costs nothing beside the work."""
    if case in ("DecompressZLibQRT", "DecompressGZipQRT"):
        # Measured (2027-01, linux32): libdeflate 1.14 called bare decodes random.txt
        # at 1.39x zlib's uncompress and 1 KiB at 1.32x, so those rows stay below 1.5
        # whatever the plug-in does; 1.2's plug-in (6db6752) gives the same ratios
        # under today's benchmark (random.txt 1.36-1.39, 1 KiB 1.21-1.24).
        return 1.5
    if case == "ZipArchiveQRT ExtractAll":
        return None  # its goal is Info-ZIP unzip's speed, in the peer's row
    if case == "ZipArchiveQRT ReadEntry Deflate64":
        return 0.7  # 7-Zip's Deflate64 against zlib inflating the same data as deflate
    if RECORDS in case:
        # The goal is the compressor's; the decompressor's rows, whose record costs
        # less than half a microsecond, show what the host calls around it cost.
        return 0.95 if target == "linux64" and case.startswith("ZLibCompressQRT") else None
    if case in TOOL_GOALS:
        return TOOL_GOALS[case] if target == "linux64" else None
    if case == "ZipArchiveQRT ReadEntry against libdeflate":
        return 0.95  # libdeflate with the file read and the host's copy, buffers kept
    if case == "ZipArchiveQRT ReadEntry LZMA":
        return 0.9  # against liblzma decoding the same LZMA streams
    if case.startswith(("CRC32", "Adler32")):
        if name in SMALL:
            return None
        # Measured (2027-01, linux32 and linux64): the plug-in's CRC-32 is libdeflate
        # 1.14's, which called bare runs at 17.8-18.0 GB/s from 4 KiB to 64 MiB (a
        # plain read of the same buffers 45-113 GB/s: no memory bound) against
        # zlib's 7.3-7.7, so 2.35-2.55x here; 3x wants a wider CRC code (VPCLMULQDQ).
        return 3.0 if case.startswith("CRC32") else 5.0
    stream = STREAM_GOALS.get(target, {}).get(case, {})
    want = stream.get(kind(name)) or (stream.get("*") if name not in SMALL else None)
    return max(want or 0, 1 / 1.02)


def peer_goal(target, case, peer):
    base, threads = split_threads(case)
    if base in TREE_CASES:
        return PEER_GOALS.get((base, threads), {}).get(peer) if target == "linux64" else None
    if case == "ZipArchiveQRT ReadEntry" and peer == "cpython":
        return 2.0 if target == "linux64" else 1.5
    if case == "ZipArchiveQRT ExtractAll" and peer == "infozip":
        return 1.0
    if case.startswith("ZipArchiveQRT"):
        return None
    return 1.0 if target == "linux64" else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", nargs="+")
    args = parser.parse_args()

    # Each target's rows, its second run (the rows with threads) merged in.
    targets, contexts = {}, {}
    for path in args.runs:
        target = pathlib.Path(path).stem.removesuffix("-threads")
        rows, context = load(path)
        targets.setdefault(target, {}).update(rows)
        contexts.setdefault(target, context)
    context = next(iter(contexts.values()))
    sizes = {k.removeprefix("input "): int(v) for k, v in context.items()
             if k.startswith("input ")}
    large = [n for n in sizes if n not in SMALL]
    order = large + [ALL] + SMALL

    header = ["target", "case", "input", "plug-in MB/s", "other MB/s", "ratio", "goal"]
    rows, misses = [], 0

    def add(target, case, name, plugin, other, ratio, want):
        nonlocal misses
        if want is None:
            verdict = "-"
        else:
            ok = ratio >= want
            misses += not ok
            verdict = f">= {want:.2f} {'ok' if ok else 'MISSED'}"
        rows.append([target, case, name, f"{plugin:.1f}", f"{other:.1f}", f"{ratio:.2f}",
                     verdict])

    def cases_of(m):
        """Every case of a target in the table's order, the many-files rows by thread count."""
        listed = [c for c in CASES if any(k[0] == c for k in m)]
        def threads_order(c):
            base, threads = split_threads(c)
            count = 0 if threads is None else 10**6 if threads == "all" else int(threads)
            return TREE_CASES.index(base), count
        tree = sorted({k[0] for k in m if split_threads(k[0])[0] in TREE_CASES},
                      key=threads_order)
        return listed + tree

    def inputs_of(m, case):
        names = [n for n in order if (case, n) in m]
        return names + sorted({k[1] for k in m if k[0] == case and k[1] not in names})

    for target, m in targets.items():
        add_all_large(m, sizes)
        for case in cases_of(m):
            for name in inputs_of(m, case):
                r = m[(case, name)]
                if "zlib_MBps" in r:
                    ratio = r.get("ratio", r["plugin_MBps"] / r["zlib_MBps"])
                    add(target, case, name, r["plugin_MBps"], r["zlib_MBps"], ratio,
                        goal(target, case, name))
    # The peers, which every target's run timed in turn with its plug-in; on the
    # 32-bit targets the zip rows only (the same 64-bit peers).
    for target, m in targets.items():
        ctx = contexts[target]
        for case in cases_of(m):
            if target != "linux64" and not case.startswith("ZipArchiveQRT"):
                continue
            for name in inputs_of(m, case):
                r = m[(case, name)]
                for peer in PEER_NAMES:
                    if f"{peer}_MBps" not in r:
                        continue
                    who = (f"CPython {ctx.get('peer python', '')}" if peer == "cpython" else
                           "Info-ZIP unzip" if "ExtractAll" in case else "Info-ZIP zip")
                    ratio = r.get(f"{peer}_ratio", r["plugin_MBps"] / r[f"{peer}_MBps"])
                    add(f"{target} / {who}", case, name, r["plugin_MBps"], r[f"{peer}_MBps"],
                        ratio, peer_goal(target, case, peer))

    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    fmt = lambda r: "  ".join(c.ljust(w) if i < 3 else c.rjust(w)
                              for i, (c, w) in enumerate(zip(r, widths)))
    print(fmt(header))
    print(fmt(["-" * w for w in widths]))
    for r in rows:
        print(fmt(r))

    # What the writing cases wrote: no larger than zip -6's at the default level.
    sized = []
    for target, m in targets.items():
        for (case, name), r in m.items():
            if "plugin_bytes" in r and "infozip_bytes" in r:
                sized.append((target, case, name, r["plugin_bytes"], r["infozip_bytes"],
                              r.get("cpython_bytes")))
    if sized:
        print("\nArchive sizes (bytes): plug-in, Info-ZIP zip -6, CPython zipfile level 6")
        for target, case, name, plugin, infozip, cpython in sorted(sized):
            verdict = "-"
            if split_threads(case)[0] in TREE_CASES:
                ok = plugin <= infozip
                misses += not ok
                verdict = f"{'ok' if ok else 'MISSED'} (no larger than zip's)"
            print(f"  {target:8} {case} / {name}: {plugin:.0f}, {infozip:.0f}, "
                  f"{cpython or 0:.0f}  {verdict}")
    print(f"\n{len(rows)} ratios, {misses} below their goal. In the rows of a peer the other "
          "column is that peer: CPython's zlib module (zipfile for the zip cases), or Info-ZIP "
          "zip and unzip with a process's empty start taken off; in the rows \"against\" a tool, that "
          "tool.")


if __name__ == "__main__":
    main()
