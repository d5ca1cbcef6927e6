// ZipArchiveQRT's entry times: read from the stored MS-DOS fields, kept byte for byte
// when an archive is changed, written for added files and for times set, and given
// to extracted files and folders. A zip time is a local wall-clock time, so CTest
// runs this suite, and zip_times_peers.py before and after it, in one time zone with
// summer time (TZ=Europe/Berlin), where a conversion through the zone shows.
// zip_times_peers.py make writes what CPython, unzip, 7-Zip, Info-ZIP zip and bsdtar
// read, store and extract (a Windows target under Wine cannot run them); check reads
// the archives written here with CPython, unzip and 7-Zip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "standin_host.h"
#include "test_support.h"
#include "zip_support.h"
#include "zip_test_data.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;
using standin::Value;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
using zip_support::TotalSeconds;
using zip_support::Zip;

const fs::path kTimes = ZIP_TIMES_DIR;
const fs::path kWritten = fs::path(ZIP_TIMES_DIR) / "written";

constexpr int kRefused = -1;
constexpr int kReadOnly = 25;  // ZIP_ER_RDONLY

// A wall-clock time as six numbers, Y M D h m s.
using Civil = std::vector<int>;

Civil ParseCivil(const std::string& text) {
  std::istringstream in(text);
  Civil civil(6);
  for (int& v : civil) in >> v;
  return civil;
}
std::string Show(const Civil& c) {
  std::ostringstream out;
  for (size_t i = 0; i < c.size(); ++i) out << (i ? " " : "") << c[i];
  return out.str();
}
double Seconds(const Civil& c) { return TotalSeconds(c[0], c[1], c[2], c[3], c[4], c[5]); }

std::vector<std::vector<std::string>> Listing(const std::string& name) {
  std::ifstream in(kTimes / name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// dates.listing: an entry of dates.zip, its stated fields (CPython's date_time),
// the wall clock they count to, and the UTC time bsdtar gives it extracted.
struct DatedEntry {
  std::string name;
  Civil stated, wall;
  int64_t extracted;
};
std::vector<DatedEntry> DatedEntries() {
  std::vector<DatedEntry> entries;
  for (const auto& f : Listing("dates.listing")) {
    entries.push_back({f.at(0), ParseCivil(f.at(1)), ParseCivil(f.at(2)), std::stoll(f.at(3))});
  }
  return entries;
}

// dated.listing: a file of dated/, its time (UTC), and the entry time CPython's
// ZipInfo.from_file gives it (the listing's last column, what Info-ZIP zip stores,
// is not followed where it differs).
struct DatedFile {
  std::string name;
  int64_t utc;
  Civil cpython;
};
std::vector<DatedFile> DatedFiles() {
  std::vector<DatedFile> files;
  for (const auto& f : Listing("dated.listing")) {
    files.push_back({f.at(0), std::stoll(f.at(1)), ParseCivil(f.at(2))});
  }
  return files;
}

// A file's or folder's modification time, UTC seconds, in 64 bits on every target.
int64_t ModifiedTime(const fs::path& path) {
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data)) {
    ADD_FAILURE() << "no time for " << path;
    return 0;
  }
  const uint64_t units = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                         data.ftLastWriteTime.dwLowDateTime;
  return static_cast<int64_t>(units / 10000000) - 11644473600;
#else
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME, &info) != 0) {
    ADD_FAILURE() << "no time for " << path;
    return 0;
  }
  return info.stx_mtime.tv_sec;
#endif
}

// Gives a file the modification time `utc` (one that time_t holds on every target).
void SetModifiedTime(const fs::path& path, int64_t utc) {
#if defined(_WIN32)
  HANDLE file = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  const uint64_t units = static_cast<uint64_t>(utc + 11644473600) * 10000000;
  FILETIME time{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  EXPECT_TRUE(SetFileTime(file, nullptr, &time, &time));
  CloseHandle(file);
#else
  const struct timespec times[2] = {{static_cast<time_t>(utc), 0}, {static_cast<time_t>(utc), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
#endif
}

// Now on this machine's wall clock, as Date.TotalSeconds counts it.
double LocalNow() {
#if defined(_WIN32)
  SYSTEMTIME now;
  GetLocalTime(&now);
  return TotalSeconds(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
#else
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return TotalSeconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
#endif
}

// The date and time fields of each entry, as its central directory entry and its
// local header state them (the archive without ZIP64 end records).
struct StoredTime {
  uint16_t centralTime, centralDate, localTime, localDate;
  bool operator==(const StoredTime&) const = default;
};
std::map<std::string, StoredTime> StoredTimes(const std::string& zip) {
  auto get16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(zip.at(at)) |
                                 static_cast<uint8_t>(zip.at(at + 1)) << 8);
  };
  auto get32 = [&](size_t at) { return get16(at) | static_cast<uint32_t>(get16(at + 2)) << 16; };
  std::map<std::string, StoredTime> times;
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) {
    ADD_FAILURE() << "no end record";
    return times;
  }
  size_t at = get32(end + 16);
  for (uint16_t i = 0, count = get16(end + 10); i < count; ++i) {
    EXPECT_EQ(get32(at), 0x02014b50u);
    const uint16_t nameLength = get16(at + 28);
    const uint32_t local = get32(at + 42);
    EXPECT_EQ(get32(local), 0x04034b50u);
    times[zip.substr(at + 46, nameLength)] = {get16(at + 12), get16(at + 14), get16(local + 10),
                                             get16(local + 12)};
    at += 46 + nameLength + get16(at + 30) + get16(at + 32);
  }
  return times;
}

// The fields as "Y M D h m s", each as it stands.
Civil CivilOfDos(uint16_t time, uint16_t date) {
  return {1980 + (date >> 9), date >> 5 & 15, date & 31, time >> 11, time >> 5 & 63,
          (time & 31) * 2};
}

bool SetModificationTime(Zip& zip, int index, double seconds) {
  return zip.h.Call(zip.o, "SetModificationTime", {index, Value(seconds)}).AsBool();
}

// What zip_times_peers.py check reads with CPython, unzip and 7-Zip: each entry's
// time, "Y M D h m s".
void WriteExpectedTimes(const fs::path& archive, const std::map<std::string, Civil>& times) {
  std::string lines;
  for (const auto& [name, civil] : times) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : name) hex += std::string{digits[c >> 4], digits[c & 15]};
    lines += hex + "\t" + Show(civil) + "\n";
  }
  WriteFile(archive.string() + ".times", lines);
}

class ZipTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kTimes / "dates.listing")) {
      GTEST_SKIP() << "no dated archives in " << kTimes.string()
                   << ": CTest makes them first (zip_times_peers)";
    }
    fs::create_directories(kWritten);
  }
  void TearDown() override { test_support::ExpectHostClean(host); }

  ScratchFolder scratch;
  Host host = Host::Load(PRESSPACK_PLUGIN);
};

// ---- reading ---------------------------------------------------------------------

// Every entry of CPython's archive reads the date it states, which CPython, unzip
// and 7-Zip read too (zip_times_peers.py checks that): past 2038 on the 32-bit
// targets as well, in a summer-time gap as it stands; fields that are no date
// count on as mktime counts them (Go's zero date is 1979-11-30 00:00:00).
TEST_F(ZipTimes, ModificationTimeIsTheStatedWallClock) {
  Zip zip(host);
  ASSERT_TRUE(zip.Open(kTimes / "dates.zip", "r")) << zip.ErrorMessage();
  const std::vector<DatedEntry> entries = DatedEntries();
  ASSERT_EQ(zip.Count(), static_cast<int>(entries.size()));
  for (const DatedEntry& e : entries) {
    const int i = zip.IndexOf(e.name);
    ASSERT_GE(i, 0) << e.name;
    EXPECT_EQ(zip.ModificationTime(i), Seconds(e.wall)) << e.name << ": " << Show(e.stated);
    EXPECT_EQ(zip.Lasterror(), 0);
  }
  EXPECT_EQ(zip.ModificationTime(-1), -1);
  EXPECT_EQ(zip.Lasterror(), kRefused);
}

// An archive file dated past 2038 is a file like any other, also where the
// system's time ends then (win32's stat gave up on it with ERANGE, glibc's on i386
// with EOVERFLOW).
TEST_F(ZipTimes, AnArchiveFileDatedPast2038Opens) {
  ASSERT_EQ(ModifiedTime(kTimes / "archive-2040.zip"), 2224749600) << "the fixture's file";
  Zip zip(host);
  ASSERT_TRUE(zip.Open(kTimes / "archive-2040.zip", "r")) << zip.ErrorMessage();
  EXPECT_EQ(zip.Count(), static_cast<int>(DatedFiles().size()));
  EXPECT_EQ(zip.ModificationTime(zip.IndexOf("summer-2040")), TotalSeconds(2040, 7, 1, 12, 0, 0));
}

// ---- changing an archive -----------------------------------------------------------

// Entries of times that a round trip through time_t and the zone moves, made here
// byte by byte: past 2038 (1980 through a 32-bit time_t), the last second, a time in
// the spring gap (an hour later through mktime and back), Go's zero date (1980-11-30
// through mktime and back), every bit set, and an ordinary one.
std::vector<zip_test_data::Entry> ByteBuiltDates() {
  const std::vector<std::pair<uint16_t, uint16_t>> fields = {
      {3 << 11 | 14 << 5 | 4, 58 << 9 | 1 << 5 | 19},     // 2038-01-19 03:14:08
      {23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},  // 2107-12-31 23:59:58
      {2 << 11 | 30 << 5, 41 << 9 | 3 << 5 | 28},          // 2021-03-28 02:30:00
      {0, 0},                                              // Go's zero date
      {0xFFFF, 0xFFFF},
      {12 << 11, 30 << 9 | 6 << 5 | 15},                   // 2010-06-15 12:00:00
  };
  std::vector<zip_test_data::Entry> entries;
  for (size_t i = 0; i < fields.size(); ++i) {
    zip_test_data::Entry e;
    e.name = "dated-" + std::to_string(i) + ".txt";
    e.data = "entry " + std::to_string(i) + "\n";
    e.dosTime = fields[i].first;
    e.dosDate = fields[i].second;
    entries.push_back(e);
  }
  return entries;
}

// Opened with "a" and changed in one way, an archive keeps the date and time bytes of
// every entry the change leaves alone, in its central directory and its local
// header alike; a renamed entry keeps its time too.
TEST_F(ZipTimes, ChangingAnArchiveKeepsTheTimeBytesOfEveryOtherEntry) {
  WriteFile(scratch / "byte-built.zip", zip_test_data::Archive(ByteBuiltDates()));
  fs::copy_file(kTimes / "dates.zip", scratch / "cpython.zip");
  using Times = std::map<std::string, StoredTime>;
  using Names = std::vector<std::string>;
  struct Change {
    const char* what;
    std::function<bool(Zip&, const Names&)> apply;
    std::function<void(Times&, const Names&)> kept;  // the times kept, from those before
  };
  const std::vector<Change> changes = {
      {"an entry added", [](Zip& z, const Names&) { return z.AddString("added.txt", "new", 6); },
       [](Times&, const Names&) {}},
      {"an entry deleted", [](Zip& z, const Names&) { return z.Delete(0); },
       [](Times& t, const Names& n) { t.erase(n[0]); }},
      {"an entry renamed", [](Zip& z, const Names&) { return z.Rename(1, "renamed.txt"); },
       [](Times& t, const Names& n) {
         t["renamed.txt"] = t[n[1]];
         t.erase(n[1]);
       }},
      {"an entry's data replaced",
       [](Zip& z, const Names& n) { return z.AddString(n[2], "replaced", 6); },
       [](Times& t, const Names& n) { t.erase(n[2]); }},
      {"an entry's time set",
       [](Zip& z, const Names&) {
         return SetModificationTime(z, 3, TotalSeconds(2001, 2, 3, 4, 5, 6));
       },
       [](Times& t, const Names& n) { t.erase(n[3]); }},
  };
  for (const char* archive : {"byte-built.zip", "cpython.zip"}) {
    const std::string before = ReadFile(scratch / archive);
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(archive) + ", " + change.what);
      const fs::path copy = scratch / "changed.zip";
      WriteFile(copy, before);
      Names names;
      {
        Zip zip(host);
        ASSERT_TRUE(zip.Open(copy, "a")) << zip.ErrorMessage();
        for (int i = 0; i < zip.Count(); ++i) names.push_back(*zip.Name(i));
        ASSERT_TRUE(change.apply(zip, names)) << zip.ErrorMessage();
        zip.Close();
        ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
      }
      Times kept = StoredTimes(before);
      change.kept(kept, names);
      Times after = StoredTimes(ReadFile(copy));
      for (const auto& [name, stored] : kept) {
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_TRUE(after[name] == stored)
            << name << ": stated " << Show(CivilOfDos(stored.centralTime, stored.centralDate))
            << ", written " << Show(CivilOfDos(after[name].centralTime, after[name].centralDate))
            << " (local header " << Show(CivilOfDos(after[name].localTime, after[name].localDate))
            << ")";
      }
    }
  }
}

// ---- writing -------------------------------------------------------------------------

// AddFile stores the file's time on this machine's wall clock: past 2038 on the
// 32-bit targets too, an odd second down, and a time outside what the fields hold
// clamped as CPython's ZipInfo.from_file clamps it (Info-ZIP zip rounds an odd
// second up and wraps a year past 2107 round to 1980 and on). The listing says so
// before Close, the stored fields and a new reading after, and CPython, unzip and
// 7-Zip read it (zip_times_peers.py check).
TEST_F(ZipTimes, AddFileStoresTheFilesTimeClampedAsCPythonDoes) {
  const fs::path archive = kWritten / "added-files.zip";
  const std::vector<DatedFile> files = DatedFiles();
  ASSERT_FALSE(files.empty());
  std::map<std::string, Civil> expected;
  {
    Zip zip(host);
    ASSERT_TRUE(zip.Open(archive, "w")) << zip.ErrorMessage();
    for (const DatedFile& f : files) {
      SCOPED_TRACE(f.name);
      ASSERT_EQ(ModifiedTime(kTimes / "dated" / f.name), f.utc) << "the fixture's file";
      ASSERT_TRUE(zip.AddFile(f.name, kTimes / "dated" / f.name, 6)) << zip.ErrorMessage();
      EXPECT_EQ(zip.ModificationTime(zip.Count() - 1), Seconds(f.cpython));
      expected[f.name] = f.cpython;
    }
    zip.Close();
    ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  }
  const std::map<std::string, StoredTime> stored = StoredTimes(ReadFile(archive));
  Zip back(host);
  ASSERT_TRUE(back.Open(archive, "r")) << back.ErrorMessage();
  for (const auto& [name, civil] : expected) {
    ASSERT_TRUE(stored.count(name)) << name;
    EXPECT_EQ(Show(CivilOfDos(stored.at(name).centralTime, stored.at(name).centralDate)),
              Show(civil)) << name;
    EXPECT_EQ(back.ModificationTime(back.IndexOf(name)), Seconds(civil)) << name;
  }
  WriteExpectedTimes(archive, expected);
}

// On Windows a file named beyond ASCII is read by its Unicode name, for its time as for
// its data.
TEST_F(ZipTimes, AddFileTakesTheTimeOfAFileNamedBeyondAscii) {
  const fs::path file = scratch.path() / zip_support::Utf8Path("\xC3\xBC" "ber-\xE6\x97\xA5.txt");
  WriteFile(file, "unicode\n");
  SetModifiedTime(file, 1591005600);  // 2020-06-01 10:00:00 UTC, 12:00 summer time here
  Zip zip(host);
  ASSERT_TRUE(zip.Open(scratch / "unicode.zip", "w"));
  ASSERT_TRUE(zip.AddFile("u.txt", file, 6)) << zip.ErrorMessage();
  EXPECT_EQ(zip.ModificationTime(0), TotalSeconds(2020, 6, 1, 12, 0, 0));
}

// Entries added from strings and folders get the time of their adding, on this
// machine's wall clock, to the even second below; Close keeps it.
TEST_F(ZipTimes, AddStringAndAddFolderAreStampedWhenAdded) {
  const fs::path archive = scratch / "now.zip";
  Zip zip(host);
  ASSERT_TRUE(zip.Open(archive, "w"));
  const double before = LocalNow();
  ASSERT_TRUE(zip.AddString("string.txt", "now\n", 6));
  ASSERT_TRUE(zip.AddFolder("folder/"));
  const double after = LocalNow();
  for (int i = 0; i < 2; ++i) {
    const double stamped = zip.ModificationTime(i);
    EXPECT_GE(stamped, before - 2) << i;  // the fields hold even seconds
    EXPECT_LE(stamped, after) << i;
  }
  const double stamped = zip.ModificationTime(0);
  zip.Close();
  ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  Zip back(host);
  ASSERT_TRUE(back.Open(archive, "r"));
  EXPECT_EQ(back.ModificationTime(back.IndexOf("string.txt")), stamped);
}

// SetModificationTime: the time as Date.TotalSeconds gives it, an odd second and a
// fraction down, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58; no number
// (NaN, infinite) is refused and the time stays. On entries added, and on an entry
// of the archive as it was.
TEST_F(ZipTimes, SetModificationTimeGivesTheEntryItsTime) {
  struct Case {
    double seconds;
    Civil stored;  // empty: refused
  };
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInfinity = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {TotalSeconds(2040, 7, 1, 12, 0, 0), {2040, 7, 1, 12, 0, 0}},
      {TotalSeconds(2021, 3, 28, 2, 30, 1) + 0.75, {2021, 3, 28, 2, 30, 0}},
      {TotalSeconds(2107, 12, 31, 23, 59, 59), {2107, 12, 31, 23, 59, 58}},
      {TotalSeconds(2108, 1, 1, 0, 0, 0), {2107, 12, 31, 23, 59, 58}},
      {1e300, {2107, 12, 31, 23, 59, 58}},
      {TotalSeconds(1980, 1, 1, 0, 0, 1), {1980, 1, 1, 0, 0, 0}},
      {TotalSeconds(1979, 12, 31, 23, 59, 59), {1980, 1, 1, 0, 0, 0}},
      {-1e300, {1980, 1, 1, 0, 0, 0}},
      {kNaN, {}},
      {kInfinity, {}},
      {-kInfinity, {}},
  };
  const fs::path archive = kWritten / "times-set.zip";
  std::map<std::string, Civil> expected;
  {
    Zip zip(host);
    ASSERT_TRUE(zip.Open(archive, "w")) << zip.ErrorMessage();
    for (size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(k);
      const std::string name = "case-" + std::to_string(k) + ".txt";
      ASSERT_TRUE(zip.AddString(name, "x", 6));
      const int i = zip.Count() - 1;
      const double stamped = zip.ModificationTime(i);
      const bool set = SetModificationTime(zip, i, cases[k].seconds);
      EXPECT_EQ(set, !cases[k].stored.empty());
      EXPECT_EQ(zip.Lasterror(), set ? 0 : kRefused);
      EXPECT_EQ(zip.ModificationTime(i), set ? Seconds(cases[k].stored) : stamped);
      if (set) expected[name] = cases[k].stored;
    }
    zip.Close();
    ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  }
  {
    Zip back(host);
    ASSERT_TRUE(back.Open(archive, "a"));
    for (const auto& [name, civil] : expected) {
      EXPECT_EQ(back.ModificationTime(back.IndexOf(name)), Seconds(civil)) << name;
    }
    // An entry as the archive had it, its data kept.
    const int first = back.IndexOf("case-0.txt");
    ASSERT_TRUE(SetModificationTime(back, first, TotalSeconds(2099, 9, 9, 9, 9, 10)));
    expected["case-0.txt"] = {2099, 9, 9, 9, 9, 10};
    back.Close();
    ASSERT_EQ(back.Lasterror(), 0) << back.ErrorMessage();
  }
  Zip again(host);
  ASSERT_TRUE(again.Open(archive, "r"));
  EXPECT_EQ(again.ModificationTime(again.IndexOf("case-0.txt")),
            TotalSeconds(2099, 9, 9, 9, 9, 10));
  EXPECT_EQ(again.ReadEntry(again.IndexOf("case-0.txt")), "x");
  WriteExpectedTimes(archive, expected);
}

TEST_F(ZipTimes, SetModificationTimeRefusesWhereNothingMayChange) {
  Zip zip(host);
  EXPECT_FALSE(SetModificationTime(zip, 0, TotalSeconds(2020, 1, 1, 0, 0, 0)));
  EXPECT_EQ(zip.Lasterror(), kRefused);
  ASSERT_TRUE(zip.Open(kTimes / "dates.zip", "r"));
  EXPECT_FALSE(SetModificationTime(zip, 0, TotalSeconds(2020, 1, 1, 0, 0, 0)));
  EXPECT_EQ(zip.Lasterror(), kReadOnly);
  zip.Close();
  ASSERT_TRUE(zip.Open(scratch / "new.zip", "w"));
  ASSERT_TRUE(zip.AddString("a.txt", "a", 6));
  for (int index : {-1, 1, INT32_MAX}) {
    EXPECT_FALSE(SetModificationTime(zip, index, TotalSeconds(2020, 1, 1, 0, 0, 0))) << index;
    EXPECT_EQ(zip.Lasterror(), kRefused) << index;
  }
  ASSERT_TRUE(zip.Delete(0));
  EXPECT_FALSE(SetModificationTime(zip, 0, TotalSeconds(2020, 1, 1, 0, 0, 0)));
  EXPECT_EQ(zip.Lasterror(), kRefused);
}

// ---- extracting ----------------------------------------------------------------------

// ExtractAll and ExtractEntry give each file its entry's time, and ExtractAll each
// folder entry's folder its time once everything in it is written, through this
// machine's zone as bsdtar gives them: past 2038 on the 32-bit targets too, a time
// in the spring gap as the clock before the change reads it (03:30 summer time for
// 02:30), the autumn hour that comes twice the later time; an entry past 16 MiB is
// written in pieces and gets its time too.
TEST_F(ZipTimes, ExtractedFilesAndFoldersGetTheirEntrysTime) {
  const std::vector<DatedEntry> entries = DatedEntries();
  Zip zip(host);
  ASSERT_TRUE(zip.Open(kTimes / "dates.zip", "r")) << zip.ErrorMessage();
  const fs::path all = scratch / "all";
  fs::create_directories(all);
  ASSERT_TRUE(zip.ExtractAll(all)) << zip.ErrorMessage();
  for (const DatedEntry& e : entries) {
    EXPECT_EQ(ModifiedTime(all / zip_support::Utf8Path(e.name)), e.extracted)
        << "ExtractAll: " << e.name << ", " << Show(e.stated);
  }
  for (const DatedEntry& e : entries) {
    if (e.name.back() == '/') continue;
    const fs::path file = scratch / "one";
    ASSERT_TRUE(zip.ExtractEntry(zip.IndexOf(e.name), file)) << zip.ErrorMessage();
    EXPECT_EQ(ModifiedTime(file), e.extracted) << "ExtractEntry: " << e.name;
  }
}

}  // namespace
