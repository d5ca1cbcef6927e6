#!/usr/bin/python3
"""Zip entries' times as the tools nobody here wrote read, write and extract them.

  zip_times_peers.py make <folder>    before zip_times_test
  zip_times_peers.py check <folder>   after it

Run by CTest on every target with one time zone (TZ=Europe/Berlin, summer time
from the last Sunday of March to the last of October) for all three steps, since a
zip time is a local wall-clock time: the Windows targets' tests, under Wine, cannot
run the tools, so what they give is written down first and what the class wrote
is checked last.

make writes into <folder>:
- dates.zip, made by CPython's zipfile with the date_time of each entry in its
  tables, and dates.listing: one line per entry, tab-separated: the name, the time
  as CPython, `unzip -Z -T` and `7z l -slt` read it ("Y M D h m s", each checked
  here to be CPython's, but for the fields that are no date), that time with its
  fields counted on as mktime counts them (month 0 is December before), and the
  modification time (UTC seconds) of the file or folder bsdtar extracts. bsdtar is the reference for extracted times: unzip reads
  a time in the spring gap an hour earlier than mktime does, and counts 2100 as a
  leap year (its files dated 2100-03-01 to 2107 come out a day late); 7-Zip gives
  a summer date past 2038 winter time.
- dated/, files with modification times a zip entry must carry or clamp, and
  dated.listing: one line per file, its name, its time (UTC seconds), and the
  entry time that CPython's ZipInfo.from_file(strict_timestamps=False) gives it
  and that Info-ZIP zip stores, as "Y M D h m s" (the second even, as stored);
  archive-2040.zip, Info-ZIP's archive of them, itself dated 2040.
check reads every <archive>.zip in <folder>/written with its <archive>.zip.times
(written by zip_times_test: one line per entry, its name in hex and its time as
"Y M D h m s") and fails unless CPython, `unzip -Z -T` and `7z l -slt` each read
those times.
"""
import calendar
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

if os.environ.get("TZ") != "Europe/Berlin":
    sys.exit("zip_times_peers.py: runs with TZ=Europe/Berlin, as zip_times_test does")
mode, out = sys.argv[1], os.path.abspath(sys.argv[2])
failures = []

# The dated entries: every kind of time that a conversion through time_t and the
# zone can move.
DATES = [
    ("winter.txt", (2010, 1, 1, 12, 0, 0)),
    ("summer.txt", (2021, 7, 1, 12, 0, 0)),
    ("past-2038.txt", (2038, 1, 19, 3, 14, 8)),
    ("summer-2040.txt", (2040, 7, 1, 12, 0, 0)),
    ("leap-2104.txt", (2104, 2, 29, 6, 30, 0)),
    ("last.txt", (2107, 12, 31, 23, 59, 58)),
    ("first.txt", (1980, 1, 1, 0, 0, 0)),
    ("spring-gap.txt", (2021, 3, 28, 2, 30, 0)),
    ("autumn-twice.txt", (2021, 10, 31, 2, 30, 0)),
    ("folder/", (2040, 3, 1, 10, 0, 0)),
    ("folder/inner.txt", (2015, 5, 5, 5, 5, 4)),
    ("folder/sub/", (2099, 12, 31, 23, 0, 0)),
    ("folder/sub/big.bin", (2030, 6, 15, 8, 45, 30)),  # past 16 MiB: extracted in pieces
]
# Fields that are no date, which CPython writes as given: Go's zero date (date 0,
# time 0) and every bit set. The tools' listings differ on them (unzip shows the
# fields, 7-Zip nothing); extracted, they count on as mktime counts them.
NO_DATES = [
    ("go-zero.txt", (1980, 0, 0, 0, 0, 0)),
    ("all-bits.txt", (2107, 15, 31, 31, 63, 62)),
]
kBig = 17 << 20

# The dated files: their times in UTC.
FILES = [
    ("odd-second-2040", (2040, 3, 1, 10, 0, 1)),  # 11:00:01 here: the second rounds down
    ("past-2038", (2038, 1, 19, 3, 14, 8)),
    ("summer-2040", (2040, 7, 1, 10, 0, 0)),  # 12:00 summer time
    ("last-second", (2107, 12, 31, 22, 59, 58)),  # 23:59:58 here
    ("past-2107", (2110, 6, 1, 0, 0, 0)),  # clamped
    ("before-1980", (1979, 12, 31, 22, 59, 59)),  # 23:59:59 here: clamped
    ("first-second", (1979, 12, 31, 23, 0, 0)),  # 1980-01-01 00:00:00 here
    ("in-1970", (1970, 1, 2, 0, 0, 0)),  # clamped
]


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT).stdout.decode()


def unzip_times(path):
    """`unzip -Z -T`: each entry's time, by name."""
    times = {}
    for line in run(["unzip", "-Z", "-T", path]).splitlines():
        fields = line.split(None, 7)
        if len(fields) == 8 and len(fields[6]) == 15 and fields[6][8] == ".":
            t = fields[6]
            times[fields[7]] = (int(t[0:4]), int(t[4:6]), int(t[6:8]), int(t[9:11]),
                                int(t[11:13]), int(t[13:15]))
    return times


def seven_zip_times(path):
    """`7z l -slt`: each entry's Modified, by name (a folder's without its '/')."""
    times, name = {}, None
    for line in run(["7z", "l", "-slt", path]).splitlines():
        if line.startswith("Path = "):
            name = line[7:]
        elif line.startswith("Modified = ") and name is not None and len(line) >= 30:
            d, t = line[11:30].split(" ")
            times[name] = tuple(int(v) for v in d.split("-") + t.split(":"))
    return times


def line(*fields):
    return "\t".join(str(f) for f in fields) + "\n"


def show(t):
    return " ".join(str(v) for v in t)


def expect_peers_read(path, names_times):
    unzip, seven = unzip_times(path), seven_zip_times(path)
    with zipfile.ZipFile(path) as z:
        cpython = {i.filename: i.date_time for i in z.infolist()}
    for name, want in names_times:
        for tool, got in [("CPython", cpython.get(name)), ("unzip -Z -T", unzip.get(name)),
                          ("7z l -slt", seven.get(name.rstrip("/")))]:
            if got != want:
                failures.append(f"{os.path.basename(path)}: {name}: {tool} reads {got}, "
                                f"not {want}")


def counted_on(t):
    """The wall clock of fields that may run over, as mktime counts them."""
    zone = os.environ["TZ"]
    os.environ["TZ"] = "UTC"
    time.tzset()
    try:
        return time.gmtime(time.mktime(t + (0, 0, 0)))[:6]
    finally:
        os.environ["TZ"] = zone
        time.tzset()


def make():
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "written"))
    archive = os.path.join(out, "dates.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name, date_time in DATES + NO_DATES:
            data = b"" if name.endswith("/") else bytes(kBig) if name.endswith(".bin") \
                else f"dated {date_time}\n".encode()
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    expect_peers_read(archive, DATES)
    into = tempfile.mkdtemp(prefix="zip-times-")
    try:
        run(["bsdtar", "-xf", archive, "-C", into])
        with open(os.path.join(out, "dates.listing"), "w") as f:
            for name, date_time in DATES + NO_DATES:
                extracted = os.stat(os.path.join(into, name)).st_mtime_ns // 10**9
                f.write(line(name, show(date_time), show(counted_on(date_time)), extracted))
    finally:
        shutil.rmtree(into, ignore_errors=True)

    dated = os.path.join(out, "dated")
    os.makedirs(dated)
    for name, when in FILES:
        utc = calendar.timegm(when)
        path = os.path.join(dated, name)
        with open(path, "wb") as f:
            f.write(name.encode() + b"\n")
        os.utime(path, ns=(utc * 10**9, utc * 10**9))
    infozip = os.path.join(out, "dated-infozip.zip")
    run(["zip", "-q", "-X", infozip] + [name for name, _ in FILES], cwd=dated)
    with zipfile.ZipFile(infozip) as z:
        stored_by_zip = {i.filename: i.date_time for i in z.infolist()}
    # An archive file of its own dated past 2038.
    shutil.copy(infozip, os.path.join(out, "archive-2040.zip"))
    utc = calendar.timegm((2040, 7, 1, 10, 0, 0))
    os.utime(os.path.join(out, "archive-2040.zip"), ns=(utc * 10**9, utc * 10**9))
    with open(os.path.join(out, "dated.listing"), "w") as f:
        for name, when in FILES:
            utc = calendar.timegm(when)
            info = zipfile.ZipInfo.from_file(os.path.join(dated, name), name,
                                             strict_timestamps=False)
            stored = info.date_time[:5] + (info.date_time[5] // 2 * 2,)
            f.write(line(name, utc, show(stored), show(stored_by_zip[name])))


def check():
    written = os.path.join(out, "written")
    archives = sorted(a for a in os.listdir(written) if a.endswith(".zip")
                      and os.path.exists(os.path.join(written, a + ".times")))
    if not archives:
        failures.append("no archives written by the class in " + written)
    for archive in archives:
        expected = []
        with open(os.path.join(written, archive + ".times")) as f:
            for row in f:
                name, t = row.rstrip("\n").split("\t")
                expected.append((bytes.fromhex(name).decode(), tuple(int(v) for v in t.split())))
        expect_peers_read(os.path.join(written, archive), expected)
        print(f"zip times: {archive}: {len(expected)} entries checked")


{"make": make, "check": check}[mode]()
for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
