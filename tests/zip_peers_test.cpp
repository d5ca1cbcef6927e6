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
#include <functional>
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
  bool encrypted = false;
};

// LZMA entries (method 14): read once libzip has the method's algorithm; until
// then refused as a method not supported (16), never read wrong.
constexpr bool kLzmaBuiltIn = true;

std::vector<Listed> Manifest(const std::string& archive) {
  std::ifstream in(kPeers / (archive + ".manifest"));
  std::vector<Listed> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string index, name, size, crc, method, folder, time, data, encrypted;
    std::getline(fields, index, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, crc, '\t');
    std::getline(fields, method, '\t');
    std::getline(fields, folder, '\t');
    std::getline(fields, time, '\t');
    std::getline(fields, data, '\t');
    std::getline(fields, encrypted, '\t');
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
    e.encrypted = encrypted == "1";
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

// The password the archive was made with (its .password file), or nullopt.
std::optional<std::string> PasswordOf(const std::string& archive) {
  if (!fs::exists(kPeers / (archive + ".password"))) return std::nullopt;
  return ReadFile(kPeers / (archive + ".password"));
}

// Whether the class reads the entry's method in this build.
bool MethodBuiltIn(const Listed& e) { return e.method != 14 || kLzmaBuiltIn; }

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
    EXPECT_EQ(zip.IsEncrypted(e.index), e.encrypted);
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
    if (!MethodBuiltIn(e)) {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(zip.Lasterror(), 16) << zip.ErrorMessage();
      return;
    }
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
    if (std::optional<std::string> password = PasswordOf(archive)) {
      ASSERT_TRUE(zip.SetPassword(*password));
    }
    const std::vector<Listed> entries = Manifest(archive);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(zip.Count(), static_cast<int>(entries.size()));
    for (const Listed& e : entries) {
      ExpectListing(zip, e);
      ExpectData(zip, e);
      EXPECT_EQ(zip.IndexOf(e.name), e.index) << e.name;
      if (!e.folder && e.size > 0 && MethodBuiltIn(e)) {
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
    bool builtIn = true;
    for (const Listed& e : Manifest(archive)) {
      builtIn = builtIn && MethodBuiltIn(e);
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
    if (std::optional<std::string> password = PasswordOf(archive)) {
      ASSERT_TRUE(zip.SetPassword(*password));
    }
    if (!builtIn) {
      EXPECT_FALSE(zip.ExtractAll(into));
      EXPECT_EQ(zip.Lasterror(), 16) << zip.ErrorMessage();
      EXPECT_TRUE(fs::is_empty(into));
      continue;
    }
    ASSERT_TRUE(zip.ExtractAll(into)) << zip.ErrorMessage();
    EXPECT_EQ(zip.Lasterror(), 0);
    EXPECT_TRUE(zip_support::TreeOf(into) == expected);
  }
}

// Each peer's encrypted archive without its password, and with a wrong one: every
// reader refuses every encrypted entry with its code (26 none, 27 wrong), naming
// it, gives no data and writes no file; ExtractAll writes nothing at all. An empty
// password is none. The right one, given for one entry only, opens that entry.
TEST_F(ZipPeers, EncryptedArchivesWithoutTheirPasswordGiveNothing) {
  int archives = 0;
  for (const std::string& archive : PeerArchives()) {
    const std::optional<std::string> password = PasswordOf(archive);
    if (!password) continue;
    ++archives;
    SCOPED_TRACE(archive);
    const std::vector<Listed> entries = Manifest(archive);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(kPeers / archive, "r")) << zip.ErrorMessage();
    for (const char* given : {"", "none", "Pa55 w0rd?"}) {
      SCOPED_TRACE(std::string("password \"") + given + "\"");
      const std::string none = given;
      if (none != "none") ASSERT_TRUE(zip.SetPassword(given));
      const int code = none == "Pa55 w0rd?" ? 27 : 26;
      // A wrong password passes traditional encryption's check byte one time in 256
      // (or 128), and is then refused by the data's CRC-32 (27 too, once read); it
      // passes AES's check one time in 65,536, and the authentication code refuses
      // the data (7). The archives are made afresh at each run.
      auto refused = [code](int got) { return got == code || (code == 27 && got == 7); };
      for (const Listed& e : entries) {
        if (!e.encrypted) continue;
        // An empty entry has no data a wrong password could spoil: one that passes the
        // check byte reads it, rightly, as empty (no CRC-32 can tell).
        auto passes = [&](int got) { return code == 27 && e.size == 0 && got == 0; };
        EXPECT_FALSE(zip.ReadEntry(e.index).has_value()) << e.name;
        if (!passes(zip.Lasterror())) {
          EXPECT_TRUE(refused(zip.Lasterror())) << zip.ErrorMessage();
          EXPECT_NE(zip.ErrorMessage().find(e.name), std::string::npos) << zip.ErrorMessage();
        }
        int piecesCode = 0;
        const std::optional<std::string> pieces = zip.ReadInPieces(e.index, 4096, &piecesCode);
        if (passes(piecesCode)) {
          EXPECT_EQ(pieces, std::optional<std::string>(""));
        } else {
          EXPECT_FALSE(pieces.has_value());
          EXPECT_TRUE(refused(piecesCode)) << piecesCode;
        }
        const bool extracted = zip.ExtractEntry(e.index, scratch / "entry.out");
        if (extracted && passes(zip.Lasterror())) {
          EXPECT_EQ(ReadFile(scratch / "entry.out"), "");
          fs::remove(scratch / "entry.out");
        } else {
          EXPECT_FALSE(extracted);
          EXPECT_TRUE(refused(zip.Lasterror())) << zip.ErrorMessage();
          EXPECT_FALSE(fs::exists(scratch / "entry.out"));
        }
      }
      const fs::path into = scratch / "all";
      fs::create_directories(into);
      EXPECT_FALSE(zip.ExtractAll(into));
      EXPECT_EQ(zip.Lasterror(), code) << zip.ErrorMessage();
      EXPECT_TRUE(fs::is_empty(into));
    }
    // The archive's password wrong, one entry's right.
    for (const Listed& e : entries) {
      if (!e.encrypted || e.size == 0) continue;
      ASSERT_TRUE(zip.SetEntryPassword(e.index, *password));
      EXPECT_TRUE(zip.ReadEntry(e.index) == Expected(e)) << e.name;
      EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
      break;
    }
    // Close clears every password: opened again, the entries ask for one.
    zip.Close();
    ASSERT_TRUE(zip.Open(kPeers / archive, "r"));
    for (const Listed& e : entries) {
      if (!e.encrypted) continue;
      EXPECT_FALSE(zip.ReadEntry(e.index).has_value());
      EXPECT_EQ(zip.Lasterror(), 26) << zip.ErrorMessage();
    }
  }
  EXPECT_GT(archives, 0) << "no encrypted archive among the peers'";
}

// Traditional encryption checks a password by one byte of the entry's header, so
// about one wrong password in 256 passes it (one in 128 where libzip takes the
// time's byte or the CRC-32's): its data then decrypts to bytes that fail the
// entry's checks. Thousands of wrong passwords on Info-ZIP's deflated and stored
// entries: none gives data, whole, in pieces or extracted, each is 27, and some
// passed the check byte (their message says so).
TEST_F(ZipPeers, NoWrongTraditionalPasswordGivesData) {
  for (const char* archive : {"infozip-e.zip", "infozip-e-0.zip"}) {
    if (!fs::exists(kPeers / archive)) {
      GTEST_SKIP() << archive << " absent: Info-ZIP zip was not there";
    }
    SCOPED_TRACE(archive);
    int text = -1;
    for (const Listed& e : Manifest(archive)) {
      if (e.name == "sub/dir/deep.txt") text = e.index;
    }
    ASSERT_GE(text, 0);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(kPeers / archive, "r")) << zip.ErrorMessage();
    int passedTheCheck = 0;
    for (int i = 0; i < 3000; ++i) {
      const std::string wrong = "wrong " + std::to_string(i);
      ASSERT_TRUE(zip.SetPassword(wrong));
      ASSERT_FALSE(zip.ReadEntry(text).has_value()) << wrong << " read";
      ASSERT_EQ(zip.Lasterror(), 27) << wrong << ": " << zip.ErrorMessage();
      const bool passed = zip.ErrorMessage().find("did not decrypt") != std::string::npos;
      passedTheCheck += passed;
      if (passed || i % 10 == 0) {
        ASSERT_FALSE(zip.ReadInPieces(text, 700).has_value()) << wrong << " read in pieces";
        ASSERT_FALSE(zip.ExtractEntry(text, scratch / "deep.txt")) << wrong << " extracted";
        ASSERT_EQ(zip.Lasterror(), 27) << wrong << ": " << zip.ErrorMessage();
        ASSERT_FALSE(fs::exists(scratch / "deep.txt"));
      }
      host.DropUnused();
    }
    EXPECT_GT(passedTheCheck, 0) << "no wrong password passed the check byte";
    ASSERT_TRUE(zip.SetPassword(*PasswordOf(archive)));
    EXPECT_TRUE(zip.ReadEntry(text).has_value()) << zip.ErrorMessage();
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

// 7-Zip's AES-256 entries of every size, each as CPython lists it: IsEncrypted; Method
// the method their data is compressed with inside the encryption (the AES extra's, 0
// or 8), which CPython and 7-Zip show as 99 and "AES-256 Deflate"; CompressedSize the
// stated size (salt, check and code included), under 20 bytes too; the CRC-32 that
// AE-2 states (0). Without the password reading is refused (26), whole and in pieces;
// with it each reads as the file 7-Zip was given, under 20 bytes too.
TEST_F(ZipPeers, AesEntriesListTheirMethodAndSizes) {
  const fs::path archive = kPeers / "aes" / "7z-aes.zip";
  if (!fs::exists(archive)) GTEST_SKIP() << "no 7z, so no AES archive in " << archive.string();
  std::ifstream manifest(kPeers / "aes" / "aes.manifest");
  Zip zip(host);
  ASSERT_TRUE(zip.Open(archive, "r")) << zip.ErrorMessage();
  int n = 0;
  for (std::string line; std::getline(manifest, line); ++n) {
    std::istringstream fields(line);
    int index, method, version;
    std::string name;
    double size, compressed;
    uint32_t crc;
    fields >> index;
    fields.ignore(1);
    std::getline(fields, name, '\t');
    fields >> size >> compressed >> crc >> method >> version;
    SCOPED_TRACE(name);
    EXPECT_EQ(zip.Name(index), name);
    EXPECT_TRUE(zip.IsEncrypted(index));
    EXPECT_EQ(zip.Method(index), method);
    EXPECT_EQ(zip.Size(index), size);
    EXPECT_EQ(zip.CompressedSize(index), compressed);
    EXPECT_EQ(zip.Lasterror(), 0);
    EXPECT_EQ(zip.Crc(index), static_cast<int32_t>(crc));
    EXPECT_EQ(version, 2);
    EXPECT_FALSE(zip.ReadEntry(index).has_value());
    EXPECT_EQ(zip.Lasterror(), 26);
    int code = 0;
    EXPECT_FALSE(zip.ReadInPieces(index, 4096, &code).has_value());
    EXPECT_EQ(code, 26);
    ASSERT_TRUE(zip.SetPassword("Secret"));
    const std::string file = ReadFile(kPeers / "aes-tree" / zip_support::Utf8Path(name));
    EXPECT_TRUE(zip.ReadEntry(index) == file) << zip.ErrorMessage();
    EXPECT_TRUE(zip.ReadInPieces(index, 4096) == file) << zip.ErrorMessage();
    ASSERT_TRUE(zip.SetPassword(""));
  }
  EXPECT_EQ(n, zip.Count());
  EXPECT_EQ(n, 5);
}

// Symbolic links as Info-ZIP (zip -y), 7-Zip (-snl) and bsdtar store them: IsLink
// finds each that CPython's mode reads as a link; ReadEntry gives its target; both
// extractors refuse it, writing nothing; and a loop of ExtractEntry over the other
// entries, making the folders, extracts everything else.
TEST_F(ZipPeers, SymbolicLinksAreFoundReadAndNeverExtracted) {
  std::vector<fs::path> archives;
  for (const auto& item : fs::directory_iterator(kPeers / "links")) {
    if (item.path().extension() == ".zip") archives.push_back(item.path());
  }
  ASSERT_FALSE(archives.empty());
  for (const fs::path& archive : archives) {
    const std::string name = archive.filename().string();
    SCOPED_TRACE(name);
    std::ifstream manifest(archive.string() + ".manifest");
    struct Line {
      std::string name, data;
      bool link;
    };
    std::vector<Line> lines;
    for (std::string line; std::getline(manifest, line);) {
      std::istringstream fields(line);
      std::string index, hexName, link, data;
      std::getline(fields, index, '\t');
      std::getline(fields, hexName, '\t');
      std::getline(fields, link, '\t');
      std::getline(fields, data, '\t');
      lines.push_back({FromHex(hexName), FromHex(data), link == "1"});
    }
    Zip zip(host);
    ASSERT_TRUE(zip.Open(archive, "r")) << zip.ErrorMessage();
    ASSERT_EQ(zip.Count(), static_cast<int>(lines.size()));
    int links = 0;
    const fs::path out = scratch / name;
    fs::create_directories(out);
    EXPECT_FALSE(zip.ExtractAll(out));
    EXPECT_EQ(zip.Lasterror(), -1);
    EXPECT_NE(zip.ErrorMessage().find("symbolic links are not extracted"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(out));
    std::map<std::string, std::string> extracted;
    for (int i = 0; i < zip.Count(); ++i) {
      const Line& e = lines[i];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(zip.Name(i), e.name);
      EXPECT_EQ(zip.IsLink(i), e.link);
      EXPECT_EQ(zip.Lasterror(), 0);
      if (zip.IsFolder(i)) {
        fs::create_directories(out / zip_support::Utf8Path(e.name));
        continue;
      }
      EXPECT_EQ(zip.ReadEntry(i).value_or(""), e.data);
      const fs::path file = out / zip_support::Utf8Path(e.name);
      fs::create_directories(file.parent_path());
      EXPECT_EQ(zip.ExtractEntry(i, file), !e.link) << zip.ErrorMessage();
      if (e.link) {
        ++links;
        EXPECT_EQ(zip.Lasterror(), -1);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      } else {
        extracted[e.name] = e.data;
      }
    }
    EXPECT_EQ(links, 2);
    std::map<std::string, std::string> files;
    for (const auto& [path, data] : zip_support::TreeOf(out)) {
      if (data != "<folder>") files[path] = data;
    }
    std::map<std::string, std::string> want;
    for (const auto& [path, data] : extracted) want[path.rfind("./", 0) == 0 ? path.substr(2) : path] = data;
    EXPECT_EQ(files, want);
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
  fs::permissions(scratch / "source.bin",  // kept in the entry (but on Windows)
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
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
  // The modes stored: 0644 for strings, 0755 for folders, a file's own (Windows has
  // none: 0644).
  std::string modes;
  for (const auto& [name, data] : made) {
    uint32_t mode = name.back() == '/' ? 040755 : 0100644;
#if !defined(_WIN32)
    if (name == "from a file.bin") {
      mode = 0100000 | static_cast<uint32_t>(fs::status(scratch / "source.bin").permissions());
    }
#endif
    char octal[16];
    std::snprintf(octal, sizeof octal, "%o", mode);
    modes += ToHex(name) + "\t" + octal + "\n";
  }
  WriteFile(archive.string() + ".modes", modes);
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

// The password of the archives written with one, beyond ASCII in UTF-8, as the
// tools are given it.
const std::string kWrittenPassword = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, 2024!";

// Archives written with a password, in each encryption, and with each method at
// levels of its own, each entry's method and encryption read back here and the
// archive handed to zip_peer_check.py with its password (its .password file) to be
// tested and unpacked by every tool that reads what it holds.
TEST_F(ZipPeersWritten, PasswordsAndMethods) {
  constexpr int kDefault = -2;  // Encryption left as it is: AES-256
  struct Case {
    const char* archive;
    int encryption;  // kDefault, or a kEncryption value; no password for 0
    int method;
    std::vector<int> levels;
  };
  const std::vector<Case> cases = {
      {"class-aes256.zip", kDefault, 8, {-1, 1, 9, 0}},
      {"class-aes192.zip", 258, 8, {6}},
      {"class-aes128.zip", 257, 8, {6, 0}},
      {"class-traditional.zip", 1, 8, {-1, 0}},
      {"class-bzip2.zip", 0, 12, {1, 9, -1}},
      {"class-xz.zip", 0, 95, {0, 6, -1}},
      {"class-lzma.zip", 0, 14, {0, 6, 9, -1}},
      {"class-aes256-bzip2.zip", kDefault, 12, {-1}},
      {"class-traditional-bzip2.zip", 1, 12, {3}},
      {"class-aes128-xz.zip", 257, 95, {3}},
      {"class-aes256-lzma.zip", kDefault, 14, {-1}},
  };
  const std::string text = test_data::EnglishText(80000, 8);
  const std::string random = test_data::RandomBytes(50000, 9);
  const std::string fileData = test_data::BinaryRecords(70000, 10);
  WriteFile(scratch / "source.bin", fileData);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = kWritten / c.archive;
    const bool password = c.encryption != 0;
    std::map<std::string, std::string> entries;
    std::map<std::string, int> methods;
    Zip zip(host);
    ASSERT_TRUE(zip.Open(archive, "w")) << zip.ErrorMessage();
    if (password) ASSERT_TRUE(zip.SetPassword(kWrittenPassword));
    if (c.encryption != kDefault) zip.SetEncryption(c.encryption);
    EXPECT_EQ(zip.Encryption(), c.encryption == kDefault ? 259 : c.encryption);
    for (int level : c.levels) {
      const std::string name = "text/" + std::to_string(level) + ".txt";
      ASSERT_TRUE(zip.AddStringWith(name, text, level, c.method)) << zip.ErrorMessage();
      entries[name] = text;
      methods[name] = c.method == 8 && level == 0 ? 0 : c.method;
    }
    ASSERT_TRUE(zip.AddStringWith("random.bin", random, c.levels[0], c.method));
    ASSERT_TRUE(zip.AddStringWith("empty.txt", "", -1, c.method));
    ASSERT_TRUE(zip.AddFileWith("from a file.bin", scratch / "source.bin", -1, c.method));
    ASSERT_TRUE(zip.AddFolder("folder/"));
    entries["random.bin"] = random;
    entries["empty.txt"] = "";
    entries["from a file.bin"] = fileData;
    entries["folder/"] = "";
    entries["text/"] = "";  // made by the tools for the entries in it
    methods["random.bin"] = methods["text/" + std::to_string(c.levels[0]) + ".txt"];
    methods["from a file.bin"] = c.method;
    methods["empty.txt"] = c.method == 95 ? 0 : c.method;  // an empty XZ entry is stored
    methods["folder/"] = 0;
    zip.Close();
    ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();

    Zip back(host);
    ASSERT_TRUE(back.Open(archive, "r")) << back.ErrorMessage();
    if (password) {
      // Every entry but the folder is encrypted, and none reads without it.
      EXPECT_FALSE(back.ReadEntry(back.IndexOf("random.bin")).has_value());
      EXPECT_EQ(back.Lasterror(), 26) << back.ErrorMessage();
      ASSERT_TRUE(back.SetPassword(kWrittenPassword));
    }
    for (const auto& [name, data] : entries) {
      if (name == "text/") continue;
      const int i = back.IndexOf(name);
      ASSERT_GE(i, 0) << name;
      EXPECT_EQ(back.IsEncrypted(i), password && name != "folder/") << name;
      EXPECT_EQ(back.Method(i), methods[name]) << name;
      if (name != "folder/") EXPECT_EQ(back.ReadEntry(i).value_or(""), data) << name;
      EXPECT_EQ(back.Lasterror(), 0) << name << ": " << back.ErrorMessage();
    }
    back.Close();
    WriteExpected(archive, entries);
    if (password) WriteFile(archive.string() + ".password", kWrittenPassword);
  }
}

// An archive whose entries differ: one not encrypted (no password set while it was
// added), one of traditional encryption, the rest AES-256; read back with an entry's
// own password (SetEntryPassword) before the archive's, and by the tools.
TEST_F(ZipPeersWritten, EntriesOfDifferentPasswordsAndEncryptions) {
  const fs::path archive = kWritten / "class-mixed.zip";
  Zip zip(host);
  ASSERT_TRUE(zip.Open(archive, "w")) << zip.ErrorMessage();
  ASSERT_TRUE(zip.AddString("open.txt", "anyone reads this\n", 6));
  ASSERT_TRUE(zip.SetPassword(kWrittenPassword));
  ASSERT_TRUE(zip.AddString("aes256.txt", test_data::EnglishText(5000, 11), 9));
  zip.SetEncryption(1);
  ASSERT_TRUE(zip.AddString("traditional.txt", test_data::EnglishText(6000, 12), 9));
  zip.SetEncryption(259);
  ASSERT_TRUE(zip.AddString("stored.bin", test_data::RandomBytes(3000, 13), 0));
  zip.Close();
  ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();

  Zip back(host);
  ASSERT_TRUE(back.Open(archive, "r")) << back.ErrorMessage();
  const int open = back.IndexOf("open.txt"), aes = back.IndexOf("aes256.txt"),
            traditional = back.IndexOf("traditional.txt");
  EXPECT_FALSE(back.IsEncrypted(open));
  EXPECT_TRUE(back.IsEncrypted(aes));
  EXPECT_TRUE(back.IsEncrypted(traditional));
  EXPECT_EQ(back.ReadEntry(open), "anyone reads this\n");
  EXPECT_EQ(back.Lasterror(), 0);
  // An entry's own password first, the archive's for the rest.
  ASSERT_TRUE(back.SetPassword("not it"));
  ASSERT_TRUE(back.SetEntryPassword(traditional, kWrittenPassword));
  EXPECT_EQ(back.ReadEntry(traditional), test_data::EnglishText(6000, 12));
  EXPECT_FALSE(back.ReadEntry(aes).has_value());
  EXPECT_EQ(back.Lasterror(), 27) << back.ErrorMessage();
  back.Close();
  WriteExpected(archive, {{"open.txt", "anyone reads this\n"},
                          {"aes256.txt", test_data::EnglishText(5000, 11)},
                          {"traditional.txt", test_data::EnglishText(6000, 12)},
                          {"stored.bin", test_data::RandomBytes(3000, 13)}});
  WriteFile(archive.string() + ".password", kWrittenPassword);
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

// ---- what a change keeps ----

using zip_test_data::Headers;

// An entry the change did not touch, as written back: its name bytes, flags (but the
// data descriptor's, whose sizes now stand in the local header), method, CRC-32,
// sizes, attributes, comment and every extra field in both headers, ZIP64's aside
// (it holds sizes and offsets, and is written anew where they need it).
void ExpectKept(const Headers& before, const Headers& after) {
  using zip_test_data::WithoutExtra;
  SCOPED_TRACE("entry " + ToHex(before.name));
  constexpr uint16_t kDescriptor = 8;
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.localName, before.name);
  EXPECT_EQ(after.flags, before.flags & ~kDescriptor);
  EXPECT_EQ(after.localFlags, before.localFlags & ~kDescriptor);
  EXPECT_EQ(after.madeBy, before.madeBy);
  EXPECT_EQ(after.method, before.method);
  EXPECT_EQ(after.localMethod, before.localMethod);
  EXPECT_EQ(after.crc, before.crc);
  EXPECT_EQ(after.compressedSize, before.compressedSize);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.externalAttributes, before.externalAttributes);
  EXPECT_EQ(after.comment, before.comment);
  EXPECT_EQ(ToHex(WithoutExtra(after.extra, 1)), ToHex(WithoutExtra(before.extra, 1)));
  EXPECT_EQ(ToHex(WithoutExtra(after.localExtra, 1)), ToHex(WithoutExtra(before.localExtra, 1)));
}

// The files and folders a tool unpacks from entries of these names and bytes: each
// folder on the way too (a folder's name ends in '/').
std::map<std::string, std::string> WithFolders(std::map<std::string, std::string> entries) {
  std::map<std::string, std::string> all = entries;
  for (const auto& [name, data] : entries) {
    for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
         slash = name.find('/', slash + 1)) {
      all[name.substr(0, slash + 1)] = "";
    }
  }
  return all;
}

// Info-ZIP's Unicode Path extra names these entries, their stored names in CP866
// (which reads as CP437 garbage); beside them an ASCII name with the UTF-8 flag,
// local extra fields other than the central ones, comments.
std::string UnicodePathArchive() {
  using zip_test_data::Entry;
  using zip_test_data::ExtraField;
  using zip_test_data::UnicodePath;
  std::vector<Entry> entries(4);
  entries[0].name = "\x8f\xe0\xa8\xa2\xa5\xe2.txt";  // Привет.txt in CP866
  entries[0].data = "hello\n";
  entries[0].extra = UnicodePath(entries[0].name, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt");
  entries[0].comment = "an entry comment";
  entries[1].name = "\x8f\xa0\xaf\xaa\xa0/\xe4\xa0\xa9\xab.txt";  // Папка/файл.txt
  entries[1].data = test_data::EnglishText(5000, 12);
  entries[1].extra = UnicodePath(entries[1].name,
                                 "\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/"
                                 "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt");
  entries[2].name = "flagged-ascii.txt";
  entries[2].flags = 0x800;
  entries[2].data = "an ASCII name with the UTF-8 flag\n";
  entries[2].extra = ExtraField(0x5455, std::string("\x01\x00\x00\x00\x5f", 5));
  entries[2].localExtra = ExtraField(0x5455, std::string("\x03\x00\x00\x00\x5f\x00\x00\x00\x5f", 9)) +
                          ExtraField(0x7875, std::string("\x01\x04\xe8\x03\x00\x00\x04\xe8\x03\x00\x00", 11));
  entries[3].name = "plain.txt";
  entries[3].data = "plain\n";
  zip_test_data::Layout layout;
  layout.comment = "the archive's comment";
  return zip_test_data::Archive(entries, layout);
}

// An AE-1 entry under 20 bytes, whose CRC-32 stays stated (AE-2 states none), in an
// archive of random AES data that no tool here can check.
std::string Ae1Archive() {
  zip_test_data::Entry secret;
  secret.name = "secret.txt";
  secret.data = "twelve bytes";
  secret.flags = 1;
  secret.method = 99;
  secret.extra = zip_test_data::ExtraField(0x9901, std::string("\x01\x00" "AE\x03\x08\x00", 7));
  secret.stored = test_data::RandomBytes(16 + 2 + 12 + 10, 13);
  zip_test_data::Entry plain;
  plain.name = "plain.txt";
  plain.data = "plain\n";
  return zip_test_data::Archive({secret, plain});
}

// The entries of an archive as zip_peer_archives.py lists them: name and bytes.
std::map<std::string, std::string> EntriesOf(const std::string& archive) {
  std::map<std::string, std::string> entries;
  if (archive == "aes/7z-aes.zip") {
    std::ifstream in(kPeers / "aes" / "aes.manifest");
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      const std::string name = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      entries[name] = ReadFile(kPeers / "aes-tree" / zip_support::Utf8Path(name));
    }
    return entries;
  }
  for (const Listed& e : Manifest(archive)) entries[e.name] = Expected(e);
  return entries;
}

// Each archive changed in one way through "a": every entry the change left alone is
// written back as it was, the archive comment too; the entry it touched is written
// anew, with only its name's extra fields. The results go to zip_peer_check.py,
// which unpacks them with the tools (7-Zip with the password for the AES archive):
// the Unicode Path names are what unzip, 7-Zip and bsdtar show.
TEST_F(ZipPeersWritten, AChangeKeepsWhatItDidNotTouch) {
  using Entries = std::map<std::string, std::string>;
  const std::string privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt";
  const std::string papka = "\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/";
  const std::string fail = "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt";
  struct Row {
    std::string archive;  // a peer's, or "unicode-path" or "ae-1", made here
    std::string written;  // the name written
    std::string touched;  // the stored name of the entry changed, "" for an entry added
    std::string result;   // its stored name after, "" when deleted
    std::function<void(Zip&)> change;
    std::function<void(Entries&)> effect;  // the change on the entries' names and bytes
  };
  const std::vector<Row> rows = {
      {"infozip-extras.zip", "class-kept-infozip.zip", "", "added.txt",
       [](Zip& z) { EXPECT_TRUE(z.AddString("added.txt", "added\n", 6)) << z.ErrorMessage(); },
       [](Entries& e) { e["added.txt"] = "added\n"; }},
      {"jar.jar", "class-kept-jar.zip", "text.txt", "moved/text.txt",
       [](Zip& z) { EXPECT_TRUE(z.Rename(z.IndexOf("text.txt"), "moved/text.txt")); },
       [](Entries& e) { e["moved/text.txt"] = e["text.txt"]; e.erase("text.txt"); }},
      {"cpython-comments.zip", "class-kept-comments.zip", "random.bin", "",
       [](Zip& z) { EXPECT_TRUE(z.Delete(z.IndexOf("random.bin"))); },
       [](Entries& e) { e.erase("random.bin"); }},
      {"infozip-pipe.zip", "class-kept-pipe.zip", "text.txt", "text.txt",
       [](Zip& z) { EXPECT_TRUE(z.AddString("text.txt", "replaced\n", 6)); },
       [](Entries& e) { e["text.txt"] = "replaced\n"; }},
      {"infozip-fz.zip", "class-kept-infozip-fz.zip", "", "added folder/",
       [](Zip& z) { EXPECT_TRUE(z.AddFolder("added folder")); },
       [](Entries& e) { e["added folder/"] = ""; }},
      {"aes/7z-aes.zip", "class-kept-aes.zip", "short.txt", "short.txt",
       [](Zip& z) { EXPECT_TRUE(z.AddString("short.txt", "no longer secret", 0)); },
       [](Entries& e) { e["short.txt"] = "no longer secret"; }},
      {"ae-1", "class-kept-ae-1.zip", "", "added.txt",
       [](Zip& z) { EXPECT_TRUE(z.AddString("added.txt", "added\n", 6)); },
       [](Entries&) {}},
      {"unicode-path", "class-kept-unicode-path.zip", "\x8f\xa0\xaf\xaa\xa0/\xe4\xa0\xa9\xab.txt",
       "renamed.txt",
       [&](Zip& z) { EXPECT_TRUE(z.Rename(z.IndexOf(papka + fail), "renamed.txt")); },
       [&](Entries& e) { e["renamed.txt"] = e[papka + fail]; e.erase(papka + fail); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    const fs::path archive = kWritten / row.written;
    Entries entries;
    if (row.archive == "unicode-path") {
      WriteFile(archive, UnicodePathArchive());
      entries = {{privet, "hello\n"}, {papka + fail, test_data::EnglishText(5000, 12)},
                 {"flagged-ascii.txt", "an ASCII name with the UTF-8 flag\n"},
                 {"plain.txt", "plain\n"}};
    } else if (row.archive == "ae-1") {
      WriteFile(archive, Ae1Archive());
    } else {
      ASSERT_TRUE(fs::exists(kPeers / row.archive)) << row.archive;
      fs::copy_file(kPeers / row.archive, archive, fs::copy_options::overwrite_existing);
      entries = EntriesOf(row.archive);
    }
    std::string commentBefore, commentAfter;
    const std::vector<Headers> before = zip_test_data::ReadHeaders(ReadFile(archive), &commentBefore);
    ASSERT_FALSE(before.empty());
    {
      Zip zip(host);
      ASSERT_TRUE(zip.Open(archive, "a")) << zip.ErrorMessage();
      row.change(zip);
      zip.Close();
      ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
    }
    const std::vector<Headers> after = zip_test_data::ReadHeaders(ReadFile(archive), &commentAfter);
    EXPECT_EQ(commentAfter, commentBefore);
    size_t kept = 0;
    for (const Headers& old : before) {
      if (old.name == row.touched) continue;
      for (const Headers& now : after) {
        if (now.name != old.name) continue;
        ExpectKept(old, now);
        ++kept;
      }
    }
    EXPECT_EQ(kept, before.size() - (row.touched.empty() ? 0 : 1));
    // The touched entry as the class writes a new one: unencrypted, its old data's
    // extra fields gone.
    size_t found = 0;
    for (const Headers& now : after) {
      if (now.name != row.result) continue;
      ++found;
      EXPECT_EQ(now.flags & 1, 0);
      EXPECT_NE(now.method, 99);
      EXPECT_EQ(ToHex(zip_test_data::WithoutExtra(now.extra, 1)), "");
      EXPECT_EQ(ToHex(zip_test_data::WithoutExtra(now.localExtra, 1)), "");
    }
    EXPECT_EQ(found, row.result.empty() ? 0u : 1u);
    row.effect(entries);
    if (row.archive == "ae-1") continue;  // random AES data: for no tool to unpack
    if (row.archive.rfind("aes/", 0) == 0) {
      WriteFile(archive.string() + ".password", "Secret");
    } else {
      ExpectReadBack(host, archive, entries);
    }
    WriteExpected(archive, WithFolders(entries));
  }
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
