// ZipArchiveQRT through the stand-in host on the built Presspack: listing, reading whole
// and in pieces, extracting, writing and changing archives, and each member's errors.
// The archives read come from a small writer in this file (zlib's raw deflate, every
// field by hand, so that a field can lie) and, on Linux, from CPython's zipfile, which
// also reads back every archive the class writes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "libdeflate_reference.h"
#include "standin_host.h"
#include "test_support.h"
#include "zip_test_data.h"

namespace {

using standin::Host;
using standin::Object;
using standin::Value;
using test_support::RandomBytes;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
namespace fs = std::filesystem;

// libzip's codes, as Lasterror reads them.
constexpr int kRefused = -1;
constexpr int kErCrc = 7;
constexpr int kErNoEnt = 9;
constexpr int kErOpen = 11;
constexpr int kErChanged = 15;
constexpr int kErCompNotSupp = 16;
constexpr int kErEof = 17;
constexpr int kErNoZip = 19;
constexpr int kErIncons = 21;
constexpr int kErEncrNotSupp = 24;
constexpr int kErRdOnly = 25;
constexpr int kErNoPasswd = 26;
constexpr int kErCompressedData = 31;

// ---- archives made here ----------------------------------------------------------

struct ZipEntry {
  std::string name;
  std::string data;
  uint16_t method = 8;  // 0 stored, 8 deflate (zlib at `level`), others as stated
  int level = 6;
  uint16_t flags = 0;   // general purpose bits: 0x800 UTF-8 name, 1 encrypted
  uint32_t external = 0;
  uint16_t madeBy = 20;  // the upper byte is the system: 3 for Unix
  // Fields that lie: the stated CRC-32, size and compressed size, or other stored bytes.
  std::optional<uint32_t> crc, size, compressedSize;
  std::optional<std::string> stored;
};

// 2020-05-17 12:00:00 in MS-DOS form, and as the host's Date.TotalSeconds reads it.
constexpr uint16_t kDosTime = 12 << 11;
constexpr uint16_t kDosDate = (2020 - 1980) << 9 | 5 << 5 | 17;
constexpr double kHostSeconds = 1589673600.0 + 12 * 3600 + 2082844800.0;

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t Get32(const std::string& s, size_t at) {
  return Get16(s, at) | static_cast<uint32_t>(Get16(s, at + 2)) << 16;
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data, int level) {
  return test_support::ZlibDeflate(data, level, -MAX_WBITS);
}

// Raw deflate data inflated by zlib, up to `most` bytes.
std::string RawInflate(const std::string& packed, size_t most) {
  std::string out(most, '\0');
  z_stream s{};
  inflateInit2(&s, -MAX_WBITS);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  s.avail_in = static_cast<uInt>(packed.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&s, Z_FINISH);
  out.resize(result == Z_STREAM_END ? s.total_out : 0);
  inflateEnd(&s);
  return out;
}

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    std::string stored = e.stored ? *e.stored : e.method == 8 ? RawDeflate(e.data, e.level) : e.data;
    uint32_t crc = e.crc.value_or(Crc(e.data));
    uint32_t size = e.size.value_or(static_cast<uint32_t>(e.data.size()));
    uint32_t compressed = e.compressedSize.value_or(static_cast<uint32_t>(stored.size()));
    uint32_t offset = static_cast<uint32_t>(out.size());
    auto common = [&](std::string& s) {
      Put16(s, 20), Put16(s, e.flags), Put16(s, e.method), Put16(s, kDosTime), Put16(s, kDosDate);
      Put32(s, crc), Put32(s, compressed), Put32(s, size);
      Put16(s, static_cast<uint32_t>(e.name.size())), Put16(s, 0);
    };
    Put32(out, 0x04034b50);
    common(out);
    out += e.name + stored;
    Put32(central, 0x02014b50);
    Put16(central, e.madeBy);
    common(central);
    Put16(central, 0), Put16(central, 0), Put16(central, 0), Put32(central, e.external);
    Put32(central, offset);
    central += e.name;
  }
  uint32_t at = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50), Put16(out, 0), Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size())), Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size())), Put32(out, at), Put16(out, 0);
  return out;
}

// One entry of an archive as its central directory and local header give it.
struct ParsedEntry {
  std::string name;
  uint16_t madeBy = 0, versionNeeded = 0, flags = 0, method = 0;
  uint32_t external = 0;   // the external attributes: a Unix mode in the upper half
  uint32_t crc = 0, size = 0;
  std::string stored;      // the bytes as stored (compressed)
  bool zip64 = false;      // a ZIP64 extra field in either header
};

// The entries of an archive without ZIP64 end records, read here field by field.
std::vector<ParsedEntry> ParseZip(const std::string& zip) {
  std::vector<ParsedEntry> entries;
  size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) {
    ADD_FAILURE() << "no end record";
    return entries;
  }
  uint16_t count = Get16(zip, end + 10);
  size_t at = Get32(zip, end + 16);
  auto hasZip64 = [&](size_t extra, size_t length) {
    for (size_t p = extra; p + 4 <= extra + length; p += 4 + Get16(zip, p + 2)) {
      if (Get16(zip, p) == 1) return true;
    }
    return false;
  };
  for (uint16_t i = 0; i < count; ++i) {
    ParsedEntry e;
    EXPECT_EQ(Get32(zip, at), 0x02014b50u);
    e.madeBy = Get16(zip, at + 4);
    e.versionNeeded = Get16(zip, at + 6);
    e.flags = Get16(zip, at + 8);
    e.method = Get16(zip, at + 10);
    e.crc = Get32(zip, at + 16);
    uint32_t compressed = Get32(zip, at + 20);
    e.size = Get32(zip, at + 24);
    uint16_t nameLength = Get16(zip, at + 28), extra = Get16(zip, at + 30), comment = Get16(zip, at + 32);
    e.external = Get32(zip, at + 38);
    uint32_t offset = Get32(zip, at + 42);
    e.name = zip.substr(at + 46, nameLength);
    e.zip64 = hasZip64(at + 46 + nameLength, extra);
    at += 46 + nameLength + extra + comment;
    uint16_t localName = Get16(zip, offset + 26), localExtra = Get16(zip, offset + 28);
    e.zip64 = e.zip64 || hasZip64(offset + 30 + localName, localExtra);
    e.stored = zip.substr(offset + 30 + localName + localExtra, compressed);
    entries.push_back(e);
  }
  return entries;
}

// ---- CPython, on Linux ---------------------------------------------------------------

#if defined(_WIN32)
#define SKIP_WITHOUT_PYTHON() \
  GTEST_SKIP() << "a Windows program under Wine cannot run the Linux python3; archives made here cover this"
#else
#define SKIP_WITHOUT_PYTHON() (void)0
#endif

// Runs a CPython program with the scratch folder as its argument; its standard output.
std::string Python(const fs::path& folder, const std::string& program) {
  WriteFile(folder / "program.py", program);
  std::string command = "/usr/bin/python3 '" + (folder / "program.py").string() + "' '" +
                        folder.string() + "' > '" + (folder / "program.out").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << program;
  std::string out = ReadFile(folder / "program.out");
  fs::remove(folder / "program.py");
  fs::remove(folder / "program.out");
  return out;
}

// ---- the fixture ---------------------------------------------------------------------

class ZipArchiveTest : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(h); }

  Object NewZip() { return h.NewObject("ZipArchiveQRT"); }
  bool Open(Object z, const fs::path& path, const std::string& mode) {
    return h.Call(z, "Open", {h.Folder(path.string()), h.Str(mode)}).AsBool();
  }
  // An archive made here, written to `name` and opened for reading.
  Object OpenBuilt(const std::vector<ZipEntry>& entries, const std::string& name = "built.zip") {
    WriteFile(scratch / name, BuildZip(entries));
    Object z = NewZip();
    EXPECT_TRUE(Open(z, scratch / name, "r")) << Message(z);
    return z;
  }
  int Lasterror(Object z) { return h.GetProperty(z, "Lasterror").AsInt(); }
  std::string Message(Object z) { return h.Text(h.GetProperty(z, "ErrorMessage")); }
  bool MessageNil(Object z) { return h.GetProperty(z, "ErrorMessage").IsNil(); }
  int Count(Object z) { return h.GetProperty(z, "Count").AsInt(); }
  std::string Name(Object z, int i) { return h.Text(h.Call(z, "Name", {i})); }
  double Size(Object z, int i) { return h.Call(z, "Size", {i}).AsDouble(); }
  Value Read(Object z, int i) { return h.Call(z, "ReadEntry", {i}); }
  bool AddString(Object z, const std::string& name, const std::string& data, int level) {
    return h.Call(z, "AddString", {h.Str(name), h.NewString(data, standin::kEncodingUnknown), level})
        .AsBool();
  }
  // The entry read in pieces of `count` bytes until ReadPiece gives nil; nullopt
  // when a nil piece came with Lasterror set.
  std::optional<std::string> ReadPieces(Object z, int i, int count) {
    if (!h.Call(z, "OpenEntry", {i}).AsBool()) return std::nullopt;
    std::string all;
    for (int guard = 0; guard < 1000000; ++guard) {
      Value piece = h.Call(z, "ReadPiece", {count});
      if (piece.IsNil()) break;
      EXPECT_LE(h.Text(piece).size(), static_cast<size_t>(count));
      all += h.Text(piece);
    }
    if (Lasterror(z) != 0) return std::nullopt;
    EXPECT_TRUE(h.GetProperty(z, "EntryEOF").AsBool());
    h.Call(z, "CloseEntry");
    return all;
  }
  // The files under a folder, relative, with their bytes; folders end in "/".
  std::vector<std::pair<std::string, std::string>> Tree(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      std::string relative = fs::relative(item.path(), folder).generic_string();
      if (item.is_directory()) {
        files.emplace_back(relative + "/", "");
      } else {
        files.emplace_back(relative, ReadFile(item.path()));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Declared first so that it goes last, after the host has closed every archive.
  ScratchFolder scratch;
  Host h = Host::Load(PRESSPACK_PLUGIN);
};

// The data of the entries the tests read: text, binary records, long runs (whose
// deflate ratio is near the format's most), random bytes, one byte.
std::vector<ZipEntry> Mixed() {
  return {
      {"text.txt", test_data::EnglishText(200000, 1)},
      {"records.bin", test_data::BinaryRecords(100000, 2), 8, 9},
      {"zeros.bin", std::string(3000000, '\0'), 8, 1},
      {"random.bin", RandomBytes(70000, 3), 0},
      {"one", "x"},
      {"empty", ""},
      {"folder/", "", 0},
  };
}

// ---- listing -------------------------------------------------------------------------

TEST_F(ZipArchiveTest, ListsWhatTheArchiveStates) {
  std::vector<ZipEntry> entries = Mixed();
  entries.push_back({"locked.bin", "secret", 0, 6, 1});
  entries.push_back({"bzip2.bin", "bz", 12, 6, 0, 0, 20, std::nullopt, std::nullopt,
                     std::nullopt, std::string("BZh9")});
  Object z = OpenBuilt(entries);
  std::vector<ParsedEntry> parsed = ParseZip(ReadFile(scratch / "built.zip"));
  ASSERT_EQ(Count(z), static_cast<int>(entries.size()));
  for (int i = 0; i < Count(z); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(Name(z, i), entries[i].name);
    EXPECT_EQ(h.Encoding(h.Call(z, "Name", {i})), standin::kEncodingUTF8);
    EXPECT_EQ(Size(z, i), static_cast<double>(entries[i].data.size()));
    EXPECT_EQ(h.Call(z, "CompressedSize", {i}).AsDouble(), static_cast<double>(parsed[i].stored.size()));
    EXPECT_EQ(static_cast<uint32_t>(h.Call(z, "CRC", {i}).AsInt()), Crc(entries[i].data));
    EXPECT_EQ(h.Call(z, "Method", {i}).AsInt(), entries[i].method);
    EXPECT_EQ(h.Call(z, "ModificationTime", {i}).AsDouble(), kHostSeconds);
    EXPECT_EQ(h.Call(z, "IsFolder", {i}).AsBool(), entries[i].name == "folder/");
    EXPECT_EQ(h.Call(z, "IsEncrypted", {i}).AsBool(), entries[i].name == "locked.bin");
    EXPECT_EQ(h.Call(z, "IndexOf", {h.Str(entries[i].name)}).AsInt(), i);
    EXPECT_EQ(Lasterror(z), 0);
    EXPECT_TRUE(MessageNil(z));
  }
}

TEST_F(ZipArchiveTest, BadIndexesAndNamesAnswerNothing) {
  Object z = OpenBuilt({{"a.txt", "alpha"}, {"dir/b.txt", "beta"}});
  for (int i : {-1, 2, 1 << 30}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(h.Call(z, "Name", {i}).IsNil());
    EXPECT_EQ(Lasterror(z), kRefused);
    EXPECT_FALSE(Message(z).empty());
    EXPECT_EQ(Size(z, i), -1);
    EXPECT_EQ(h.Call(z, "CompressedSize", {i}).AsDouble(), -1);
    EXPECT_EQ(h.Call(z, "Method", {i}).AsInt(), -1);
    EXPECT_EQ(h.Call(z, "ModificationTime", {i}).AsDouble(), -1);
    EXPECT_EQ(h.Call(z, "CRC", {i}).AsInt(), 0);
    EXPECT_FALSE(h.Call(z, "IsFolder", {i}).AsBool());
    EXPECT_TRUE(Read(z, i).IsNil());
    EXPECT_EQ(Lasterror(z), kRefused);
    EXPECT_FALSE(h.Call(z, "OpenEntry", {i}).AsBool());
  }
  // Exact names only: no other case, no folder-less match, no trailing slash.
  for (const char* name : {"A.txt", "b.txt", "dir", "dir/", "", "a.txt/"}) {
    EXPECT_EQ(h.Call(z, "IndexOf", {h.Str(name)}).AsInt(), -1) << name;
  }
  EXPECT_EQ(h.Call(z, "IndexOf", {Value::Nil()}).AsInt(), -1);
  EXPECT_EQ(h.Call(z, "IndexOf", {h.Str("dir/b.txt")}).AsInt(), 1);
}

// Names without the UTF-8 flag that are no UTF-8 read as CP437 (as zip tools wrote
// them); flagged names, and unflagged ones that are valid UTF-8, as UTF-8.
TEST_F(ZipArchiveTest, NamesInCp437AndUtf8ReadAsUtf8) {
  Object z = OpenBuilt({
      {"\x81" "ber \x94l.txt", "cp437"},                       // u-umlaut, o-umlaut in CP437
      {"\xC3\xBC" "ber \xC3\xB6l.txt", "flagged", 8, 6, 0x800},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "unflagged UTF-8"},
      {"box \xC9\xCD\xBB.txt", "cp437 box"},
  });
  EXPECT_EQ(Name(z, 0), "\xC3\xBC" "ber \xC3\xB6l.txt");
  EXPECT_EQ(Name(z, 1), "\xC3\xBC" "ber \xC3\xB6l.txt");
  EXPECT_EQ(Name(z, 2), "\xE6\x97\xA5\xE6\x9C\xAC.txt");
  EXPECT_EQ(Name(z, 3), "box \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.txt");
  EXPECT_EQ(h.Call(z, "IndexOf", {h.Str("box \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.txt")}).AsInt(), 3);
}

// Info-ZIP's Unicode Path extra names the entry when it stands for the stored name (its
// CRC-32 is the stored bytes') and holds UTF-8, as unzip and 7-Zip read it; else the
// stored name stands. The name found and extracted to is that one.
TEST_F(ZipArchiveTest, AUnicodePathExtraNamesItsEntry) {
  using zip_test_data::ExtraField;
  using zip_test_data::UnicodePath;
  const std::string stored = "\x8f\xe0\xa8\xa2\xa5\xe2.txt";  // CP866, read as CP437 otherwise
  const std::string asCp437 = "\xc3\x85\xce\xb1\xc2\xbf\xc3\xb3\xc3\x91\xce\x93.txt";
  const std::string privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt";
  std::string version2 = UnicodePath(stored, privet);
  version2[4] = 2;
  struct Case {
    const char* what;
    std::string extra;
    std::string name;  // as Name gives it
  } const cases[] = {
      {"a Unicode Path", UnicodePath(stored, privet), privet},
      {"after another extra field", ExtraField(0x5455, std::string("\x01\0\0\0\x5f", 5)) +
                                        UnicodePath(stored, privet), privet},
      {"for another name (its CRC-32)", UnicodePath("other.txt", privet), asCp437},
      {"not UTF-8", UnicodePath(stored, "\xff\xfe.txt"), asCp437},
      {"of another version", version2, asCp437},
      {"none", "", asCp437},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zip_test_data::Entry e;
    e.name = stored;
    e.data = "hello";
    e.extra = c.extra;
    const fs::path archive = scratch / ("unicode" + std::to_string(n) + ".zip");
    WriteFile(archive, zip_test_data::Archive({e}));
    Object z = NewZip();
    ASSERT_TRUE(Open(z, archive, "r")) << Message(z);
    EXPECT_EQ(Name(z, 0), c.name);
    EXPECT_EQ(h.Call(z, "IndexOf", {h.Str(c.name)}).AsInt(), 0);
    const fs::path out = scratch / ("out" + std::to_string(n++));
    fs::create_directory(out);
    EXPECT_TRUE(h.Call(z, "ExtractAll", {h.Folder(out.string())}).AsBool()) << Message(z);
    EXPECT_EQ(ReadFile(out / fs::path(std::u8string(c.name.begin(), c.name.end()))), "hello");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    h.Destroy(z);
  }
}

// ---- opening -------------------------------------------------------------------------

TEST_F(ZipArchiveTest, OpenFailsWithTheReason) {
  std::string good = BuildZip({{"a.txt", test_data::EnglishText(5000, 4)}, {"b", "bee"}});
  const std::string notZip = "this is a text file, not an archive, and longer than 22 bytes";
  WriteFile(scratch / "not.zip", notZip);
  WriteFile(scratch / "cut.zip", good.substr(0, good.size() - 30));
  std::string badOffset = good;
  badOffset[badOffset.size() - 6] = '\x7F';  // the central directory's offset, past the end
  WriteFile(scratch / "offset.zip", badOffset);
  fs::create_directory(scratch / "folder.zip");
  struct Case {
    const char* file;
    const char* mode;
    int code;
  } const cases[] = {
      {"missing.zip", "r", kErNoEnt},   {"missing.zip", "a", kErNoEnt},
      {"not.zip", "r", kErNoZip},       {"not.zip", "a", kErNoZip},
      {"cut.zip", "r", kErNoZip},       {"offset.zip", "r", kErNoZip},
      {"not.zip", "rb", kRefused},      {"not.zip", "", kRefused},
      {"not.zip", "x", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.mode);
    Object z = NewZip();
    EXPECT_FALSE(Open(z, scratch / c.file, c.mode));
    EXPECT_EQ(Lasterror(z), c.code) << Message(z);
    EXPECT_FALSE(Message(z).empty());
    EXPECT_EQ(Count(z), 0);
    h.Destroy(z);
  }
  EXPECT_EQ(ReadFile(scratch / "not.zip"), notZip);  // a failed "a" leaves the file alone
  Object z = NewZip();
  EXPECT_FALSE(h.Call(z, "Open", {Value::Nil(), h.Str("r")}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_FALSE(h.Call(z, "Open", {h.NewFolderItemWithoutPath(), h.Str("r")}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  // A folder is no archive, in any mode and on every target.
  for (const char* mode : {"r", "a", "w"}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(Open(z, scratch / "folder.zip", mode));
    EXPECT_EQ(Lasterror(z), kErOpen);
    EXPECT_EQ(Message(z), "the archive could not be opened: it is a folder, or no regular file");
  }
  EXPECT_TRUE(fs::is_directory(scratch / "folder.zip"));
}

TEST_F(ZipArchiveTest, EveryMemberOfAClosedArchiveRefuses) {
  Object z = NewZip();
  h.Call(z, "Close");
  EXPECT_EQ(Lasterror(z), 0);
  h.Call(z, "Discard");
  EXPECT_EQ(Count(z), 0);
  EXPECT_TRUE(h.Call(z, "Name", {0}).IsNil());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_EQ(Message(z), "no archive is open");
  EXPECT_EQ(h.Call(z, "IndexOf", {h.Str("a")}).AsInt(), -1);
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_TRUE(Read(z, 0).IsNil());
  EXPECT_FALSE(AddString(z, "a", "b", 6));
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_FALSE(h.Call(z, "AddFolder", {h.Str("d")}).AsBool());
  EXPECT_FALSE(h.Call(z, "Delete", {0}).AsBool());
  EXPECT_FALSE(h.Call(z, "ExtractAll", {h.Folder(scratch.path().string())}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_TRUE(h.Call(z, "ReadPiece", {10}).IsNil());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_TRUE(h.GetProperty(z, "EntryEOF").AsBool());
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// ---- reading -------------------------------------------------------------------------

TEST_F(ZipArchiveTest, ReadsEveryEntryWholeAndInPieces) {
  std::vector<ZipEntry> entries = Mixed();
  Object z = OpenBuilt(entries);
  for (int i = 0; i < Count(z); ++i) {
    SCOPED_TRACE(entries[i].name);
    Value whole = Read(z, i);
    if (entries[i].name == "folder/") {
      EXPECT_TRUE(whole.IsNil());
      EXPECT_EQ(Lasterror(z), kRefused);
      continue;
    }
    EXPECT_EQ(Lasterror(z), 0) << Message(z);
    EXPECT_TRUE(h.Text(whole) == entries[i].data);
    EXPECT_EQ(whole.IsNil(), entries[i].data.empty());
    if (!whole.IsNil()) EXPECT_EQ(h.Encoding(whole), standin::kEncodingUnknown);
    for (int count : {1, 7, 4096, 65536, 1 << 24}) {
      if (count == 1 && entries[i].data.size() > 10000) continue;
      std::optional<std::string> pieces = ReadPieces(z, i, count);
      ASSERT_TRUE(pieces) << count << ": " << Message(z);
      EXPECT_TRUE(*pieces == entries[i].data) << count;
    }
  }
}

// The blocks that ReadEntry decodes into outlive their archive (the process keeps
// them for the next one that reads, of any object): archives read one after another,
// by objects that overlap, each entry of a size the block kept may not fit (the
// largest kept, 16 MiB, and one byte more, which is never kept), read whole.
TEST_F(ZipArchiveTest, DecodingBlocksPassFromArchiveToArchive) {
  const size_t sizes[] = {100, (16u << 20) - 1, 3000, (16u << 20) + 1, 70000, 16u << 20, 5};
  std::vector<std::string> archives;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string data = RandomBytes(sizes[i] / 2, static_cast<uint32_t>(i)) +
                             std::string(sizes[i] - sizes[i] / 2, 'z');
    archives.push_back(data);
    WriteFile(scratch / (std::to_string(i) + ".zip"),
              BuildZip({{"stored", data, 0}, {"deflated", data, 8, 1}}));
  }
  Object held = NewZip();  // open across the others' Close
  ASSERT_TRUE(Open(held, scratch / "0.zip", "r"));
  for (size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    Object z = NewZip();
    ASSERT_TRUE(Open(z, scratch / (std::to_string(i) + ".zip"), "r")) << Message(z);
    for (int entry : {1, 0}) EXPECT_TRUE(h.Text(Read(z, entry)) == archives[i]) << entry;
    EXPECT_TRUE(h.Text(Read(held, 1)) == archives[0]);
    h.Call(z, "Close");
    h.Destroy(z);
  }
}

// An archive cut short after Open (another program truncated it): the entry whose data
// is still there reads whole, before and after the one whose data the file no longer
// holds all of, which is refused as cut short and gives no bytes; alike in "r", where
// the data is read straight from the file, and in "a", where libzip reads it (and
// says it).
TEST_F(ZipArchiveTest, AnArchiveCutAfterOpenReadsWhatIsLeft) {
  const std::string text = test_data::EnglishText(100000, 5);
  const std::string archive =
      BuildZip({{"first.txt", text}, {"stored", text, 0}, {"deflated", text, 8, 6}});
  const size_t stored = archive.find(text);
  const size_t deflated = archive.find("deflated") + 8;  // its local header's name
  ASSERT_NE(stored, std::string::npos);
  struct Case {
    const char* mode;
    int entry;
    size_t cut;  // the file's bytes left
  } const cases[] = {
      {"r", 1, stored + text.size() / 2}, {"a", 1, stored + text.size() / 2},
      {"r", 2, deflated + 100},           {"a", 2, deflated + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.entry));
    WriteFile(scratch / "cut.zip", archive);
    Object z = NewZip();
    ASSERT_TRUE(Open(z, scratch / "cut.zip", c.mode)) << Message(z);
    fs::resize_file(scratch / "cut.zip", c.cut);
    EXPECT_TRUE(h.Text(Read(z, 0)) == text) << Message(z);
    EXPECT_TRUE(Read(z, c.entry).IsNil());
    EXPECT_EQ(Lasterror(z), kErEof) << Message(z);
    const std::string message = Message(z);
    EXPECT_EQ(message, "entry \"" + Name(z, c.entry) + "\": Premature end of file");
    EXPECT_TRUE(h.Text(Read(z, 0)) == text) << Message(z);
    EXPECT_EQ(Lasterror(z), 0) << Message(z);
    h.Call(z, "Discard");
    h.Destroy(z);
  }
}

// Deflate's most: one literal zero, then matches of 258 bytes at distance 1 of 2 bits
// each (a dynamic block whose length-258 and distance codes are 1 bit long), so that
// `matches` of them make 1 + 258 * matches zeros at nearly 1032 bytes per byte.
std::string DeflatesMostRatio(uint32_t matches) {
  std::string out;
  uint32_t bits = 0, count = 0;
  auto put = [&](uint32_t value, int n) {  // n bits of value, the lowest first
    for (int i = 0; i < n; ++i) {
      bits |= ((value >> i) & 1) << count;
      if (++count == 8) out += static_cast<char>(bits), bits = 0, count = 0;
    }
  };
  auto code = [&](uint32_t value, int n) {  // a Huffman code, its highest bit first
    for (int i = n - 1; i >= 0; --i) put((value >> i) & 1, 1);
  };
  put(1, 1), put(2, 2);             // the last block, dynamic
  put(29, 5), put(0, 5), put(14, 4);  // 286 length codes, 1 distance code, 18 code-length codes
  // Code-length code lengths in their order (16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1):
  // 18 (zeros) 1 bit, 1 and 2 2 bits each; as codes 18 "0", 1 "10", 2 "11".
  const int order[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (int length : order) put(static_cast<uint32_t>(length), 3);
  auto zeros = [&](uint32_t n) { code(0, 1), put(n - 11, 7); };  // 18: 11-138 zeros
  code(3, 2);                    // literal 0: length 2
  zeros(138), zeros(117);        // 1-255: none
  code(3, 2);                    // 256, the block's end: length 2
  zeros(28);                     // 257-284: none
  code(2, 2);                    // 285, a length of 258: length 1
  code(2, 2);                    // distance 1: length 1
  // Lengths 285 "0", literal 0 "10", end "11"; distance 1 "0".
  code(2, 2);
  for (uint32_t i = 0; i < matches; ++i) code(0, 1), code(0, 1);
  code(3, 2);
  if (count > 0) out += static_cast<char>(bits);
  return out;
}

// An entry as highly compressed as deflate goes reads whole: the stated size that a
// buffer is made for is one its compressed data can give.
TEST_F(ZipArchiveTest, AnEntryAtDeflatesMostRatioReads) {
  const uint32_t matches = 65000;
  const std::string zeros(1 + 258 * size_t{matches}, '\0');
  const std::string packed = DeflatesMostRatio(matches);
  ASSERT_TRUE(RawInflate(packed, zeros.size() + 1) == zeros) << "zlib reads it otherwise";
  ASSERT_GT(static_cast<double>(zeros.size()) / static_cast<double>(packed.size()), 1031.0);
  Object z = OpenBuilt({{"zeros.bin", zeros, 8, 6, 0, 0, 20, std::nullopt, std::nullopt,
                         std::nullopt, packed}});
  Value whole = Read(z, 0);
  ASSERT_FALSE(whole.IsNil()) << Message(z);
  EXPECT_TRUE(h.Text(whole) == zeros);
  ASSERT_TRUE(h.Call(z, "ExtractEntry", {0, h.Folder((scratch / "zeros.bin").string())}).AsBool())
      << Message(z);
  EXPECT_TRUE(ReadFile(scratch / "zeros.bin") == zeros);
}

// A folder entry is a folder to every reader, also one that holds data: ReadEntry,
// OpenEntry and ExtractEntry refuse it alike, and ExtractAll makes the folder.
TEST_F(ZipArchiveTest, NoReaderReadsAFolderEntry) {
  Object z = OpenBuilt({{"stuffed/", "data a folder should not have"}, {"stuffed/x", "x"}});
  EXPECT_TRUE(Read(z, 0).IsNil());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_FALSE(h.Call(z, "OpenEntry", {0}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_NE(Message(z).find("a folder has no data"), std::string::npos) << Message(z);
  EXPECT_TRUE(h.GetProperty(z, "EntryEOF").AsBool());
  EXPECT_FALSE(h.Call(z, "ExtractEntry", {0, h.Folder((scratch / "out").string())}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_FALSE(fs::exists(scratch / "out"));
  fs::create_directory(scratch / "all");
  EXPECT_TRUE(h.Call(z, "ExtractAll", {h.Folder((scratch / "all").string())}).AsBool());
  using Tree = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(this->Tree(scratch / "all"), (Tree{{"stuffed/", ""}, {"stuffed/x", "x"}}));
}

// EntryEOF turns true with the piece that reaches the stated end, once the end is
// checked; the next ReadPiece gives nil with Lasterror 0.
TEST_F(ZipArchiveTest, EntryEofComesWithTheLastPiece) {
  Object z = OpenBuilt({{"ten", "0123456789"}});
  ASSERT_TRUE(h.Call(z, "OpenEntry", {0}).AsBool());
  EXPECT_FALSE(h.GetProperty(z, "EntryEOF").AsBool());
  EXPECT_EQ(h.Text(h.Call(z, "ReadPiece", {4})), "0123");
  EXPECT_FALSE(h.GetProperty(z, "EntryEOF").AsBool());
  EXPECT_EQ(h.Text(h.Call(z, "ReadPiece", {6})), "456789");
  EXPECT_TRUE(h.GetProperty(z, "EntryEOF").AsBool());
  EXPECT_EQ(Lasterror(z), 0);
  EXPECT_TRUE(h.Call(z, "ReadPiece", {6}).IsNil());
  EXPECT_EQ(Lasterror(z), 0);
  EXPECT_TRUE(h.Call(z, "ReadPiece", {0}).IsNil());
  EXPECT_EQ(Lasterror(z), kRefused);
  h.Call(z, "CloseEntry");
  EXPECT_TRUE(h.Call(z, "ReadPiece", {6}).IsNil());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_EQ(Message(z), "no entry is open");
}

// Entries whose stated fields lie, or that need what is not built in: ReadEntry,
// the pieces and ExtractEntry all refuse them with the same code, and nothing is
// written in place of the file.
TEST_F(ZipArchiveTest, DamagedAndUnsupportedEntriesNeverReadWrong) {
  const std::string text = test_data::EnglishText(50000, 5);
  struct Case {
    const char* what;
    ZipEntry entry;
    int code;
  };
  std::vector<Case> cases = {
      {"CRC wrong", {"e", text, 8, 6, 0, 0, 20, Crc(text) ^ 1}, kErCrc},
      {"stored CRC wrong", {"e", text, 0, 6, 0, 0, 20, Crc(text) ^ 0x80000000u}, kErCrc},
      {"size stated too large", {"e", text, 8, 6, 0, 0, 20, std::nullopt, 50001}, kErIncons},
      {"size stated too small", {"e", text, 8, 6, 0, 0, 20, std::nullopt, 49999}, kErIncons},
      {"stored size disagrees", {"e", text, 0, 6, 0, 0, 20, std::nullopt, 40000}, kErIncons},
      {"size beyond deflate's ratio", {"e", text, 8, 6, 0, 0, 20, std::nullopt, 0x7FFFFFF0}, kErIncons},
      {"deflate data damaged", {"e", text, 8, 6, 0, 0, 20, std::nullopt, std::nullopt, std::nullopt,
                                RawDeflate(text, 6).replace(100, 8, "garbage!")}, 0},
      {"deflate data cut", {"e", text, 8, 6, 0, 0, 20, std::nullopt, std::nullopt, std::nullopt,
                            RawDeflate(text, 6).substr(0, 2000)}, 0},
      {"encrypted, no password given", {"e", text, 0, 6, 1}, kErNoPasswd},
      {"PKWARE's strong encryption", {"e", text, 0, 6, 0x41}, kErEncrNotSupp},
      {"no data, a CRC-32 stated", {"e", "", 0, 6, 0, 0, 20, 0x12345678u}, kErCrc},
      // An entry stated empty is still read to its end: what its data holds shows.
      {"stated empty, deflated bytes there", {"e", "abc", 8, 6, 0, 0, 20, 0, 0}, kErIncons},
      {"stated empty, deflated nothing, a CRC-32 stated",
       {"e", "", 8, 6, 0, 0, 20, 0x12345678u}, kErCrc},
      {"method 12 (bzip2), data that is none", {"e", text, 12}, kErCompressedData},
      {"method 14 (LZMA), data that is none", {"e", text, 14}, kErCompressedData},
      {"method 93 (zstd)", {"e", text, 93}, kErCompNotSupp},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case" + std::to_string(n++) + ".zip";
    Object z = OpenBuilt({c.entry}, name);
    EXPECT_TRUE(Read(z, 0).IsNil());
    if (c.code != 0) {
      EXPECT_EQ(Lasterror(z), c.code) << Message(z);
    } else {
      EXPECT_NE(Lasterror(z), 0);
    }
    EXPECT_EQ(Message(z).rfind("entry \"e\": ", 0), 0u) << Message(z);
    EXPECT_FALSE(ReadPieces(z, 0, 4096));
    if (c.code != 0) EXPECT_EQ(Lasterror(z), c.code) << Message(z);
    WriteFile(scratch / "out.txt", "old");
    EXPECT_FALSE(h.Call(z, "ExtractEntry", {0, h.Folder((scratch / "out.txt").string())}).AsBool());
    EXPECT_EQ(ReadFile(scratch / "out.txt"), "old");
    h.Destroy(z);
  }
  // Nothing but the archives and the untouched file: every temporary file went.
  for (const auto& item : fs::directory_iterator(scratch.path())) {
    std::string file = item.path().filename().string();
    EXPECT_TRUE(file == "out.txt" || file.find(".zip") == file.size() - 4) << file;
  }
}

// ---- extracting ------------------------------------------------------------------------

TEST_F(ZipArchiveTest, ExtractAllWritesTheTree) {
  Object z = OpenBuilt({
      {"top.txt", "top"},
      {"a/", ""},
      {"a/b/c/deep.bin", RandomBytes(100000, 6)},
      {"implied/file.txt", test_data::EnglishText(20000, 7)},
      {"a/empty", ""},
      {"empty-folder/", "", 0},
      {"./dot/x", "x"},
      {"windows\\style.txt", "backslash"},
  });
  fs::create_directory(scratch / "out");
  ASSERT_TRUE(h.Call(z, "ExtractAll", {h.Folder((scratch / "out").string())}).AsBool()) << Message(z);
  EXPECT_EQ(Lasterror(z), 0);
  std::vector<std::pair<std::string, std::string>> want = {
      {"a/", ""}, {"a/b/", ""}, {"a/b/c/", ""}, {"a/b/c/deep.bin", RandomBytes(100000, 6)},
      {"a/empty", ""}, {"dot/", ""}, {"dot/x", "x"}, {"empty-folder/", ""},
      {"implied/", ""}, {"implied/file.txt", test_data::EnglishText(20000, 7)},
      {"top.txt", "top"}, {"windows/", ""}, {"windows/style.txt", "backslash"},
  };
  EXPECT_TRUE(Tree(scratch / "out") == want);
  // Again over what is there: files are replaced, folders kept.
  WriteFile(scratch / "out" / "top.txt", "changed");
  ASSERT_TRUE(h.Call(z, "ExtractAll", {h.Folder((scratch / "out").string())}).AsBool()) << Message(z);
  EXPECT_TRUE(Tree(scratch / "out") == want);
}

// Every name that would land outside the folder, or that Windows reads as something
// else, refuses the whole extraction before anything is written; the message names
// the entry.
TEST_F(ZipArchiveTest, ExtractAllRefusesEscapingNamesBeforeWritingAnything) {
  const char* const names[] = {
      "../evil.txt", "a/../../evil.txt", "a/..", "..\\evil.txt", "a\\..\\..\\evil.txt",
      "/etc/evil", "\\evil.txt", "C:evil.txt", "c:/evil.txt", "D:\\evil.txt",
      "CON", "nul.txt", "a/COM1", "LPT9.log", "aux", "PRN.", "a/b:stream", "what?.txt",
      "tab\there", "",
  };
  int n = 0;
  for (const char* bad : names) {
    SCOPED_TRACE(bad);
    const std::string file = "slip" + std::to_string(n) + ".zip";
    Object z = OpenBuilt({{"good.txt", "fine"}, {"sub/good.txt", "fine"}, {bad, "evil"}}, file);
    const fs::path out = scratch / ("out" + std::to_string(n++));
    fs::create_directory(out);
    EXPECT_FALSE(h.Call(z, "ExtractAll", {h.Folder(out.string())}).AsBool());
    EXPECT_EQ(Lasterror(z), kRefused);
    EXPECT_EQ(Message(z).rfind("entry \"" + std::string(bad) + "\": ", 0), 0u) << Message(z);
    EXPECT_TRUE(fs::is_empty(out));
    h.Destroy(z);
  }
  EXPECT_FALSE(fs::exists(scratch / "evil.txt"));
  EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "evil.txt"));
}

TEST_F(ZipArchiveTest, SymbolicLinksAreNeitherMadeNorFollowed) {
  // A Unix symbolic-link entry (mode 0120777 in the external attributes).
  Object z = OpenBuilt({{"ok.txt", "ok"}, {"link", "/etc/passwd", 0, 6, 0, 0120777u << 16, 3 << 8 | 20}});
  fs::create_directory(scratch / "out");
  EXPECT_FALSE(h.Call(z, "ExtractAll", {h.Folder((scratch / "out").string())}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_EQ(Message(z), "entry \"link\": symbolic links are not extracted");
  EXPECT_TRUE(fs::is_empty(scratch / "out"));
  // IsLink finds it first; ExtractEntry refuses it as ExtractAll does, and writes
  // nothing; ReadEntry and the pieces give the link's target.
  EXPECT_FALSE(h.Call(z, "IsLink", {0}).AsBool());
  EXPECT_TRUE(h.Call(z, "IsLink", {1}).AsBool());
  EXPECT_EQ(Lasterror(z), 0);
  EXPECT_FALSE(h.Call(z, "IsLink", {2}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_FALSE(h.Call(z, "ExtractEntry", {1, h.Folder((scratch / "link.txt").string())}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_EQ(Message(z), "entry \"link\": symbolic links are not extracted");
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "link.txt")));
  EXPECT_EQ(h.Text(Read(z, 1)), "/etc/passwd");
  EXPECT_EQ(ReadPieces(z, 1, 4), "/etc/passwd");
#if !defined(_WIN32)
  // A link already in the folder is not followed: not as a folder on the way, and a
  // file of its name replaces the link itself.
  fs::create_directory(scratch / "elsewhere");
  fs::create_directory(scratch / "out2");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "out2" / "sub");
  fs::create_symlink(scratch / "elsewhere" / "target.txt", scratch / "out2" / "file.txt");
  WriteFile(scratch / "elsewhere" / "target.txt", "untouched");
  Object y = OpenBuilt({{"file.txt", "new"}, {"sub/inner.txt", "inner"}}, "links.zip");
  EXPECT_FALSE(h.Call(y, "ExtractAll", {h.Folder((scratch / "out2").string())}).AsBool());
  EXPECT_EQ(Lasterror(y), kErOpen);
  EXPECT_EQ(Message(y).rfind("entry \"sub/inner.txt\": ", 0), 0u) << Message(y);
  EXPECT_FALSE(fs::exists(scratch / "elsewhere" / "inner.txt"));
  EXPECT_EQ(ReadFile(scratch / "elsewhere" / "target.txt"), "untouched");
  EXPECT_FALSE(fs::is_symlink(scratch / "out2" / "file.txt"));
  EXPECT_EQ(ReadFile(scratch / "out2" / "file.txt"), "new");
#endif
}

// The limit counts the stated sizes before anything is written, and the bytes
// written as they come, so an entry that inflates past its stated size stops too.
TEST_F(ZipArchiveTest, ExtractLimitStopsExtraction) {
  Object z = OpenBuilt({{"a.bin", std::string(600000, 'a')}, {"b.bin", std::string(600000, 'b')}});
  EXPECT_EQ(h.GetProperty(z, "ExtractLimit").AsDouble(), 4294967296.0);
  h.SetProperty(z, "ExtractLimit", 1000000.0);
  EXPECT_EQ(h.GetProperty(z, "ExtractLimit").AsDouble(), 1000000.0);
  fs::create_directory(scratch / "out");
  EXPECT_FALSE(h.Call(z, "ExtractAll", {h.Folder((scratch / "out").string())}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_EQ(Message(z), "entry \"b.bin\": the entries' stated sizes pass ExtractLimit");
  EXPECT_TRUE(fs::is_empty(scratch / "out"));
  h.SetProperty(z, "ExtractLimit", 500000.0);
  EXPECT_FALSE(h.Call(z, "ExtractEntry", {0, h.Folder((scratch / "two").string())}).AsBool());
  EXPECT_FALSE(fs::exists(scratch / "two"));
  h.SetProperty(z, "ExtractLimit", -5.0);
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_EQ(h.GetProperty(z, "ExtractLimit").AsDouble(), 500000.0);
  h.SetProperty(z, "ExtractLimit", 0.0);  // no limit
  EXPECT_EQ(Lasterror(z), 0);
  EXPECT_TRUE(MessageNil(z));
  EXPECT_TRUE(h.Call(z, "ExtractAll", {h.Folder((scratch / "out").string())}).AsBool()) << Message(z);
  // The limit is inclusive: entries of exactly that many bytes are written, a byte
  // less is refused.
  struct Case {
    double limit;
    int index;  // ExtractEntry of it, or -1 for ExtractAll
    bool done;
  } const cases[] = {{1200000, -1, true}, {1199999, -1, false}, {600000, 0, true}, {599999, 1, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    h.SetProperty(z, "ExtractLimit", c.limit);
    const fs::path to = scratch / ("limit" + std::to_string(n++));
    bool done;
    if (c.index < 0) {
      fs::create_directory(to);
      done = h.Call(z, "ExtractAll", {h.Folder(to.string())}).AsBool();
    } else {
      done = h.Call(z, "ExtractEntry", {c.index, h.Folder(to.string())}).AsBool();
    }
    EXPECT_EQ(done, c.done) << Message(z);
    EXPECT_EQ(Lasterror(z), c.done ? 0 : kRefused);
    EXPECT_EQ(fs::exists(to) && !fs::is_empty(to), c.done) << "written past the limit";
  }

  // An entry that states 1,000 bytes and inflates to 600,000: refused at the first
  // byte past its stated size; the entry written before it stays, it goes.
  Object y = OpenBuilt({{"first.txt", "first"},
                        {"bomb.bin", std::string(600000, 'z'), 8, 9, 0, 0, 20,
                         Crc(std::string(1000, 'z')), 1000}},
                       "bomb.zip");
  fs::create_directory(scratch / "out2");
  EXPECT_FALSE(h.Call(y, "ExtractAll", {h.Folder((scratch / "out2").string())}).AsBool());
  EXPECT_EQ(Lasterror(y), kErIncons) << Message(y);
  std::vector<std::pair<std::string, std::string>> left = {{"first.txt", "first"}};
  EXPECT_TRUE(Tree(scratch / "out2") == left);
}

TEST_F(ZipArchiveTest, ExtractEntryReplacesTheFileOnlyWhenWhole) {
  const std::string data = test_data::EnglishText(300000, 8);
  Object z = OpenBuilt({{"doc.txt", data}, {"dir/", "", 0}});
  WriteFile(scratch / "doc.txt", "previous");
  ASSERT_TRUE(h.Call(z, "ExtractEntry", {0, h.Folder((scratch / "doc.txt").string())}).AsBool());
  EXPECT_TRUE(ReadFile(scratch / "doc.txt") == data);
  EXPECT_FALSE(h.Call(z, "ExtractEntry", {1, h.Folder((scratch / "dir").string())}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  EXPECT_FALSE(h.Call(z, "ExtractEntry", {0, h.Folder((scratch / "no" / "such" / "x").string())}).AsBool());
  EXPECT_EQ(Lasterror(z), kErOpen);
  EXPECT_FALSE(h.Call(z, "ExtractEntry", {0, Value::Nil()}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
}

// ---- writing -------------------------------------------------------------------------

// Each level's deflate data is libdeflate's raw deflate at that level, no larger than
// zlib's at the same level; level 0 is stored, -1 is level 6; the general-purpose
// bits say the level (fastest below 3, maximum above 7) and the version needed is
// 2.0, as for zlib's data; names beyond ASCII carry the UTF-8 flag, ASCII names none;
// no ZIP64 field in a small archive.
TEST_F(ZipArchiveTest, WritesLibdeflatesBytesAndFlagsUtf8Names) {
  const std::string text = test_data::EnglishText(100000, 9);
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "new.zip", "w")) << Message(z);
  EXPECT_FALSE(fs::exists(scratch / "new.zip"));
  const int levels[] = {-1, 0, 1, 6, 9};
  for (int level : levels) {
    ASSERT_TRUE(AddString(z, "level" + std::to_string(level) + ".txt", text, level)) << Message(z);
  }
  ASSERT_TRUE(AddString(z, "\xC3\xBC" "ber.txt", "umlaut", 6));
  ASSERT_TRUE(AddString(z, "empty.txt", "", 6));
  ASSERT_TRUE(h.Call(z, "AddFolder", {h.Str("folder")}).AsBool());
  EXPECT_EQ(Count(z), 8);
  EXPECT_EQ(Name(z, 7), "folder/");
  EXPECT_TRUE(h.Call(z, "IsFolder", {7}).AsBool());
  EXPECT_TRUE(Read(z, 0).IsNil());
  EXPECT_EQ(Lasterror(z), kErChanged);
  h.Call(z, "Close");
  ASSERT_EQ(Lasterror(z), 0) << Message(z);
  std::vector<ParsedEntry> parsed = ParseZip(ReadFile(scratch / "new.zip"));
  ASSERT_EQ(parsed.size(), 8u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(levels[i]);
    const int level = levels[i] < 0 ? 6 : levels[i];
    EXPECT_EQ(parsed[i].method, level == 0 ? 0 : 8);
    EXPECT_TRUE(parsed[i].stored ==
                (level == 0 ? text : libdeflate_reference::RawDeflate(text, level)));
    if (level != 0) EXPECT_LE(parsed[i].stored.size(), RawDeflate(text, level).size());
    EXPECT_EQ(parsed[i].flags & 6, level == 0 ? 0 : level < 3 ? 4 : level > 7 ? 2 : 0);
    EXPECT_EQ(parsed[i].versionNeeded, level == 0 ? 10 : 20);
    EXPECT_EQ(parsed[i].crc, Crc(text));
    EXPECT_EQ(parsed[i].flags & 0x800, 0);
  }
  EXPECT_EQ(parsed[5].flags & 0x800, 0x800);
  for (const ParsedEntry& e : parsed) EXPECT_FALSE(e.zip64) << e.name;
  // And the class reads it back.
  ASSERT_TRUE(Open(z, scratch / "new.zip", "r"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(h.Text(Read(z, i)) == text);
  EXPECT_EQ(Name(z, 5), "\xC3\xBC" "ber.txt");
  EXPECT_EQ(h.Text(Read(z, 5)), "umlaut");
  EXPECT_FALSE(AddString(z, "more", "x", 6));
  EXPECT_EQ(Lasterror(z), kErRdOnly);
}

TEST_F(ZipArchiveTest, WhatPythonWroteReadsAndWhatTheClassWritesPythonReads) {
  SKIP_WITHOUT_PYTHON();
  Python(scratch.path(), R"(
import sys, zipfile, os
d = sys.argv[1]
with zipfile.ZipFile(os.path.join(d, 'py.zip'), 'w') as z:
    z.writestr(zipfile.ZipInfo('stored.txt', (2021, 2, 3, 4, 5, 6)), b'stored data' * 100)
    z.writestr(zipfile.ZipInfo('dir/deflated.txt', (1999, 12, 31, 23, 59, 58)), b'deflated ' * 5000,
               compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    z.writestr('\u00e9t\u00e9/\u65e5\u672c.txt', b'unicode', compress_type=zipfile.ZIP_DEFLATED)
    z.mkdir('empty') if hasattr(z, 'mkdir') else z.writestr('empty/', b'')
)");
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "py.zip", "r")) << Message(z);
  ASSERT_EQ(Count(z), 4);
  EXPECT_EQ(Name(z, 0), "stored.txt");
  EXPECT_EQ(h.Text(Read(z, 0)), [] { std::string s; for (int i = 0; i < 100; ++i) s += "stored data"; return s; }());
  EXPECT_EQ(h.Call(z, "Method", {1}).AsInt(), 8);
  EXPECT_EQ(h.Text(Read(z, 1)).size(), 45000u);
  EXPECT_EQ(Name(z, 2), "\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt");
  EXPECT_EQ(h.Text(Read(z, 2)), "unicode");
  EXPECT_TRUE(h.Call(z, "IsFolder", {3}).AsBool());
  // 2021-02-03 04:05:06 and 1999-12-31 23:59:58 (a DOS time holds even seconds).
  EXPECT_EQ(h.Call(z, "ModificationTime", {0}).AsDouble(), 1612325106.0 + 2082844800.0);
  EXPECT_EQ(h.Call(z, "ModificationTime", {1}).AsDouble(), 946684798.0 + 2082844800.0);

  // Changed by the class: one added, one renamed, one deleted, one replaced.
  ASSERT_TRUE(Open(z, scratch / "py.zip", "a")) << Message(z);
  ASSERT_TRUE(AddString(z, "added.bin", RandomBytes(5000, 10), 6));
  ASSERT_TRUE(h.Call(z, "Rename", {0, h.Str("renamed.txt")}).AsBool()) << Message(z);
  ASSERT_TRUE(h.Call(z, "Delete", {1}).AsBool()) << Message(z);
  EXPECT_EQ(Count(z), 4);
  EXPECT_EQ(Name(z, 1), "\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt");
  EXPECT_EQ(h.Call(z, "IndexOf", {h.Str("added.bin")}).AsInt(), 3);
  ASSERT_TRUE(AddString(z, "renamed.txt", "replaced", 0));
  EXPECT_EQ(Count(z), 4);
  h.Call(z, "Close");
  ASSERT_EQ(Lasterror(z), 0) << Message(z);
  std::string listing = Python(scratch.path(), R"(
import sys, zipfile, os, zlib
with zipfile.ZipFile(os.path.join(sys.argv[1], 'py.zip')) as z:
    assert z.testzip() is None
    for i in z.infolist():
        print(i.filename, i.compress_type, i.file_size, '%08x' % zlib.crc32(z.read(i)), i.flag_bits & 0x800)
)");
  char crcText[16];
  std::snprintf(crcText, sizeof crcText, "%08x", Crc(RandomBytes(5000, 10)));
  EXPECT_EQ(listing,
            "renamed.txt 0 8 " + [&] { char t[16]; std::snprintf(t, 16, "%08x", Crc("replaced")); return std::string(t); }() + " 0\n"
            "\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt 8 7 " +
                [&] { char t[16]; std::snprintf(t, 16, "%08x", Crc("unicode")); return std::string(t); }() + " 2048\n"
            "empty/ 0 0 00000000 0\n"
            "added.bin 8 5000 " + crcText + " 0\n");
}

// Close writes a new archive to a temporary file beside the old one, which it
// replaces only when complete: until then, and on Discard or a failure, the old
// file stays as it was and no temporary file is left.
TEST_F(ZipArchiveTest, TheOldArchiveStaysUntilTheNewOneIsWhole) {
  const std::string old = BuildZip({{"old.txt", "old contents"}});
  WriteFile(scratch / "a.zip", old);
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "a.zip", "w"));
  ASSERT_TRUE(AddString(z, "new.txt", "new", 6));
  EXPECT_EQ(ReadFile(scratch / "a.zip"), old);
  h.Call(z, "Discard");
  EXPECT_EQ(Lasterror(z), 0);
  EXPECT_EQ(ReadFile(scratch / "a.zip"), old);

  // A file added from disk is read at Close; gone by then, the archive is not written.
  WriteFile(scratch / "input.txt", "input");
  ASSERT_TRUE(Open(z, scratch / "a.zip", "a"));
  ASSERT_TRUE(h.Call(z, "AddFile", {h.Str("input.txt"), h.Folder((scratch / "input.txt").string()), 6}).AsBool())
      << Message(z);
  fs::remove(scratch / "input.txt");
  h.Call(z, "Close");
  EXPECT_NE(Lasterror(z), 0);
  EXPECT_FALSE(Message(z).empty());
  EXPECT_EQ(ReadFile(scratch / "a.zip"), old);
  // An entry replaced since Open reads only after Close.
  ASSERT_TRUE(Open(z, scratch / "a.zip", "a"));
  ASSERT_TRUE(AddString(z, "old.txt", "replaced", 6));
  EXPECT_TRUE(Read(z, 0).IsNil());
  EXPECT_EQ(Lasterror(z), kErChanged);
  EXPECT_EQ(h.Call(z, "CompressedSize", {0}).AsDouble(), -1);
  EXPECT_EQ(Size(z, 0), 8);
  h.Call(z, "Discard");
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(scratch.path())) files.push_back(item.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"a.zip"});
  h.Call(z, "Close");  // a second Close: nothing open
  EXPECT_EQ(Lasterror(z), 0);

  // AddFile of a file that is not there fails at once.
  ASSERT_TRUE(Open(z, scratch / "a.zip", "a"));
  EXPECT_FALSE(h.Call(z, "AddFile", {h.Str("x"), h.Folder((scratch / "missing").string()), 6}).AsBool());
  EXPECT_NE(Lasterror(z), 0);
  // The destructor writes what is pending, as Close does.
  WriteFile(scratch / "input.txt", "input");
  ASSERT_TRUE(h.Call(z, "AddFile", {h.Str("input.txt"), h.Folder((scratch / "input.txt").string()), 0}).AsBool());
  h.Destroy(z);
  Object y = NewZip();
  ASSERT_TRUE(Open(y, scratch / "a.zip", "r"));
  ASSERT_EQ(Count(y), 2);
  EXPECT_EQ(h.Text(Read(y, 1)), "input");
}

TEST_F(ZipArchiveTest, AnArchiveWithNoEntriesIsWrittenEmpty) {
  WriteFile(scratch / "full.zip", BuildZip({{"a", "a"}, {"b", "b"}}));
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "empty.zip", "w"));
  h.Call(z, "Close");
  EXPECT_EQ(Lasterror(z), 0) << Message(z);
  EXPECT_EQ(ReadFile(scratch / "empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ASSERT_TRUE(Open(z, scratch / "full.zip", "a"));
  ASSERT_TRUE(h.Call(z, "Delete", {0}).AsBool());
  ASSERT_TRUE(h.Call(z, "Delete", {0}).AsBool());
  EXPECT_EQ(Count(z), 0);
  h.Call(z, "Close");
  EXPECT_EQ(Lasterror(z), 0) << Message(z);
  EXPECT_EQ(ReadFile(scratch / "full.zip"), ReadFile(scratch / "empty.zip"));
  ASSERT_TRUE(Open(z, scratch / "full.zip", "r"));
  EXPECT_EQ(Count(z), 0);
}

TEST_F(ZipArchiveTest, AddingRefusesBadArguments) {
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "n.zip", "w"));
  struct Case {
    const char* what;
    std::string name;
    int level;
  } const cases[] = {
      {"empty name", "", 6},          {"name with a zero byte", std::string("a\0b", 3), 6},
      {"name not UTF-8", "\xFF.txt", 6}, {"level 10", "a", 10}, {"level -2", "a", -2},
      {"name of 65,536 bytes", std::string(65536, 'n'), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(AddString(z, c.name, "data", c.level));
    EXPECT_EQ(Lasterror(z), kRefused);
    EXPECT_FALSE(Message(z).empty());
  }
  EXPECT_EQ(Count(z), 0);
  ASSERT_TRUE(AddString(z, "a", "1", 6));
  ASSERT_TRUE(AddString(z, "a", "2", 6));  // the same name replaces
  EXPECT_EQ(Count(z), 1);
  ASSERT_TRUE(h.Call(z, "AddFolder", {h.Str("d/")}).AsBool());
  EXPECT_FALSE(h.Call(z, "AddFolder", {h.Str("d")}).AsBool());
  EXPECT_EQ(Lasterror(z), 10);  // ZIP_ER_EXISTS
  EXPECT_FALSE(h.Call(z, "Rename", {0, h.Str("d/")}).AsBool());
  EXPECT_NE(Lasterror(z), 0);
  EXPECT_FALSE(h.Call(z, "Delete", {2}).AsBool());
  EXPECT_EQ(Lasterror(z), kRefused);
  h.Call(z, "Close");
  EXPECT_EQ(Lasterror(z), 0);
  ASSERT_TRUE(Open(z, scratch / "n.zip", "r"));
  EXPECT_EQ(h.Text(Read(z, 0)), "2");
}

// A name fills a header's 16-bit length at most: 65,535 bytes are written and read
// back, one more is refused with its reason by every member that takes a name
// (AddFolder counts the '/' it adds).
TEST_F(ZipArchiveTest, NamesOfUpTo65535BytesAreTaken) {
  const std::string longest(65535, 'n'), folder(65534, 'f');
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "long.zip", "w"));
  ASSERT_TRUE(AddString(z, longest, "the longest name", 6)) << Message(z);
  ASSERT_TRUE(h.Call(z, "AddFolder", {h.Str(folder)}).AsBool()) << Message(z);
  ASSERT_TRUE(AddString(z, "short", "short", 6));
  WriteFile(scratch / "input.txt", "input");
  const std::string tooLong(65536, 'x');
  const std::vector<std::pair<const char*, std::vector<Value>>> refused = {
      {"AddString", {h.Str(tooLong), h.Str("data"), 6}},
      {"AddFile", {h.Str(tooLong), h.Folder((scratch / "input.txt").string()), 6}},
      {"AddFolder", {h.Str(std::string(65535, 'x'))}},
      {"Rename", {2, h.Str(tooLong)}},
  };
  for (const auto& [member, arguments] : refused) {
    SCOPED_TRACE(member);
    EXPECT_FALSE(h.Call(z, member, arguments).AsBool());
    EXPECT_EQ(Lasterror(z), kRefused);
    EXPECT_EQ(Message(z), "the name is longer than 65,535 bytes");
  }
  EXPECT_EQ(Count(z), 3);
  h.Call(z, "Close");
  ASSERT_EQ(Lasterror(z), 0) << Message(z);
  ASSERT_TRUE(Open(z, scratch / "long.zip", "r")) << Message(z);
  EXPECT_EQ(Name(z, 0), longest);
  EXPECT_EQ(h.Text(Read(z, 0)), "the longest name");
  EXPECT_EQ(Name(z, 1), folder + "/");
  EXPECT_EQ(Name(z, 2), "short");
}

// Each kind of change, made alone, is written by Close, and is listed before it: an
// entry added after a Delete too.
TEST_F(ZipArchiveTest, EachChangeAloneIsListedAndWritten) {
  struct Case {
    const char* what;
    std::function<void(Object)> change;
    std::vector<std::string> names;  // listed after the change, and after Close
  };
  const std::vector<Case> cases = {
      {"Rename", [&](Object z) { EXPECT_TRUE(h.Call(z, "Rename", {0, h.Str("renamed.txt")}).AsBool()); },
       {"renamed.txt", "b.txt"}},
      {"Delete", [&](Object z) { EXPECT_TRUE(h.Call(z, "Delete", {0}).AsBool()); }, {"b.txt"}},
      {"AddFolder after a Delete",
       [&](Object z) {
         EXPECT_TRUE(h.Call(z, "Delete", {0}).AsBool());
         EXPECT_TRUE(h.Call(z, "AddFolder", {h.Str("new")}).AsBool());
       },
       {"b.txt", "new/"}},
      {"AddString after a Delete",
       [&](Object z) {
         EXPECT_TRUE(h.Call(z, "Delete", {1}).AsBool());
         EXPECT_TRUE(AddString(z, "c.txt", "c", 6));
       },
       {"a.txt", "c.txt"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = scratch / ("change" + std::to_string(n++) + ".zip");
    WriteFile(archive, BuildZip({{"a.txt", "a"}, {"b.txt", "b"}}));
    Object z = NewZip();
    ASSERT_TRUE(Open(z, archive, "a"));
    c.change(z);
    auto listed = [&] {
      std::vector<std::string> names;
      for (int i = 0; i < Count(z); ++i) {
        names.push_back(Name(z, i));
        EXPECT_EQ(h.Call(z, "IndexOf", {h.Str(names.back())}).AsInt(), i);
        EXPECT_EQ(h.Call(z, "IsFolder", {i}).AsBool(), names.back().back() == '/');
      }
      return names;
    };
    EXPECT_EQ(listed(), c.names);
    h.Call(z, "Close");
    ASSERT_EQ(Lasterror(z), 0) << Message(z);
    ASSERT_TRUE(Open(z, archive, "r"));
    EXPECT_EQ(listed(), c.names);
    h.Destroy(z);
  }
}

// Comments are kept by a change: the archive's, and each entry's, also one renamed or
// replaced; a new archive has none.
TEST_F(ZipArchiveTest, ACommentStaysWithItsEntry) {
  std::vector<zip_test_data::Entry> entries(3);
  const char* const names[] = {"renamed.txt", "replaced.txt", "left.txt"};
  for (int i = 0; i < 3; ++i) {
    entries[i].name = names[i];
    entries[i].data = std::string("data of ") + names[i];
    entries[i].comment = std::string("the comment of ") + names[i];
  }
  zip_test_data::Layout layout;
  layout.comment = "the archive's comment";
  WriteFile(scratch / "c.zip", zip_test_data::Archive(entries, layout));
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "c.zip", "a"));
  ASSERT_TRUE(h.Call(z, "Rename", {0, h.Str("new name.txt")}).AsBool());
  ASSERT_TRUE(AddString(z, "replaced.txt", "new data", 6));
  ASSERT_TRUE(AddString(z, "added.txt", "added", 6));
  h.Call(z, "Close");
  ASSERT_EQ(Lasterror(z), 0) << Message(z);
  std::string comment;
  const std::vector<zip_test_data::Headers> after =
      zip_test_data::ReadHeaders(ReadFile(scratch / "c.zip"), &comment);
  EXPECT_EQ(comment, "the archive's comment");
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].name, "new name.txt");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i].comment, entries[i].comment) << i;
  EXPECT_EQ(after[3].comment, "");
  ASSERT_TRUE(Open(z, scratch / "new.zip", "w"));
  ASSERT_TRUE(AddString(z, "a.txt", "a", 6));
  h.Call(z, "Close");
  EXPECT_EQ(ReadFile(scratch / "new.zip").substr(ReadFile(scratch / "new.zip").size() - 2),
            std::string(2, '\0'));  // the end record's comment length
}

// A second Open closes the first archive as Close does, writing its changes.
TEST_F(ZipArchiveTest, ASecondOpenWritesTheFirstArchive) {
  WriteFile(scratch / "other.zip", BuildZip({{"o", "other"}}));
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "first.zip", "w"));
  ASSERT_TRUE(AddString(z, "f", "first", 6));
  ASSERT_TRUE(Open(z, scratch / "other.zip", "r"));
  EXPECT_EQ(Name(z, 0), "o");
  ASSERT_TRUE(Open(z, scratch / "first.zip", "r"));
  EXPECT_EQ(h.Text(Read(z, 0)), "first");
}

// ---- a full disk ---------------------------------------------------------------------

#if defined(_WIN32)
#define SKIP_WITHOUT_FILE_SIZE_LIMIT() \
  GTEST_SKIP() << "Wine gives a Windows program no way to fill a disk or limit a file's size"
struct FileSizeLimit {
  explicit FileSizeLimit(uint64_t) {}
};
#else
#define SKIP_WITHOUT_FILE_SIZE_LIMIT() (void)0

// While it lives, no file of this process grows past `bytes`: a write beyond fails
// with EFBIG, as on a full disk (SIGXFSZ, which would end the process, is ignored).
// The limit and the signal's handling are restored when it goes, also when an
// assertion leaves the test.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(sigaction(SIGXFSZ, &ignore, &oldAction_), 0);
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit_), 0);
    rlimit lowered = oldLimit_;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &oldLimit_);
    sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit oldLimit_ = {};
  struct sigaction oldAction_ = {};
};
#endif

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Close on a full disk: the new archive's temporary file is removed, the old file (or
// none) stays as it was, and Lasterror and ErrorMessage say why.
TEST_F(ZipArchiveTest, CloseOnAFullDiskLeavesTheOldFile) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  const std::vector<ZipEntry> oldEntries = {{"old.txt", test_data::EnglishText(20000, 11)},
                                            {"old.bin", RandomBytes(10000, 12), 0}};
  const std::string old = BuildZip(oldEntries);
  const std::string added = RandomBytes(400000, 13);
  struct Case {
    const char* what;
    const char* mode;
    bool existing;   // the archive is there before Open
    bool emptied;    // every entry deleted, so that an empty archive is written
    uint64_t limit;
  } const cases[] = {
      {"\"a\", an entry added", "a", true, false, 200000},
      {"\"a\", the limit below the old archive's size", "a", true, false, 1000},
      {"\"a\", every entry deleted", "a", true, true, 10},
      {"\"w\" over an archive", "w", true, false, 200000},
      {"\"w\" where there is no file", "w", false, false, 200000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = scratch / ("case" + std::to_string(n++));
    fs::create_directory(folder);
    const fs::path archive = folder / "archive.zip";
    if (c.existing) WriteFile(archive, old);
    const std::vector<std::string> before = Names(folder);
    Object z = NewZip();
    ASSERT_TRUE(Open(z, archive, c.mode)) << Message(z);
    if (c.emptied) {
      while (Count(z) > 0) ASSERT_TRUE(h.Call(z, "Delete", {0}).AsBool()) << Message(z);
    } else {
      ASSERT_TRUE(AddString(z, "added.bin", added, 0)) << Message(z);
    }
    {
      FileSizeLimit limit(c.limit);
      h.Call(z, "Close");
    }
    const int code = Lasterror(z);
    EXPECT_TRUE(code == 6 || code == 12) << code << " " << Message(z);
    EXPECT_NE(Message(z).find("written"), std::string::npos) << Message(z);
    // libzip passes on the system's reason; the empty archive, which the class writes
    // itself, comes with none.
    if (!c.emptied) EXPECT_NE(Message(z).find(std::strerror(EFBIG)), std::string::npos) << Message(z);
    EXPECT_EQ(Names(folder), before);
    if (c.existing) {
      EXPECT_TRUE(ReadFile(archive) == old);
      ASSERT_TRUE(Open(z, archive, "r")) << Message(z);
      ASSERT_EQ(Count(z), 2);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Name(z, i), oldEntries[i].name);
        EXPECT_TRUE(h.Text(Read(z, i)) == oldEntries[i].data) << Message(z);
      }
    }
    h.Destroy(z);
  }
}

// Extracting on a full disk: False with the entry named, a file of the name as it
// was, no temporary file left; ExtractAll keeps the entries written before.
TEST_F(ZipArchiveTest, ExtractingOnAFullDiskLeavesTheFileAsItWas) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  const std::string big = RandomBytes(300000, 14);
  // Past the size decoded whole, so that it is written in pieces.
  const std::string huge(17 << 20, 'h');
  WriteFile(scratch / "a.zip", BuildZip({{"first.txt", "first"},
                                         {"big.bin", big, 0},
                                         {"huge.bin", huge, 8, 1},
                                         {"after.txt", "after"}}));
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "a.zip", "r")) << Message(z);
  struct Case {
    int index;
    const char* name;
  } const cases[] = {{1, "big.bin"}, {2, "huge.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = scratch / ("entry-" + std::string(c.name));
    fs::create_directory(folder);
    WriteFile(folder / c.name, "the file as it was");
    bool extracted = true;
    {
      FileSizeLimit limit(100000);
      extracted = h.Call(z, "ExtractEntry", {c.index, h.Folder((folder / c.name).string())}).AsBool();
    }
    EXPECT_FALSE(extracted);
    EXPECT_EQ(Lasterror(z), 6) << Message(z);
    EXPECT_EQ(Message(z), "entry \"" + std::string(c.name) + "\": the file could not be written");
    EXPECT_EQ(Names(folder), std::vector<std::string>{c.name});
    EXPECT_TRUE(ReadFile(folder / c.name) == "the file as it was");
  }

  // ExtractAll stops at the entry that does not fit: the one before is written, the
  // file of its name stays as it was, nothing after it is written.
  const fs::path out = scratch / "out";
  fs::create_directory(out);
  WriteFile(out / "big.bin", "the file as it was");
  bool extracted = true;
  {
    FileSizeLimit limit(100000);
    extracted = h.Call(z, "ExtractAll", {h.Folder(out.string())}).AsBool();
  }
  EXPECT_FALSE(extracted);
  EXPECT_EQ(Lasterror(z), 6) << Message(z);
  EXPECT_EQ(Message(z), "entry \"big.bin\": the file could not be written");
  std::vector<std::pair<std::string, std::string>> left = {{"big.bin", "the file as it was"},
                                                           {"first.txt", "first"}};
  EXPECT_TRUE(Tree(out) == left);
  // Without the limit, all of it.
  ASSERT_TRUE(h.Call(z, "ExtractAll", {h.Folder(out.string())}).AsBool()) << Message(z);
  EXPECT_TRUE(ReadFile(out / "big.bin") == big);
  EXPECT_TRUE(ReadFile(out / "huge.bin") == huge);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"after.txt", "big.bin", "first.txt", "huge.bin"}));
}

// ---- the archive on disk: other writers, permissions, modes ----------------------------

// The files in a folder but those named, for what a Close left beside the archive.
std::vector<std::string> NamesBut(const fs::path& folder, const std::vector<std::string>& but) {
  std::vector<std::string> names;
  for (const std::string& name : Names(folder)) {
    if (std::find(but.begin(), but.end(), name) == but.end()) names.push_back(name);
  }
  return names;
}

// Each way another writer can change the archive between Open with "a" and Close
// leaves a file that is not the one opened: Close keeps it as it is, refuses with 15
// and says why, and leaves no temporary file.
TEST_F(ZipArchiveTest, CloseKeepsAnArchiveThatChangedSinceOpen) {
  const std::string old = BuildZip({{"old.txt", "old contents"}});
  const std::string same = BuildZip({{"old.txt", "OLD CONTENTS"}});
  ASSERT_EQ(same.size(), old.size());
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool windows;  // Windows lets nobody replace or remove a file that is open
  } const cases[] = {
      {"grown in place, its time set back",
       [](const fs::path& p) {
         const fs::file_time_type time = fs::last_write_time(p);
         std::ofstream(p, std::ios::app | std::ios::binary) << "more";
         fs::last_write_time(p, time);
       },
       true},
      {"rewritten in place, same size, its time 1 microsecond on",
       [&](const fs::path& p) {
         const fs::file_time_type time = fs::last_write_time(p);
         std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << same;
         fs::last_write_time(p, time + std::chrono::microseconds(1));
       },
       true},
      {"replaced by a file of the same size and time",
       [&](const fs::path& p) {
         WriteFile(p.string() + ".new", same);
         fs::last_write_time(p.string() + ".new", fs::last_write_time(p));
         fs::rename(p.string() + ".new", p);
       },
       false},
      {"removed", [](const fs::path& p) { fs::remove(p); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
#if defined(_WIN32)
    if (!c.windows) continue;
#endif
    SCOPED_TRACE(c.what);
    const fs::path folder = scratch / ("case" + std::to_string(n++));
    fs::create_directory(folder);
    const fs::path archive = folder / "a.zip";
    WriteFile(archive, old);
    Object z = NewZip();
    ASSERT_TRUE(Open(z, archive, "a")) << Message(z);
    ASSERT_TRUE(AddString(z, "new.txt", "new", 6));
    c.change(archive);
    const bool there = fs::exists(archive);
    const std::string left = there ? ReadFile(archive) : "";
    EXPECT_NE(left, old);
    const std::vector<std::string> before = Names(folder);
    h.Call(z, "Close");
    EXPECT_EQ(Lasterror(z), kErChanged) << Message(z);
    EXPECT_NE(Message(z).find("changed since Open"), std::string::npos) << Message(z);
    EXPECT_EQ(fs::exists(archive), there);
    if (there) EXPECT_EQ(ReadFile(archive), left);
    EXPECT_EQ(Names(folder), before);
    h.Destroy(z);
  }
}

// Two objects change one archive and both Close: one change lands, and the other
// object's Close says that its change did not. Where a file may be replaced while
// open (POSIX), the first Close writes and the second finds the file changed (15);
// Windows replaces no file that another handle holds open, so there the first Close
// fails (2) and the second, finding the file as it opened it, writes.
TEST_F(ZipArchiveTest, TwoWritersOfOneArchiveLoseNoChangeSilently) {
  WriteFile(scratch / "a.zip", BuildZip({{"old.txt", "old"}}));
  Object first = NewZip(), second = NewZip();
  ASSERT_TRUE(Open(first, scratch / "a.zip", "a"));
  ASSERT_TRUE(Open(second, scratch / "a.zip", "a"));
  ASSERT_TRUE(AddString(first, "first.txt", "1", 6));
  ASSERT_TRUE(AddString(second, "second.txt", "2", 6));
  h.Call(first, "Close");
  const int firstCode = Lasterror(first);
  h.Call(second, "Close");
  const int secondCode = Lasterror(second);
#if defined(_WIN32)
  EXPECT_EQ(firstCode, 2) << Message(first);
  EXPECT_EQ(secondCode, 0) << Message(second);
  const std::string landed = "second.txt";
#else
  EXPECT_EQ(firstCode, 0) << Message(first);
  EXPECT_EQ(secondCode, kErChanged) << Message(second);
  const std::string landed = "first.txt";
#endif
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "a.zip", "r")) << Message(z);
  ASSERT_EQ(Count(z), 2);
  EXPECT_EQ(Name(z, 0), "old.txt");
  EXPECT_EQ(Name(z, 1), landed);
  EXPECT_EQ(Names(scratch.path()), std::vector<std::string>{"a.zip"});
}

// The check comes just before the new archive takes the old one's place: a change
// made while Close is writing (once its temporary file is there) is found too.
TEST_F(ZipArchiveTest, CloseChecksTheArchiveJustBeforeReplacingIt) {
  const std::string old = BuildZip({{"old.txt", "old"}});
  WriteFile(scratch / "a.zip", old);
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "a.zip", "a"));
  // Random data at level 9: writing it takes a while after the temporary file appears.
  ASSERT_TRUE(AddString(z, "big.bin", RandomBytes(8 << 20, 21), 9));
  bool changed = false;
  std::thread writer([&] {
    for (int i = 0; i < 20000 && !changed; ++i) {
      if (Names(scratch.path()).size() > 1) {
        std::ofstream(scratch / "a.zip", std::ios::app | std::ios::binary) << "more";
        changed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  h.Call(z, "Close");
  writer.join();
  ASSERT_TRUE(changed) << "no temporary file was seen";
  EXPECT_EQ(Lasterror(z), kErChanged) << Message(z);
  EXPECT_EQ(ReadFile(scratch / "a.zip"), old + "more");
  EXPECT_EQ(Names(scratch.path()), std::vector<std::string>{"a.zip"});
}

// "a" and "w" on a file that nobody may write (its mode bits, or on Windows its
// read-only attribute) are refused at Open with 11, "Permission denied", the file
// left as it was; reading it is not. Root is held to the mode bits too.
TEST_F(ZipArchiveTest, ChangingAReadOnlyArchiveIsRefusedAtOpen) {
  const std::string old = BuildZip({{"old.txt", "old"}});
  const fs::perms kRead = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  struct Case {
    const char* what;
    fs::perms permissions;
  } const cases[] = {
      {"read-only for all (0444)", kRead},
      {"readable by its owner only (0400)", fs::perms::owner_read},
      {"readable and executable (0555)",
       kRead | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = scratch / ("ro" + std::to_string(n++) + ".zip");
    WriteFile(archive, old);
    fs::permissions(archive, c.permissions);
    const fs::perms before = fs::status(archive).permissions();
    for (const char* mode : {"a", "w"}) {
      SCOPED_TRACE(mode);
      Object z = NewZip();
      EXPECT_FALSE(Open(z, archive, mode));
      EXPECT_EQ(Lasterror(z), kErOpen) << Message(z);
      EXPECT_NE(Message(z).find(std::strerror(EACCES)), std::string::npos) << Message(z);
      EXPECT_EQ(Count(z), 0);
      h.Call(z, "Close");
      EXPECT_EQ(Lasterror(z), 0);
      h.Destroy(z);
    }
    EXPECT_EQ(ReadFile(archive), old);
    EXPECT_EQ(fs::status(archive).permissions(), before);
    Object z = NewZip();
    ASSERT_TRUE(Open(z, archive, "r")) << Message(z);
    EXPECT_EQ(h.Text(Read(z, 0)), "old");
    h.Destroy(z);
    // Writable again, it opens for changing.
    fs::permissions(archive, fs::perms::owner_write, fs::perm_options::add);
    z = NewZip();
    EXPECT_TRUE(Open(z, archive, "a")) << Message(z);
    h.Destroy(z);
  }
  EXPECT_EQ(Names(scratch.path()), (std::vector<std::string>{"ro0.zip", "ro1.zip", "ro2.zip"}));
}

// An archive of another user's, in a folder this user may write (where a rename
// would replace it): refused at Open with 11 as well. Made here as root, and opened
// in a child process that has become the user nobody.
TEST_F(ZipArchiveTest, ChangingAnotherUsersArchiveIsRefusedAtOpen) {
#if defined(_WIN32)
  GTEST_SKIP() << "Wine runs every Windows program as one user";
#else
  if (geteuid() != 0) GTEST_SKIP() << "not root: no file of another user can be made here";
  const fs::path shared = scratch / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  const std::string old = BuildZip({{"old.txt", "old"}});
  WriteFile(shared / "root.zip", old);
  fs::permissions(shared / "root.zip", fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 as expected, 2 could not become nobody, 3 "a" not refused or with
    // another code, 4 "r" refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    Object z = NewZip();
    if (Open(z, shared / "root.zip", "a") || Lasterror(z) != kErOpen) _exit(3);
    if (!Open(z, shared / "root.zip", "r")) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(shared / "root.zip"), old);
  EXPECT_EQ(Names(shared), std::vector<std::string>{"root.zip"});
#endif
}

// AddFile takes regular files only (a symbolic link is followed to one): a folder, a
// pipe, a device or a link to a folder is refused at once (11), a dangling link as
// a missing file (9), and the archive's other changes are written at Close.
TEST_F(ZipArchiveTest, AddFileTakesOnlyRegularFiles) {
  fs::create_directory(scratch / "folder");
  WriteFile(scratch / "target.txt", "the link's target");
  struct Case {
    const char* what;
    std::string path;
    int code;
    const char* says;
  };
  std::vector<Case> cases = {
      {"a folder", (scratch / "folder").string(), kErOpen, "it is a folder"},
      {"no such file", (scratch / "missing").string(), kErNoEnt, "No such file"},
  };
#if defined(_WIN32)
  cases.push_back({"the NUL device", "NUL", kErOpen, "it is no regular file"});
#else
  ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0644), 0);
  fs::create_directory_symlink(scratch / "folder", scratch / "folder-link");
  fs::create_symlink(scratch / "missing", scratch / "dangling");
  fs::create_symlink(scratch / "target.txt", scratch / "file-link");
  cases.push_back({"a FIFO", (scratch / "fifo").string(), kErOpen, "it is no regular file"});
  cases.push_back({"a device", "/dev/null", kErOpen, "it is no regular file"});
  cases.push_back(
      {"a link to a folder", (scratch / "folder-link").string(), kErOpen, "it is a folder"});
  cases.push_back(
      {"a dangling link", (scratch / "dangling").string(), kErNoEnt, "could not be read"});
#endif
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "a.zip", "w"));
  ASSERT_TRUE(AddString(z, "kept.txt", "kept", 6));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (h.Call(z, "AddFile", {h.Str("x"), h.Folder(c.path), 6}).AsBool()) {
      h.Call(z, "Discard");  // a pipe would block Close
      FAIL() << "added";
    }
    EXPECT_EQ(Lasterror(z), c.code) << Message(z);
    EXPECT_NE(Message(z).find(c.says), std::string::npos) << Message(z);
  }
  EXPECT_EQ(Count(z), 1);
  std::vector<std::string> want = {"kept.txt"};
#if !defined(_WIN32)
  ASSERT_TRUE(
      h.Call(z, "AddFile", {h.Str("linked.txt"), h.Folder((scratch / "file-link").string()), 6})
          .AsBool())
      << Message(z);
  want.push_back("linked.txt");
#endif
  h.Call(z, "Close");
  ASSERT_EQ(Lasterror(z), 0) << Message(z);
  ASSERT_TRUE(Open(z, scratch / "a.zip", "r"));
  ASSERT_EQ(Count(z), static_cast<int>(want.size()));
  for (int i = 0; i < Count(z); ++i) EXPECT_EQ(Name(z, i), want[i]);
  EXPECT_EQ(h.Text(Read(z, 0)), "kept");
  if (want.size() > 1) EXPECT_EQ(h.Text(Read(z, 1)), "the link's target");
}

// Entries added from strings are stored as Unix files of mode 0644, folders 0755 (as
// zip, CPython and 7-Zip store them, never writable by others); a file added keeps
// its own permission bits (on Windows 0644, 0444 when read-only). Under them, the
// MS-DOS folder and read-only bits, as Info-ZIP zip sets them. CPython reads the
// same modes (zip_peer_check.py has unzip, 7z and bsdtar read them on every target).
TEST_F(ZipArchiveTest, AddedEntriesCarryUnixModes) {
  struct File {
    const char* name;
    fs::perms permissions;
    uint32_t posixMode, windowsMode;
  } const files[] = {
      {"script.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec, 0100755, 0100644},
      {"private.key", fs::perms::owner_read | fs::perms::owner_write, 0100600, 0100644},
      {"shared.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read, 0100664, 0100644},
      {"readonly.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
       0100444, 0100444},
  };
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "modes.zip", "w"));
  ASSERT_TRUE(AddString(z, "string.txt", "from a string", 6));
  ASSERT_TRUE(h.Call(z, "AddFolder", {h.Str("folder")}).AsBool());
  std::vector<std::pair<std::string, uint32_t>> want = {{"string.txt", 0100644},
                                                         {"folder/", 040755}};
  for (const File& f : files) {
    WriteFile(scratch / f.name, f.name);
    fs::permissions(scratch / f.name, f.permissions);
    ASSERT_TRUE(
        h.Call(z, "AddFile", {h.Str(f.name), h.Folder((scratch / f.name).string()), 6}).AsBool())
        << Message(z);
#if defined(_WIN32)
    want.emplace_back(f.name, f.windowsMode);
#else
    want.emplace_back(f.name, f.posixMode);
#endif
  }
  h.Call(z, "Close");
  ASSERT_EQ(Lasterror(z), 0) << Message(z);
  std::vector<ParsedEntry> parsed = ParseZip(ReadFile(scratch / "modes.zip"));
  ASSERT_EQ(parsed.size(), want.size());
  std::string listing;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(parsed[i].name, want[i].first);
    EXPECT_EQ(parsed[i].madeBy >> 8, 3);  // Unix
    const uint32_t mode = want[i].second;
    const uint32_t dos = (mode & 0170000) == 040000 ? 0x10 : (mode & 0200) ? 0 : 1;
    EXPECT_EQ(parsed[i].external, mode << 16 | dos) << std::oct << (parsed[i].external >> 16);
    char line[64];
    std::snprintf(line, sizeof line, "%s %o\n", want[i].first.c_str(), want[i].second);
    listing += line;
  }
#if !defined(_WIN32)
  EXPECT_EQ(Python(scratch.path(), R"(
import sys, zipfile, os
with zipfile.ZipFile(os.path.join(sys.argv[1], 'modes.zip')) as z:
    for i in z.infolist():
        print(i.filename, '%o' % (i.external_attr >> 16))
)"),
            listing);
#endif
}

#if !defined(_WIN32)
// While it lives, the process's umask is `mask`.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// Every file and folder under `root` with its permission bits, "name 755" a line.
std::string ModesOf(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    char line[300];
    std::snprintf(line, sizeof line, "%s %o", fs::relative(item.path(), root).c_str(),
                  static_cast<unsigned>(item.symlink_status().permissions()));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}
#endif

// Extracted files get the permission bits the entry states (Unix ones; 0444 for an
// MS-DOS read-only entry; else 0666), and folders 0777, each less the umask: as
// bsdtar (and 7z) extracting the same archive under the same umask give them.
TEST_F(ZipArchiveTest, ExtractedFilesFollowTheUmaskAndTheirStoredModes) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows files have no permission bits";
#else
  constexpr uint16_t kUnix = 3 << 8 | 20, kDos = 20;
  WriteFile(scratch / "modes.zip",
            BuildZip({
                {"plain.txt", "plain", 8, 6, 0, 0100644u << 16, kUnix},
                {"tool.sh", "#!/bin/sh\n", 8, 6, 0, 0100755u << 16, kUnix},
                {"private.key", "key", 8, 6, 0, 0100600u << 16, kUnix},
                {"readonly.txt", "ro", 8, 6, 0, 0100444u << 16 | 1, kUnix},
                {"loose.txt", "loose", 8, 6, 0, 0100666u << 16, kUnix},
                {"dos.txt", "dos", 8, 6, 0, 0x20, kDos},
                {"dos-readonly.txt", "dos", 8, 6, 0, 0x21, kDos},
                {"folder/", "", 0, 6, 0, 040755u << 16 | 0x10, kUnix},
                {"implied/deep/file.txt", "deep", 8, 6, 0, 0100644u << 16, kUnix},
            }));
  struct Case {
    mode_t umask;
    const char* tool, *plain, *folder;  // the modes of tool.sh, plain.txt and folder
  } const cases[] = {{022, "755", "644", "755"}, {077, "700", "600", "700"}};
  Object z = NewZip();
  ASSERT_TRUE(Open(z, scratch / "modes.zip", "r"));
  for (const Case& c : cases) {
    char mask[8];
    std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(c.umask));
    SCOPED_TRACE(std::string("umask ") + mask);
    const fs::path ours = scratch / (std::string("ours-") + mask);
    const fs::path theirs = scratch / (std::string("bsdtar-") + mask);
    fs::create_directory(ours);
    fs::create_directory(theirs);
    {
      Umask set(c.umask);
      ASSERT_TRUE(h.Call(z, "ExtractAll", {h.Folder(ours.string())}).AsBool()) << Message(z);
      ASSERT_TRUE(
          h.Call(z, "ExtractEntry", {1, h.Folder((ours / "tool-copy.sh").string())}).AsBool());
    }
    const std::string command = std::string("umask ") + mask +
                                " && bsdtar -x --no-same-permissions -f '" +
                                (scratch / "modes.zip").string() + "' -C '" + theirs.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::copy_file(theirs / "tool.sh", theirs / "tool-copy.sh", fs::copy_options::copy_symlinks);
    const std::string modes = ModesOf(ours);
    EXPECT_EQ(modes, ModesOf(theirs));
    for (const auto& [name, mode] : {std::pair<std::string, std::string>{"tool.sh", c.tool},
                                     {"tool-copy.sh", c.tool}, {"plain.txt", c.plain},
                                     {"folder", c.folder}, {"implied/deep", c.folder}}) {
      EXPECT_NE(modes.find(name + " " + mode + "\n"), std::string::npos) << name << "\n" << modes;
    }
  }
#endif
}

#if defined(_WIN32)
// Paths in UTF-8 beyond ASCII open by their Unicode name, for the archive and for
// what is extracted from it.
TEST_F(ZipArchiveTest, Utf8PathsOpenByTheirUnicodeName) {
  const std::string folder = scratch.path().string() + "\\\xC3\xBC" "ber";
  fs::create_directory(scratch.path() / L"\u00FC" L"ber");
  Object z = NewZip();
  const std::string archive = folder + "\\\xE6\x97\xA5.zip";
  ASSERT_TRUE(h.Call(z, "Open", {h.Folder(archive), h.Str("w")}).AsBool()) << Message(z);
  ASSERT_TRUE(AddString(z, "\xC3\xA9.txt", "accent", 6));
  h.Call(z, "Close");
  ASSERT_EQ(Lasterror(z), 0) << Message(z);
  EXPECT_TRUE(fs::exists(scratch.path() / L"\u00FC" L"ber" / L"\u65E5.zip"));
  ASSERT_TRUE(h.Call(z, "Open", {h.Folder(archive), h.Str("r")}).AsBool()) << Message(z);
  ASSERT_TRUE(h.Call(z, "ExtractAll", {h.Folder(folder)}).AsBool()) << Message(z);
  EXPECT_EQ(ReadFile(scratch.path() / L"\u00FC" L"ber" / L"\u00E9.txt"), "accent");
}
#endif

}  // namespace
