// ZipArchiveQRT on hostile archives, each made here byte by byte (or by 7z, when
// the peer archives are there): names that would land outside the target folder,
// a symbolic link, sizes and CRC-32s that lie, overlapping entries, central
// directories that are cut, point elsewhere or claim billions of entries, comments
// whose length lies, encryption and methods the class does not read; and every cut
// of a small archive. Each row gives its failure, writes nothing outside the target
// folder, keeps the process's memory bounded, and leaves the archive file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
using zip_test_data::Archive;
using zip_test_data::Entry;
using zip_test_data::Layout;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The most a row may raise the process's peak memory: far below what any size the
// archives claim would take.
constexpr uint64_t kMemoryBound = 128 * kMiB;

// The codes the rows expect in Lasterror: the class's own refusal, and libzip's
// ZIP_ER_* numbers as the class's page lists them.
constexpr int kRefused = -1;       // a name, a symbolic link, the limit
constexpr int kCrc = 7;            // ZIP_ER_CRC
constexpr int kZlib = 13;          // ZIP_ER_ZLIB: the deflate data is damaged
constexpr int kMethod = 16;        // ZIP_ER_COMPNOTSUPP
constexpr int kNotZip = 19;        // ZIP_ER_NOZIP
constexpr int kInconsistent = 21;  // ZIP_ER_INCONS
constexpr int kEncrypted = 24;     // ZIP_ER_ENCRNOTSUPP

enum class Expect {
  kOpenFails,       // Open is False, with a code and a message
  kExtractRefused,  // Open and the listing work; ExtractAll refuses before writing anything
  kReadFails,       // the entry's reading fails (whole, in pieces, to a file), as does ExtractAll
  kUnsupported,     // as kReadFails, and IsEncrypted tells it when `encrypted`
  kLimitStops,      // ExtractAll stops at ExtractLimit
  kReadable,        // opens and reads whole: the lie is one zip tools let pass
};

struct Row {
  std::string what;
  std::string bytes;
  Expect expect;
  int code;               // Lasterror after Open, ExtractAll's refusal or the entry's reading
  std::string inMessage;  // a text ErrorMessage must hold (an entry's name), or ""
  int entry = 0;          // the entry whose reading fails
  bool encrypted = false;
};

Entry File(std::string name, std::string data = "bytes that would land somewhere\n") {
  Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

std::string OneEntry(std::string name) {
  return Archive({File("good.txt", "a harmless entry first\n"), File(std::move(name))});
}

// An entry that says it is a symbolic link (Unix mode 0120777), pointing up and out.
Entry Symlink(std::string name, std::string target) {
  Entry e = File(std::move(name), std::move(target));
  e.method = 0;
  e.madeBy = (3 << 8) | 20;
  e.externalAttributes = 0120777u << 16;
  return e;
}

// An entry stored as `stored` whose Unicode Path extra names it `unicode`.
std::string WithUnicodePath(std::string stored, const std::string& unicode) {
  Entry e = File(std::move(stored));
  e.extra = zip_test_data::UnicodePath(e.name, unicode);
  return Archive({File("good.txt", "a harmless entry first\n"), e});
}

std::string WithLies(std::function<void(Entry&)> lie, std::string data) {
  Entry e = File("liar.bin", std::move(data));
  lie(e);
  return Archive({File("good.txt", "fine\n"), e});
}

// A ZIP64 end record and locator before the end record, the end record's counts
// 0xFFFF so that readers take the ZIP64 ones: `entries` of them, in a central
// directory of the size the small archive has, at `offset` (where it is, unless given).
std::string ClaimingEntries(uint64_t entries, std::optional<uint64_t> offset = std::nullopt) {
  std::string archive = Archive({File("only.txt", "the only entry\n")});
  const size_t end = archive.size() - 22;
  const uint32_t centralSize = static_cast<uint32_t>(archive[end + 12] & 0xFF) |
                               (static_cast<uint32_t>(archive[end + 13] & 0xFF) << 8);
  const uint32_t centralOffset = static_cast<uint32_t>(end) - centralSize;
  std::string zip64;
  auto put64 = [&](uint64_t v) {
    zip_test_data::Put32(zip64, static_cast<uint32_t>(v));
    zip_test_data::Put32(zip64, static_cast<uint32_t>(v >> 32));
  };
  zip_test_data::Put32(zip64, 0x06064b50);
  put64(44);
  zip_test_data::Put16(zip64, 45);
  zip_test_data::Put16(zip64, 45);
  zip_test_data::Put32(zip64, 0);
  zip_test_data::Put32(zip64, 0);
  put64(entries);
  put64(entries);
  put64(centralSize);
  put64(offset ? *offset : centralOffset);
  zip_test_data::Put32(zip64, 0x07064b50);
  zip_test_data::Put32(zip64, 0);
  put64(end);
  zip_test_data::Put32(zip64, 1);
  std::string record = archive.substr(end);
  for (size_t i = 8; i < 12; ++i) record[i] = static_cast<char>(0xFF);
  return archive.substr(0, end) + zip64 + record;
}

// 8 bytes, little-endian.
std::string Le64(uint64_t v) {
  std::string out;
  zip_test_data::Put32(out, static_cast<uint32_t>(v));
  zip_test_data::Put32(out, static_cast<uint32_t>(v >> 32));
  return out;
}

// An entry whose ZIP64 extra states a compressed size of `compressed` for its few bytes.
std::string Zip64CompressedSize(uint64_t compressed) {
  Entry e = File("zip64.bin", "a few bytes, said to be a terabyte compressed\n");
  e.compressedSize = 0xFFFFFFFFu;
  e.extra = zip_test_data::ExtraField(1, Le64(compressed));
  e.localExtra = zip_test_data::ExtraField(1, Le64(e.data.size()) + Le64(compressed));
  return Archive({File("good.txt", "fine\n"), e});
}

// An AES entry whose AES extra (`aes`, its bytes after id and length) libzip cannot take.
std::string BadAes(const std::string& aes) {
  Entry e = File("secret.txt", "a secret\n");
  e.flags = 1;
  e.method = 99;
  e.crc = 0;
  e.extra = aes.empty() ? "" : zip_test_data::ExtraField(0x9901, aes);
  e.stored = test_data::RandomBytes(16 + 2 + 40 + 10, 4);
  return Archive({File("open.txt"), e, File("after.txt")});
}

std::string Method(uint16_t method, std::string stored) {
  Entry e = File("packed.bin", "what it holds\n");
  e.method = method;
  e.stored = std::move(stored);
  return Archive({File("plain.txt", "readable\n"), e});
}

std::vector<Row> Rows() {
  const std::string text = test_data::EnglishText(20000, 7);
  std::vector<Row> rows = {
      // Names that would land outside the folder: refused, the name in the message.
      {"absolute path", OneEntry("/tmp/zip-slip-evil.txt"), Expect::kExtractRefused, kRefused,
       "/tmp/zip-slip-evil.txt"},
      {"absolute, two slashes", OneEntry("//server/share/evil.txt"), Expect::kExtractRefused, kRefused,
       "evil.txt"},
      {"drive letter", OneEntry("C:/evil.txt"), Expect::kExtractRefused, kRefused, "C:/evil.txt"},
      {"drive letter, relative", OneEntry("C:evil.txt"), Expect::kExtractRefused, kRefused, "C:evil.txt"},
      {"drive letter, backslash", OneEntry("c:\\evil.txt"), Expect::kExtractRefused, kRefused, "evil.txt"},
      {"parent", OneEntry("../evil.txt"), Expect::kExtractRefused, kRefused, "../evil.txt"},
      {"parent after a folder", OneEntry("a/../../evil.txt"), Expect::kExtractRefused, kRefused,
       "a/../../evil.txt"},
      {"parent, deep", OneEntry("a/b/../../../../evil.txt"), Expect::kExtractRefused, kRefused,
       "evil.txt"},
      {"parent alone", OneEntry(".."), Expect::kExtractRefused, kRefused, ".."},
      {"backslash parent", OneEntry("..\\evil.txt"), Expect::kExtractRefused, kRefused, "evil.txt"},
      {"backslash parent after a folder", OneEntry("a\\..\\..\\evil.txt"),
       Expect::kExtractRefused, kRefused, "evil.txt"},
      {"backslash absolute", OneEntry("\\evil.txt"), Expect::kExtractRefused, kRefused, "evil.txt"},
      {"device CON", OneEntry("CON"), Expect::kExtractRefused, kRefused, "CON"},
      {"device nul.txt", OneEntry("nul.txt"), Expect::kExtractRefused, kRefused, "nul.txt"},
      {"device in a folder", OneEntry("sub/COM1"), Expect::kExtractRefused, kRefused, "COM1"},
      {"device LPT1 with extension", OneEntry("LPT1.log"), Expect::kExtractRefused, kRefused, "LPT1.log"},
      {"device aux, lower case", OneEntry("docs/aux"), Expect::kExtractRefused, kRefused, "aux"},
      {"bad name after many good ones",
       Archive({File("a.txt"), File("b/c.txt"), File("b/d.txt"), File("b/../../escape.txt")}),
       Expect::kExtractRefused, kRefused, "escape.txt"},
      // The name written is the Unicode Path's; the stored one, which other tools
      // write, is checked too.
      {"Unicode Path leads out", WithUnicodePath("ok2.txt", "../evil-up.txt"),
       Expect::kExtractRefused, kRefused, "entry \"../evil-up.txt\": a \"..\" part"},
      {"stored name leads out, its Unicode Path does not", WithUnicodePath("../evil.txt", "evil.txt"),
       Expect::kExtractRefused, kRefused, "entry \"evil.txt\": its stored name"},
      {"symbolic link", Archive({File("good.txt"), Symlink("link", "../../outside")}),
       Expect::kExtractRefused, kRefused, "link"},
      {"symbolic link made on macOS",
       [] {
         Entry e = Symlink("mac-link", "/etc");
         e.madeBy = (19 << 8) | 20;
         return Archive({File("good.txt"), e});
       }(),
       Expect::kExtractRefused, kRefused, "mac-link"},
      {"symbolic link, then a file through it",
       Archive({Symlink("up", ".."), File("up/evil.txt")}), Expect::kExtractRefused, kRefused, "up"},

      // Entries that lie about their bytes.
      {"wrong CRC-32", WithLies([](Entry& e) { e.crc = zip_test_data::Crc32(e.data) ^ 1; }, text),
       Expect::kReadFails, kCrc, "liar.bin", 1},
      {"wrong CRC-32, stored",
       WithLies([](Entry& e) { e.method = 0; e.crc = zip_test_data::Crc32(e.data) ^ 0x80000000u; },
                text),
       Expect::kReadFails, kCrc, "liar.bin", 1},
      {"size stated larger",
       WithLies([](Entry& e) { e.size = static_cast<uint32_t>(e.data.size() + 1000); }, text),
       Expect::kReadFails, kInconsistent, "liar.bin", 1},
      {"size stated smaller",
       WithLies([](Entry& e) { e.size = static_cast<uint32_t>(e.data.size() - 1000); }, text),
       Expect::kReadFails, kInconsistent, "liar.bin", 1},
      {"size stated 4 GiB - 1",
       WithLies([](Entry& e) { e.size = 0xFFFFFFFEu; }, std::string(1 << 16, 'z')),
       Expect::kReadFails, kInconsistent, "liar.bin", 1},
      {"empty, with a CRC-32 stated",
       WithLies([](Entry& e) {
         e.method = 0;
         e.crc = 0x00280000u;
       }, ""),
       Expect::kReadFails, kCrc, "liar.bin", 1},
      {"deflate data damaged",
       WithLies([](Entry& e) {
         std::string packed = zip_test_data::RawDeflate(e.data);
         for (size_t i = packed.size() / 3; i < packed.size() / 3 + 8; ++i) packed[i] ^= 0x55;
         e.stored = packed;
       }, text),
       Expect::kReadFails, kZlib, "liar.bin", 1},
      {"stored, fewer bytes than its size",
       WithLies([](Entry& e) { e.method = 0; e.stored = e.data.substr(0, 10); }, text),
       Expect::kReadFails, kInconsistent, "liar.bin", 1},
      {"ZIP64 compressed size of 2^40, a few bytes there", Zip64CompressedSize(uint64_t{1} << 40),
       Expect::kReadFails, kInconsistent, "compressed size runs past the end", 1},
      {"local header offset past the end",
       WithLies([](Entry& e) { e.localOffset = 0x00FFFF00u; }, text),
       Expect::kReadFails, kInconsistent, "local header lies outside the archive", 1},
      {"local extra field past the end",
       WithLies([](Entry& e) { e.localExtraLength = 0xFFF0; }, text),
       Expect::kReadFails, kInconsistent, "liar.bin", 1},
      {"stored data past the end of the file",
       WithLies([](Entry& e) {
         e.method = 0;
         e.compressedSize = e.size = 0x00FFFFFFu;
       }, text),
       Expect::kReadFails, kInconsistent, "liar.bin", 1},

      // Central directories that lie.
      {"not a zip archive", text, Expect::kOpenFails, kNotZip, ""},
      {"central directory cut",
       [] {
         std::string a = zip_test_data::SmallArchive();
         const size_t end = a.size() - 22 - 15;  // the end record and its comment kept
         return a.substr(0, end - 60) + a.substr(end);
       }(),
       Expect::kOpenFails, kInconsistent, ""},
      {"central directory outside the file",
       [] {
         Layout l;
         l.centralOffset = 0x7FFFFF00u;
         return Archive({File("a.txt"), File("b.txt")}, l);
       }(),
       Expect::kOpenFails, kInconsistent, ""},
      {"central directory larger than the file",
       [] {
         Layout l;
         l.centralSize = 0x00FFFFFFu;
         return Archive({File("a.txt"), File("b.txt")}, l);
       }(),
       Expect::kOpenFails, kInconsistent, ""},
      {"65,535 entries claimed, two there",
       [] {
         Layout l;
         l.entryCount = 0xFFFE;
         return Archive({File("a.txt"), File("b.txt")}, l);
       }(),
       Expect::kOpenFails, kInconsistent, ""},
      {"billions of entries claimed (ZIP64)", ClaimingEntries(uint64_t{3} << 30),
       Expect::kOpenFails, kInconsistent, ""},
      {"ZIP64 central directory at 2^63", ClaimingEntries(1, uint64_t{1} << 63),
       Expect::kOpenFails, kInconsistent, ""},
      {"ZIP64 local header offset of 2^63",
       WithLies([](Entry& e) {
         e.localOffset = 0xFFFFFFFFu;
         e.extra = zip_test_data::ExtraField(1, Le64(uint64_t{1} << 63));
         e.localExtra = "";
       }, text),
       Expect::kOpenFails, kInconsistent, ""},
      {"comment length past the end",
       [] {
         Layout l;
         l.comment = "a comment";
         l.commentLength = 4000;
         return Archive({File("a.txt")}, l);
       }(),
       Expect::kOpenFails, kInconsistent, ""},

      // What the class does not read: reported, never read wrong.
      {"traditional PKWARE encryption",
       [] {
         Entry e = File("secret.txt", "a secret\n");
         e.flags = 1;
         e.stored = test_data::RandomBytes(12, 3) + zip_test_data::RawDeflate(e.data);
         return Archive({File("open.txt"), e});
       }(),
       Expect::kUnsupported, kEncrypted, "secret.txt", 1, true},
      {"AES encryption (WinZip AE-2)",
       [] {
         Entry e = File("secret.txt", "a secret\n");
         e.flags = 1;
         e.method = 99;
         e.crc = 0;
         e.extra = std::string("\x01\x99\x07\x00\x02\x00" "AE\x03\x08\x00", 11);
         e.stored = test_data::RandomBytes(16 + 2 + 40 + 10, 4);
         return Archive({File("open.txt"), e});
       }(),
       Expect::kUnsupported, kEncrypted, "secret.txt", 1, true},
      // An AES entry libzip cannot take: that entry refused, the others read.
      {"AES of another vendor version", BadAes(std::string("\x03\x00" "AE\x03\x08\x00", 7)),
       Expect::kUnsupported, kEncrypted, "secret.txt", 1, true},
      {"AES of another key size", BadAes(std::string("\x02\x00" "AE\x07\x08\x00", 7)),
       Expect::kUnsupported, kEncrypted, "secret.txt", 1, true},
      {"AES extra of another vendor", BadAes(std::string("\x02\x00" "XY\x03\x08\x00", 7)),
       Expect::kUnsupported, kEncrypted, "secret.txt", 1, true},
      {"AES extra of another length", BadAes(std::string("\x02\x00" "AE\x03\x08\x00\x00", 8)),
       Expect::kUnsupported, kEncrypted, "secret.txt", 1, true},
      {"method 99, no AES extra", BadAes(""), Expect::kUnsupported, kEncrypted, "secret.txt", 1,
       true},
      {"bzip2 method", Method(12, "BZh91AY&SY" + test_data::RandomBytes(40, 5)),
       Expect::kUnsupported, kMethod, "packed.bin", 1},
      {"LZMA method",
       Method(14, std::string("\x10\x02\x05\x00", 4) + test_data::RandomBytes(40, 6)),
       Expect::kUnsupported, kMethod, "packed.bin", 1},
      {"zstd method", Method(93, test_data::RandomBytes(40, 7)), Expect::kUnsupported, kMethod,
       "packed.bin", 1},
  };

  // Overlapping entries: 300 central entries share one local entry of 1 MiB of
  // zeros deflated to about a kilobyte, as the small relatives of the bombs that
  // inflate 46 MB to 4.5 PB; ExtractAll stops at the limit the test sets.
  Entry zeros = File("zeros.bin", std::string(kMiB, '\0'));
  Layout overlap;
  overlap.sameLocal.assign(300, 0);
  rows.push_back({"overlapping entries", Archive({zeros}, overlap), Expect::kLimitStops, kRefused, ""});
  return rows;
}

class ZipHostile : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(host); }

  Host host = Host::Load(standin::PluginPath("Presspack"));
  ScratchFolder scratch;
};

// Everything under `root` that is not `except` or inside it.
std::vector<std::string> Outside(const fs::path& root, const fs::path& except) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == except) {
      it.disable_recursion_pending();
      continue;
    }
    found.push_back(fs::relative(it->path(), root).generic_string());
  }
  return found;
}

uint64_t BytesUnder(const fs::path& root) {
  uint64_t total = 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) total += item.file_size();
  }
  return total;
}

TEST_F(ZipHostile, EveryHostileArchiveFailsAsDocumentedAndHarmsNothing) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.what);
    // The archive two folders down, the target beside it: anything that escapes
    // the target shows in the scratch folder.
    const fs::path work = scratch / "work" / "deeper";
    fs::remove_all(scratch.path());
    fs::create_directories(work / "target");
    const fs::path archivePath = work / "hostile.zip";
    WriteFile(archivePath, row.bytes);
    const uint64_t memoryBefore = zip_support::PeakMemory();
    [&] {
      Zip zip(host);
      zip.SetExtractLimit(static_cast<double>(20 * kMiB));
      const bool opened = zip.Open(archivePath, "r");
      if (row.expect == Expect::kOpenFails) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(zip.Lasterror(), row.code) << zip.ErrorMessage();
        EXPECT_FALSE(zip.ErrorMessage().empty());
        EXPECT_EQ(zip.Count(), 0);
        return;
      }
      ASSERT_TRUE(opened) << zip.ErrorMessage();
      // The listing answers for every entry, whatever the entry holds.
      const int count = zip.Count();
      EXPECT_GT(count, 0);
      for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(zip.Name(i).has_value());
        EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
        EXPECT_GE(zip.Size(i), 0);
        EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
        zip.Crc(i);
        EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
        EXPECT_GE(zip.Method(i), 0);
        EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
        EXPECT_FALSE(zip.IsFolder(i));
        EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
      }
      switch (row.expect) {
        case Expect::kExtractRefused: {
          EXPECT_FALSE(zip.ExtractAll(work / "target"));
          EXPECT_EQ(zip.Lasterror(), row.code);
          EXPECT_NE(zip.ErrorMessage().find(row.inMessage), std::string::npos)
              << zip.ErrorMessage();
          // Every name is checked before anything is written.
          EXPECT_TRUE(fs::is_empty(work / "target"));
          break;
        }
        case Expect::kReadFails:
        case Expect::kUnsupported: {
          if (row.expect == Expect::kUnsupported) {
            EXPECT_EQ(zip.IsEncrypted(row.entry), row.encrypted);
          }
          // Every reader refuses it alike, with the row's code.
          EXPECT_FALSE(zip.ReadEntry(row.entry).has_value());
          EXPECT_EQ(zip.Lasterror(), row.code) << zip.ErrorMessage();
          EXPECT_NE(zip.ErrorMessage().find(row.inMessage), std::string::npos)
              << zip.ErrorMessage();
          // In pieces: OpenEntry fails, or a ReadPiece on the way or at the end.
          int code = 0;
          EXPECT_FALSE(zip.ReadInPieces(row.entry, 1000, &code).has_value());
          EXPECT_EQ(code, row.code) << "in pieces";
          // The file is not made (or replaced) from a reading that failed.
          WriteFile(work / "target" / "kept.txt", "kept");
          EXPECT_FALSE(zip.ExtractEntry(row.entry, work / "target" / "kept.txt"));
          EXPECT_EQ(zip.Lasterror(), row.code) << zip.ErrorMessage();
          EXPECT_TRUE(ReadFile(work / "target" / "kept.txt") == "kept");
          EXPECT_FALSE(zip.ExtractEntry(row.entry, work / "target" / "new.txt"));
          EXPECT_FALSE(fs::exists(work / "target" / "new.txt"));
          // The other entries read.
          for (int i = 0; i < count; ++i) {
            if (i == row.entry) continue;
            EXPECT_TRUE(zip.ReadEntry(i).has_value()) << i;
            EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
          }
          EXPECT_FALSE(zip.ExtractAll(work / "target"));
          EXPECT_EQ(zip.Lasterror(), row.code) << zip.ErrorMessage();
          break;
        }
        case Expect::kLimitStops: {
          // The stated sizes pass the limit: refused before anything is written.
          EXPECT_FALSE(zip.ExtractAll(work / "target"));
          EXPECT_EQ(zip.Lasterror(), row.code);
          EXPECT_NE(zip.ErrorMessage().find("ExtractLimit"), std::string::npos)
              << zip.ErrorMessage();
          EXPECT_TRUE(fs::is_empty(work / "target"));
          break;
        }
        case Expect::kReadable:
        case Expect::kOpenFails:
          break;
      }
      zip.Close();
    }();
    EXPECT_LT(zip_support::PeakMemory() - memoryBefore, kMemoryBound);
    EXPECT_EQ(ReadFile(archivePath), row.bytes) << "the archive file was changed";
    std::vector<std::string> outside = Outside(scratch.path(), work / "target");
    const std::vector<std::string> expected = {"work", "work/deeper", "work/deeper/hostile.zip"};
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, expected) << "written outside the target folder";
    host.DropUnused();
  }
}

// Changing an archive copies the entries left alone: one whose local header or data
// lies outside the archive fails Close with the code its reading gives (21), naming
// it, before anything is written; an AES entry that cannot be read is copied as it is.
// Replaced, the entry's old data is not copied, but its local header still is read.
TEST_F(ZipHostile, ChangingAnArchiveCopiesWhatItCanAndRefusesWhatLiesOutside) {
  const std::string text = test_data::EnglishText(20000, 9);
  struct Case {
    const char* what;
    std::string bytes;
    bool replace;  // the change: entry 1 replaced, else an entry added
    int code;      // Close's
  } const cases[] = {
      {"local header offset past the end",
       WithLies([](Entry& e) { e.localOffset = 0x00FFFF00u; }, text), false, kInconsistent},
      {"local header offset past the end, replaced",
       WithLies([](Entry& e) { e.localOffset = 0x00FFFF00u; }, text), true, kInconsistent},
      {"local extra field past the end",
       WithLies([](Entry& e) { e.localExtraLength = 0xFFF0; }, text), false, kInconsistent},
      {"local extra field past the end, replaced",
       WithLies([](Entry& e) { e.localExtraLength = 0xFFF0; }, text), true, kInconsistent},
      {"ZIP64 compressed size of 2^40", Zip64CompressedSize(uint64_t{1} << 40), false,
       kInconsistent},
      {"ZIP64 compressed size of 2^40, replaced", Zip64CompressedSize(uint64_t{1} << 40), true, 0},
      {"AES of another vendor version", BadAes(std::string("\x03\x00" "AE\x03\x08\x00", 7)),
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = scratch / "changed.zip";
    WriteFile(path, c.bytes);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(path, "a")) << zip.ErrorMessage();
    ASSERT_TRUE(zip.AddString(c.replace ? *zip.Name(1) : "new.txt", "new\n")) << zip.ErrorMessage();
    zip.Close();
    EXPECT_EQ(zip.Lasterror(), c.code) << zip.ErrorMessage();
    if (c.code != 0) {
      EXPECT_NE(zip.ErrorMessage().find("the archive was not written"), std::string::npos)
          << zip.ErrorMessage();
      EXPECT_EQ(ReadFile(path), c.bytes);
      continue;
    }
    if (c.replace) {
      ASSERT_TRUE(zip.Open(path, "r"));
      EXPECT_EQ(zip.ReadEntry(1), "new\n") << zip.ErrorMessage();
      continue;
    }
    const std::vector<zip_test_data::Headers> before = zip_test_data::ReadHeaders(c.bytes);
    const std::vector<zip_test_data::Headers> after = zip_test_data::ReadHeaders(ReadFile(path));
    ASSERT_EQ(after.size(), before.size() + 1);
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].name, before[i].name);
      EXPECT_EQ(after[i].method, before[i].method);
      EXPECT_EQ(after[i].flags, before[i].flags);
      EXPECT_EQ(after[i].extra, before[i].extra);
      EXPECT_EQ(after[i].localExtra, before[i].localExtra);
    }
    ASSERT_TRUE(zip.Open(path, "r"));
    EXPECT_TRUE(zip.IsEncrypted(1));
    EXPECT_EQ(zip.ReadEntry(2), "bytes that would land somewhere\n");
  }
}

// An existing symbolic link in the target folder is never followed: an entry
// whose path goes through it is refused, and nothing lands where it points.
TEST_F(ZipHostile, ExtractAllNeverFollowsAnExistingSymbolicLink) {
#if defined(_WIN32)
  GTEST_SKIP() << "Wine makes no symbolic links for a Windows program to meet";
#else
  const fs::path target = scratch / "target";
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(target);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, target / "docs");
  const std::string bytes = Archive({File("readme.txt"), File("docs/evil.txt")});
  WriteFile(scratch / "a.zip", bytes);
  Zip zip(host);
  ASSERT_TRUE(zip.Open(scratch / "a.zip", "r"));
  EXPECT_FALSE(zip.ExtractAll(target));
  EXPECT_NE(zip.ErrorMessage().find("docs"), std::string::npos) << zip.ErrorMessage();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(ReadFile(scratch / "a.zip"), bytes);
#endif
}

// Archives 7z makes with what the class does not read: encryption (ZipCrypto and
// AES-256) and other methods, from the peer archives when CTest made them.
TEST_F(ZipHostile, SevenZipsEncryptionAndMethodsAreReportedNotReadWrong) {
#if defined(ZIP_PEERS_DIR)
  const fs::path folder = fs::path(ZIP_PEERS_DIR) / "unsupported";
#else
  const fs::path folder;
#endif
  if (folder.empty() || !fs::exists(folder)) {
    GTEST_SKIP() << "no 7z archives in " << folder.string() << " (made by zip_peer_archives)";
  }
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    SCOPED_TRACE(name);
    const std::string before = ReadFile(item.path());
    Zip zip(host);
    ASSERT_TRUE(zip.Open(item.path(), "r")) << zip.ErrorMessage();
    ASSERT_EQ(zip.Count(), 1);
    EXPECT_EQ(zip.IsEncrypted(0), name.find("crypt") != std::string::npos ||
                                      name.find("aes") != std::string::npos);
    EXPECT_FALSE(zip.ReadEntry(0).has_value());
    EXPECT_NE(zip.Lasterror(), 0);
    EXPECT_FALSE(zip.ErrorMessage().empty());
    EXPECT_FALSE(zip.ReadInPieces(0, 4096).has_value());
    EXPECT_FALSE(zip.ExtractAll(scratch / name));
    zip.Close();
    EXPECT_EQ(ReadFile(item.path()), before);
  }
}

// Every cut of a small archive: Open fails, or what it lists reads whole and
// right or not at all; never wrong bytes, the file never changed.
TEST_F(ZipHostile, EveryCutOfASmallArchive) {
  const std::string whole = zip_test_data::SmallArchive();
  std::map<std::string, std::string> entries;
  {
    WriteFile(scratch / "whole.zip", whole);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(scratch / "whole.zip", "r")) << zip.ErrorMessage();
    for (int i = 0; i < zip.Count(); ++i) entries[*zip.Name(i)] = zip.ReadEntry(i).value_or("");
    ASSERT_EQ(entries.size(), 5u);
  }
  int opened = 0;
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
    const std::string cut = whole.substr(0, n);
    const fs::path path = scratch / "cut.zip";
    WriteFile(path, cut);
    Zip zip(host);
    if (zip.Open(path, "r")) {
      ++opened;
      for (int i = 0; i < zip.Count(); ++i) {
        std::optional<std::string> name = zip.Name(i);
        ASSERT_TRUE(name.has_value());
        ASSERT_EQ(entries.count(*name), 1u) << *name;
        std::optional<std::string> data = zip.ReadEntry(i);
        if (data) {
          EXPECT_EQ(*data, entries[*name]);
        } else if (!entries[*name].empty()) {
          EXPECT_NE(zip.Lasterror(), 0);
        }
      }
    } else {
      EXPECT_NE(zip.Lasterror(), 0);
      EXPECT_FALSE(zip.ErrorMessage().empty());
    }
    zip.Close();
    EXPECT_EQ(ReadFile(path), cut);
    host.DropUnused();
  }
  // No cut opens: even one inside the comment leaves an end record whose comment
  // length runs past the file, which libzip takes as inconsistent.
  EXPECT_EQ(opened, 0);
}

}  // namespace
