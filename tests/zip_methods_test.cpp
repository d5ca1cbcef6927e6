// ZipArchiveQRT's passwords and methods as a program meets them: the levels each
// method takes and what they make (read from the bytes written, by the formats'
// own headers), the methods and levels refused, Encryption and the passwords'
// lifetimes, SetEntryPassword's refusals. What peers make of the archives is
// zip_peers_test's and zip_peer_check.py's.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "standin_host.h"
#include "test_data.h"
#include "test_support.h"
#include "zip_support.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;
using test_support::ReadFile;
using test_support::ScratchFolder;
using zip_support::Zip;

// LZMA entries (method 14): written once libzip has the method's algorithm; until
// then refused as a method not supported (16).
constexpr bool kLzmaBuiltIn = true;

constexpr int kStored = 0, kDeflate = 8, kDeflate64 = 9, kBZip2 = 12, kLZMA = 14, kXZ = 95;
constexpr int kNone = 0, kTraditional = 1, kAES128 = 257, kAES192 = 258, kAES256 = 259;

uint32_t Get16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}

// The first bytes of the first entry's stored data: after its local header.
std::string FirstEntryData(const std::string& archive, size_t n) {
  const size_t at = 30 + Get16(archive, 26) + Get16(archive, 28);
  return archive.substr(at, n);
}

class ZipMethods : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(host); }

  // An archive of one entry of `data` at `level` with `method`; its bytes.
  std::string OneEntry(const std::string& data, int level, int method) {
    const fs::path path = scratch / "one.zip";
    Zip zip(host);
    EXPECT_TRUE(zip.Open(path, "w")) << zip.ErrorMessage();
    EXPECT_TRUE(zip.AddStringWith("e", data, level, method)) << zip.ErrorMessage();
    zip.Close();
    EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
    Zip back(host);
    EXPECT_TRUE(back.Open(path, "r"));
    EXPECT_EQ(back.ReadEntry(0), data) << back.ErrorMessage();
    lastMethod = back.Method(0);
    return ReadFile(path);
  }

  Host host = Host::Load(standin::PluginPath("Presspack"));
  ScratchFolder scratch;
  int lastMethod = -1;
};

// Each method's levels in its own sense, as its stream's header states them: bzip2's
// block size (1-9, in units of 100 kB; -1 is 9) after "BZh"; XZ's preset (0-9; -1 is
// 6) as the dictionary size its LZMA2 filter states (256 KiB for 0 up to 8 MiB for 5
// and 6), with no ZIP64 field for a small entry; deflate 0 stored, as the members
// without a method take it; stored at any.
TEST_F(ZipMethods, LevelsKeepTheirMeaningPerMethod) {
  const std::string text = test_data::EnglishText(30000, 3);
  for (int level : {1, 2, 5, 9, -1}) {
    SCOPED_TRACE("bzip2 level " + std::to_string(level));
    const std::string data = FirstEntryData(OneEntry(text, level, kBZip2), 4);
    EXPECT_EQ(data, "BZh" + std::to_string(level < 0 ? 9 : level));
    EXPECT_EQ(lastMethod, kBZip2);
  }
  // The LZMA2 dictionary byte b stands for (2 | (b & 1)) << (b / 2 + 11) bytes.
  const std::vector<std::pair<int, int>> xzDictionaries = {
      {0, 12}, {1, 16}, {2, 18}, {3, 20}, {4, 20}, {5, 22}, {6, 22}, {-1, 22}};
  for (auto [level, dictionary] : xzDictionaries) {
    SCOPED_TRACE("XZ level " + std::to_string(level));
    const std::string archive = OneEntry(text, level, kXZ);
    // A small entry needs no ZIP64 field: its local header has no extra field.
    EXPECT_EQ(Get16(archive, 28), 0u);
    const std::string data = FirstEntryData(archive, 24);
    ASSERT_EQ(data.substr(0, 6), std::string("\xFD" "7zXZ\0", 6));
    // The block header after the 12-byte stream header: size, flags, filter id 0x21
    // (LZMA2), its one property byte, the dictionary.
    EXPECT_EQ(data[14], 0x21);
    EXPECT_EQ(data[15], 1);
    EXPECT_EQ(data[16], dictionary);
    EXPECT_EQ(lastMethod, kXZ);
  }
  for (auto [level, method, stored] : {std::tuple{0, kDeflate, kStored}, {6, kDeflate, kDeflate},
                                       {9, kStored, kStored}, {-1, kStored, kStored}}) {
    SCOPED_TRACE("level " + std::to_string(level) + ", method " + std::to_string(method));
    OneEntry(text, level, method);
    EXPECT_EQ(lastMethod, stored);
  }
  // The members without a method are deflate's: the same bytes.
  const std::string withMethod = OneEntry(text, 7, kDeflate);
  Zip zip(host);
  ASSERT_TRUE(zip.Open(scratch / "three.zip", "w"));
  ASSERT_TRUE(zip.AddString("e", text, 7));
  zip.Close();
  const std::string without = ReadFile(scratch / "three.zip");
  EXPECT_EQ(FirstEntryData(without, 5000), FirstEntryData(withMethod, 5000));
}

// What this build does not write is refused when it is added, nothing added:
// Deflate64 (read only, 16), LZMA until its algorithm is in (16), a method that is
// none of the constants (-1), bzip2's level 0 (-1), levels outside -1..9 (-1).
TEST_F(ZipMethods, MethodsAndLevelsThatAreNotWrittenAreRefusedAtOnce) {
  Zip zip(host);
  ASSERT_TRUE(zip.Open(scratch / "refused.zip", "w"));
  test_support::WriteFile(scratch / "file.txt", "a file\n");
  struct Case {
    int level, method, code;
    const char* inMessage;
  };
  std::vector<Case> cases = {
      {6, kDeflate64, 16, "Deflate64"}, {6, 93, -1, "kMethodXZ"}, {6, 1, -1, "method"},
      {6, -1, -1, "method"},            {0, kBZip2, -1, "bzip2"}, {10, kXZ, -1, "level"},
      {-2, kDeflate, -1, "level"},
  };
  if (!kLzmaBuiltIn) cases.push_back({6, kLZMA, 16, "method"});
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", method " + std::to_string(c.method));
    EXPECT_FALSE(zip.AddStringWith("s", "x", c.level, c.method));
    EXPECT_EQ(zip.Lasterror(), c.code);
    EXPECT_NE(zip.ErrorMessage().find(c.inMessage), std::string::npos) << zip.ErrorMessage();
    EXPECT_FALSE(zip.AddFileWith("f", scratch / "file.txt", c.level, c.method));
    EXPECT_EQ(zip.Lasterror(), c.code);
  }
  EXPECT_EQ(zip.Count(), 0);
  if (kLzmaBuiltIn) EXPECT_TRUE(zip.AddStringWith("lzma", "x", 6, kLZMA)) << zip.ErrorMessage();
}

// Encryption is the object's setting (AES-256 until assigned; kept across Close);
// a password belongs to the archive it is given for: set before Open it serves the
// archive then opened, and Close clears it. Entries are encrypted while both say so:
// a password set and Encryption not kEncryptionNone; an empty password is none.
TEST_F(ZipMethods, EncryptionStaysWithTheObjectAndPasswordsWithTheArchive) {
  Zip zip(host);
  EXPECT_EQ(zip.Encryption(), kAES256);
  for (int bad : {2, 256, 260, 0x6601, -1}) {
    zip.SetEncryption(bad);
    EXPECT_EQ(zip.Lasterror(), -1) << bad;
    EXPECT_EQ(zip.Encryption(), kAES256) << bad;
  }
  for (int good : {kNone, kTraditional, kAES128, kAES192, kAES256}) {
    zip.SetEncryption(good);
    EXPECT_EQ(zip.Lasterror(), 0);
    EXPECT_EQ(zip.Encryption(), good);
  }
  zip.SetEncryption(kAES128);
  const fs::path path = scratch / "entries.zip";
  ASSERT_TRUE(zip.SetPassword("before Open"));
  ASSERT_TRUE(zip.Open(path, "w"));
  ASSERT_TRUE(zip.AddString("aes128", "one", 6));
  zip.SetEncryption(kNone);
  ASSERT_TRUE(zip.AddString("none", "two", 6));
  zip.SetEncryption(kTraditional);
  ASSERT_TRUE(zip.AddString("traditional", "three", 6));
  ASSERT_TRUE(zip.SetPassword(""));
  ASSERT_TRUE(zip.AddString("no password", "four", 6));
  zip.Close();
  ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  EXPECT_EQ(zip.Encryption(), kTraditional);

  // Opened again: the password went with Close.
  ASSERT_TRUE(zip.Open(path, "r"));
  for (auto [name, encrypted] : {std::pair{"aes128", true}, {"none", false},
                                 {"traditional", true}, {"no password", false}}) {
    const int i = zip.IndexOf(name);
    EXPECT_EQ(zip.IsEncrypted(i), encrypted) << name;
    EXPECT_EQ(zip.ReadEntry(i).has_value(), !encrypted) << name;
    EXPECT_EQ(zip.Lasterror(), encrypted ? 26 : 0) << name << ": " << zip.ErrorMessage();
  }
  ASSERT_TRUE(zip.SetPassword("before Open"));
  EXPECT_EQ(zip.ReadEntry(zip.IndexOf("aes128")), "one");
  EXPECT_EQ(zip.ReadEntry(zip.IndexOf("traditional")), "three");
  zip.Discard();
  ASSERT_TRUE(zip.Open(path, "r"));
  EXPECT_FALSE(zip.ReadEntry(zip.IndexOf("aes128")).has_value());
  EXPECT_EQ(zip.Lasterror(), 26) << "Discard kept the password";
}

// SetEntryPassword serves the entries of the archive as it was opened: a bad index
// is refused (-1), an entry added since Open (15: it takes the password set when it
// was added), and so is every entry of an archive opened with "w".
TEST_F(ZipMethods, SetEntryPasswordRefusesWhatHasNoneToReadWith) {
  const fs::path path = scratch / "a.zip";
  {
    Zip zip(host);
    ASSERT_TRUE(zip.Open(path, "w"));
    ASSERT_TRUE(zip.AddString("first", "1", 6));
    EXPECT_FALSE(zip.SetEntryPassword(0, "x"));
    EXPECT_EQ(zip.Lasterror(), 15);
    zip.Close();
  }
  Zip zip(host);
  ASSERT_TRUE(zip.Open(path, "a"));
  ASSERT_TRUE(zip.AddString("second", "2", 6));
  EXPECT_TRUE(zip.SetEntryPassword(0, "x"));
  EXPECT_EQ(zip.Lasterror(), 0);
  EXPECT_FALSE(zip.SetEntryPassword(1, "x"));
  EXPECT_EQ(zip.Lasterror(), 15);
  for (int bad : {-1, 2, INT32_MAX}) {
    EXPECT_FALSE(zip.SetEntryPassword(bad, "x"));
    EXPECT_EQ(zip.Lasterror(), -1);
  }
  EXPECT_FALSE(zip.SetEntryPassword(0, std::string("x\0y", 3)));
  EXPECT_EQ(zip.Lasterror(), -1);
  // A password for an entry that is not encrypted changes nothing.
  EXPECT_EQ(zip.ReadEntry(0), "1");
  zip.Discard();
}

}  // namespace
