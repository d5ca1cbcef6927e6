// ZipArchiveQRT against the zip tools nobody here wrote. zip_peer_archives.py
// (run by CTest first, on every target) makes archives with Info-ZIP zip, 7z,
// bsdtar, jar and CPython's zipfile, each with CPython's listing of it; here each is
// read through the class, listed and read whole, byte for byte. Then the class
// writes and changes archives, and zip_peer_check.py (run by CTest after) tests and
// unpacks them with unzip, 7z, CPython's zipfile and bsdtar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "libdeflate_reference.h"
#include "standin_host.h"
#include "test_support.h"
#include "zip_support.h"
#include "zip_test_data.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
using zip_support::Zip;

const fs::path kPeers = ZIP_PEERS_DIR;
const fs::path kWritten = fs::path(ZIP_PEERS_DIR) / "written";

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}
std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// One line of a manifest: an entry as CPython's zipfile lists it.
struct Listed {
  int index = 0;
  std::string name;
  uint64_t size = 0;
  uint32_t crc = 0;
  int method = 0;
  bool folder = false;
  int time[6] = {};
  std::string data;  // "file:...", "hex:..." or "zeros:<n>:<hex tail>"
};

std::vector<Listed> Manifest(const std::string& archive) {
  std::ifstream in(kPeers / (archive + ".manifest"));
  std::vector<Listed> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string index, name, size, crc, method, folder, time, data;
    std::getline(fields, index, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, crc, '\t');
    std::getline(fields, method, '\t');
    std::getline(fields, folder, '\t');
    std::getline(fields, time, '\t');
    std::getline(fields, data, '\t');
    Listed e;
    e.index = std::stoi(index);
    e.name = FromHex(name);
    e.size = std::stoull(size);
    e.crc = static_cast<uint32_t>(std::stoul(crc));
    e.method = std::stoi(method);
    e.folder = folder == "1";
    std::istringstream t(time);
    for (int& v : e.time) t >> v;
    e.data = data;
    entries.push_back(e);
  }
  return entries;
}

// The bytes an entry holds (not for "zeros:" entries).
std::string Expected(const Listed& e) {
  if (e.data.rfind("file:", 0) == 0) {
    return ReadFile(kPeers / zip_support::Utf8Path(e.data.substr(5)));
  }
  if (e.data.rfind("hex:", 0) == 0) return FromHex(e.data.substr(4));
  ADD_FAILURE() << "no bytes to compare for " << e.data;
  return "";
}

std::vector<std::string> PeerArchives() {
  std::vector<std::string> names;
  std::ifstream in(kPeers / "archives.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

class ZipPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPeers / "archives.txt")) {
      GTEST_SKIP() << "no peer archives in " << kPeers.string()
                   << ": CTest makes them first (zip_peer_archives)";
    }
  }
  void TearDown() override { test_support::ExpectHostClean(host); }

  Host host = Host::Load(standin::PluginPath("Presspack"), QuietOptions());
  ScratchFolder scratch;

  static standin::Options QuietOptions() {
    standin::Options options;
    options.logServiceCalls = false;  // tens of thousands of calls for the largest archive
    return options;
  }

  // The listing the class gives is CPython's, entry for entry.
  void ExpectListing(Zip& zip, const Listed& e) {
    SCOPED_TRACE("entry " + std::to_string(e.index) + " " + e.name);
    EXPECT_EQ(zip.Name(e.index), e.name);
    EXPECT_EQ(zip.Size(e.index), static_cast<double>(e.size));
    EXPECT_EQ(zip.Crc(e.index), static_cast<int32_t>(e.crc));
    EXPECT_EQ(zip.Method(e.index), e.method);
    EXPECT_EQ(zip.IsFolder(e.index), e.folder);
    EXPECT_FALSE(zip.IsEncrypted(e.index));
    EXPECT_EQ(zip.ModificationTime(e.index),
              zip_support::TotalSeconds(e.time[0], e.time[1], e.time[2], e.time[3], e.time[4],
                                        e.time[5]));
  }

  // Read whole through ReadEntry: the bytes, or nil with Lasterror 0 when empty; a
  // folder has no data to read (nil, Lasterror -1).
  void ExpectData(Zip& zip, const Listed& e) {
    SCOPED_TRACE("entry " + std::to_string(e.index) + " " + e.name);
    const std::string expected = Expected(e);
    std::optional<std::string> got = zip.ReadEntry(e.index);
    if (e.folder) {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(zip.Lasterror(), -1);
      return;
    }
    if (expected.empty()) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value()) << zip.ErrorMessage();
      EXPECT_TRUE(*got == expected) << got->size() << " bytes read, " << expected.size()
                                    << " expected";
    }
    EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  }
};

// Every entry of every peer's archive: listed as CPython lists it, read whole and
// in pieces of an odd size, byte for byte, IndexOf finding each name.
TEST_F(ZipPeers, EveryArchiveListsAndReadsAsThePeerWroteIt) {
  for (const std::string& archive : PeerArchives()) {
    if (archive == "cpython-many.zip" || archive == "cpython-big.zip") continue;
    SCOPED_TRACE(archive);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(kPeers / archive, "r")) << zip.ErrorMessage();
    EXPECT_EQ(zip.Lasterror(), 0);
    const std::vector<Listed> entries = Manifest(archive);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(zip.Count(), static_cast<int>(entries.size()));
    for (const Listed& e : entries) {
      ExpectListing(zip, e);
      ExpectData(zip, e);
      EXPECT_EQ(zip.IndexOf(e.name), e.index) << e.name;
      if (!e.folder && e.size > 0) {
        std::optional<std::string> pieces = zip.ReadInPieces(e.index, 4099);
        ASSERT_TRUE(pieces.has_value()) << zip.ErrorMessage();
        EXPECT_TRUE(*pieces == Expected(e)) << e.name;
      }
    }
    zip.Close();
    EXPECT_EQ(zip.Lasterror(), 0);
  }
}

// The tree each tool archived, unpacked by ExtractAll: every file and folder, and
// nothing more.
TEST_F(ZipPeers, ExtractAllUnpacksEachPeersArchiveToItsFiles) {
  for (const std::string& archive : PeerArchives()) {
    if (archive == "cpython-many.zip" || archive == "cpython-big.zip") continue;
    SCOPED_TRACE(archive);
    std::map<std::string, std::string> expected;
    for (const Listed& e : Manifest(archive)) {
      std::string name = e.name;
      if (e.folder) name.pop_back();
      expected[name] = e.folder ? "<folder>" : Expected(e);
      for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
           slash = name.rfind('/', slash - 1)) {
        expected[name.substr(0, slash)] = "<folder>";
      }
    }
    const fs::path into = scratch / archive;
    fs::create_directories(into);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(kPeers / archive, "r")) << zip.ErrorMessage();
    ASSERT_TRUE(zip.ExtractAll(into)) << zip.ErrorMessage();
    EXPECT_EQ(zip.Lasterror(), 0);
    EXPECT_TRUE(zip_support::TreeOf(into) == expected);
  }
}

// ZIP64 by entry count: CPython's 70,000 entries, each named and read.
TEST_F(ZipPeers, MoreThan65535EntriesFromCPython) {
  const std::vector<Listed> entries = Manifest("cpython-many.zip");
  ASSERT_EQ(entries.size(), 70000u);
  Zip zip(host);
  ASSERT_TRUE(zip.Open(kPeers / "cpython-many.zip", "r")) << zip.ErrorMessage();
  ASSERT_EQ(zip.Count(), 70000);
  for (const Listed& e : entries) {
    ASSERT_EQ(zip.Name(e.index), e.name);
    if (e.index % 97 == 0 || e.index >= 65530) {
      ExpectListing(zip, e);
      ExpectData(zip, e);
    }
    host.DropUnused();
  }
  EXPECT_EQ(zip.IndexOf("many/69999.txt"), 69999);
  EXPECT_EQ(zip.IndexOf("many/70000.txt"), -1);
  EXPECT_FALSE(zip.Name(70000).has_value());
  EXPECT_EQ(zip.Size(70000), -1);
}

// ZIP64 by size: an entry past 4 GiB, read in pieces (no host string holds it
// whole on a 32-bit target), its size stated as a double. Made only for
// PLUGIN_LONG_TESTS=1.
TEST_F(ZipPeers, AnEntryPast4GiBFromCPython) {
  if (!fs::exists(kPeers / "cpython-big.zip")) {
    GTEST_SKIP() << "the archive with an entry past 4 GiB is made only with PLUGIN_LONG_TESTS=1";
  }
  const std::vector<Listed> entries = Manifest("cpython-big.zip");
  Zip zip(host);
  ASSERT_TRUE(zip.Open(kPeers / "cpython-big.zip", "r")) << zip.ErrorMessage();
  ASSERT_EQ(zip.Count(), static_cast<int>(entries.size()));
  for (const Listed& e : entries) {
    ExpectListing(zip, e);
    if (e.data.rfind("zeros:", 0) != 0) {
      ExpectData(zip, e);
      continue;
    }
    const size_t colon = e.data.find(':', 6);
    const uint64_t zeros = std::stoull(e.data.substr(6, colon - 6));
    const std::string tail = FromHex(e.data.substr(colon + 1));
    ASSERT_GT(e.size, uint64_t{1} << 32);
    ASSERT_TRUE(zip.OpenEntry(e.index)) << zip.ErrorMessage();
    uint64_t at = 0;
    std::string end;
    bool allZeros = true;
    while (std::optional<std::string> piece = zip.ReadPiece(1 << 20)) {
      for (size_t i = 0; i < piece->size(); ++i) {
        if (at + i < zeros) {
          allZeros = allZeros && (*piece)[i] == 0;
        } else {
          end += (*piece)[i];
        }
      }
      at += piece->size();
      host.DropUnused();
    }
    EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
    EXPECT_TRUE(zip.EntryEOF());
    zip.CloseEntry();
    EXPECT_EQ(at, e.size);
    EXPECT_TRUE(allZeros);
    EXPECT_EQ(end, tail);
  }
}

// --- archives the class writes, for zip_peer_check.py ---

// The listing zip_peer_check.py compares each tool's unpacking with: one line per
// file or folder (a folder's name ends in '/'), name and bytes in hex.
void WriteExpected(const fs::path& archive, const std::map<std::string, std::string>& entries) {
  std::string lines;
  for (const auto& [name, data] : entries) lines += ToHex(name) + "\t" + ToHex(data) + "\n";
  WriteFile(archive.string() + ".expected", lines);
}

// What the class reads back of an archive it wrote: the same entries.
void ExpectReadBack(Host& host, const fs::path& archive,
                    const std::map<std::string, std::string>& entries) {
  Zip zip(host);
  ASSERT_TRUE(zip.Open(archive, "r")) << zip.ErrorMessage();
  ASSERT_EQ(zip.Count(), static_cast<int>(entries.size()));
  for (const auto& [name, data] : entries) {
    const int i = zip.IndexOf(name);
    ASSERT_GE(i, 0) << name;
    EXPECT_EQ(zip.IsFolder(i), !name.empty() && name.back() == '/') << name;
    EXPECT_EQ(zip.Size(i), static_cast<double>(data.size())) << name;
    EXPECT_EQ(zip.Crc(i), static_cast<int32_t>(zip_test_data::Crc32(data))) << name;
    EXPECT_EQ(zip.ReadEntry(i).value_or(""), data) << name;
  }
}

class ZipPeersWritten : public ZipPeers {
 protected:
  void SetUp() override {
    ZipPeers::SetUp();
    fs::create_directories(kWritten);
  }
};

// Entries at every level, stored at 0; deflated entries as libdeflate's raw deflate
// at that level gives them, byte count for byte count; a folder, an empty entry, a name
// beyond ASCII, an entry from a file.
TEST_F(ZipPeersWritten, NewArchiveAtEveryLevel) {
  const fs::path archive = kWritten / "class-levels.zip";
  std::map<std::string, std::string> entries;
  Zip zip(host);
  ASSERT_TRUE(zip.Open(archive, "w")) << zip.ErrorMessage();
  const std::string text = test_data::EnglishText(60000, 4);
  for (int level = -1; level <= 9; ++level) {
    const std::string name = "levels/" + std::to_string(level) + ".txt";
    ASSERT_TRUE(zip.AddString(name, text, level)) << zip.ErrorMessage();
    entries[name] = text;
  }
  entries["levels/"] = "";
  const std::string random = test_data::RandomBytes(200000, 5);
  ASSERT_TRUE(zip.AddString("random.bin", random, 6));
  entries["random.bin"] = random;
  ASSERT_TRUE(zip.AddString("empty.txt", "", 6));
  entries["empty.txt"] = "";
  ASSERT_TRUE(zip.AddFolder("folder/empty/"));
  entries["folder/"] = "";
  entries["folder/empty/"] = "";
  const std::string utf8Name = "\xe5\x90\x8d\xe5\x89\x8d/Gr\xc3\xbc\xc3\x9f" "e.txt";
  ASSERT_TRUE(zip.AddString(utf8Name, "\xc3\xbc\n", 9));
  entries[utf8Name] = "\xc3\xbc\n";
  entries["\xe5\x90\x8d\xe5\x89\x8d/"] = "";
  const std::string fileData = test_data::BinaryRecords(150000, 6);
  WriteFile(scratch / "source.bin", fileData);
  ASSERT_TRUE(zip.AddFile("from a file.bin", scratch / "source.bin", 1));
  entries["from a file.bin"] = fileData;
  zip.Close();
  ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();

  // The class's own entries: no folder entries but the one it was asked for.
  std::map<std::string, std::string> made;
  for (const auto& [name, data] : entries) {
    if (name.back() != '/' || name == "folder/empty/") made[name] = data;
  }
  ExpectReadBack(host, archive, made);
  Zip back(host);
  ASSERT_TRUE(back.Open(archive, "r"));
  for (int level = -1; level <= 9; ++level) {
    const int i = back.IndexOf("levels/" + std::to_string(level) + ".txt");
    EXPECT_EQ(back.Method(i), level == 0 ? 0 : 8) << level;
    if (level != 0) {
      EXPECT_EQ(back.CompressedSize(i),
                static_cast<double>(
                    libdeflate_reference::RawDeflate(text, level < 0 ? 6 : level).size()))
          << "level " << level;
    }
  }
  WriteExpected(archive, entries);
}

// An archive of Info-ZIP's changed in place: an entry deleted, one renamed, one
// replaced, one added; the rest as they were.
TEST_F(ZipPeersWritten, ChangedArchiveOfInfoZip) {
  const fs::path archive = kWritten / "class-changed.zip";
  fs::copy_file(kPeers / "infozip-9.zip", archive, fs::copy_options::overwrite_existing);
  std::map<std::string, std::string> entries;
  for (const Listed& e : Manifest("infozip-9.zip")) entries[e.name] = Expected(e);
  Zip zip(host);
  ASSERT_TRUE(zip.Open(archive, "a")) << zip.ErrorMessage();
  ASSERT_TRUE(zip.Delete(zip.IndexOf("random.bin"))) << zip.ErrorMessage();
  entries.erase("random.bin");
  ASSERT_TRUE(zip.Rename(zip.IndexOf("text.txt"), "renamed/text.txt")) << zip.ErrorMessage();
  entries["renamed/text.txt"] = entries["text.txt"];
  entries.erase("text.txt");
  ASSERT_TRUE(zip.AddString("empty.txt", "no longer empty\n", 9));
  entries["empty.txt"] = "no longer empty\n";
  ASSERT_TRUE(zip.AddString("sub/added.txt", "added by the class\n", 6));
  entries["sub/added.txt"] = "added by the class\n";
  EXPECT_EQ(zip.Count(), static_cast<int>(entries.size()));
  zip.Close();
  ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  ExpectReadBack(host, archive, entries);
  entries["renamed/"] = "";
  WriteExpected(archive, entries);
}

// Past 65,535 entries the class writes ZIP64; its name tells zip_peer_check.py
// that a ZIP64 end record belongs there (and nowhere else).
TEST_F(ZipPeersWritten, MoreThan65535EntriesWriteZip64) {
  const fs::path archive = kWritten / "class-many-zip64.zip";
  std::map<std::string, std::string> entries;
  Zip zip(host);
  ASSERT_TRUE(zip.Open(archive, "w")) << zip.ErrorMessage();
  for (int i = 0; i < 65600; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "n/%05d", i);
    const std::string data = std::to_string(i) + "\n";
    ASSERT_TRUE(zip.AddString(name, data, 0)) << zip.ErrorMessage();
    entries[name] = data;
    if (i % 1000 == 0) host.DropUnused();
  }
  EXPECT_EQ(zip.Count(), 65600);
  zip.Close();
  ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  {
    Zip back(host);
    ASSERT_TRUE(back.Open(archive, "r")) << back.ErrorMessage();
    ASSERT_EQ(back.Count(), 65600);
    EXPECT_EQ(back.Name(65599), "n/65599");
    EXPECT_EQ(back.ReadEntry(65599), "65599\n");
  }
  entries["n/"] = "";
  WriteExpected(archive, entries);
}

}  // namespace
