// ZipArchiveQRT on hostile archives, each made here byte by byte (or by 7z, when
// the peer archives are there): names that would land outside the target folder,
// a symbolic link, sizes and CRC-32s that lie, overlapping entries, central
// directories that are cut, point elsewhere or claim billions of entries, comments
// whose length lies, encryption without its password and methods the class does not
// read, streams of codes that are none; the peers' encrypted archives and streams
// damaged (authentication codes, salts, strengths, cuts, dictionaries past the
// decoders' limit, a bzip2 bomb); and every cut of a small archive. Each row gives
// its failure, writes nothing outside the target folder, keeps the memory the process
// takes (touched or not) bounded, and leaves the archive file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "deflate64_streams.h"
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
constexpr int kMemory = 14;        // ZIP_ER_MEMORY
constexpr int kMethod = 16;        // ZIP_ER_COMPNOTSUPP
constexpr int kNotZip = 19;        // ZIP_ER_NOZIP
constexpr int kInconsistent = 21;  // ZIP_ER_INCONS
constexpr int kEncrypted = 24;     // ZIP_ER_ENCRNOTSUPP
constexpr int kNoPassword = 26;    // ZIP_ER_NOPASSWD
constexpr int kWrongPassword = 27; // ZIP_ER_WRONGPASSWD
constexpr int kCompressedData = 31;  // ZIP_ER_COMPRESSED_DATA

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
  std::optional<std::string> password;  // given with SetPassword before anything is read
  double extractLimit = 20 << 20;       // ExtractLimit (0: none)
  // The code in place of `code` where a wrong AES key passes its two-byte password check,
  // one salt in 65,536 (the peers' archives get new salts at each run), and the data's
  // authentication code refuses it: then every reader gives it alike. 0: none.
  int rareCode = 0;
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
       Expect::kUnsupported, kNoPassword, "secret.txt", 1, true},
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
       Expect::kUnsupported, kNoPassword, "secret.txt", 1, true},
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
      {"bzip2 method, data that is none", Method(12, "BZh91AY&SY" + test_data::RandomBytes(40, 5)),
       Expect::kReadFails, kCompressedData, "packed.bin", 1},
      {"LZMA method, data that is none",
       Method(14, std::string("\x10\x02\x05\x00\x5d\x00\x00\x01\x00", 9) +
                      test_data::RandomBytes(40, 6)),
       Expect::kReadFails, kCompressedData, "packed.bin", 1},
      // An LZMA entry (its version, its properties' size 5, lc/lp/pb, the dictionary)
      // asking for a 4 GiB dictionary: the decoder takes no more than the entry's
      // stated size (the memory bound holds), and the data is not what was stored.
      {"LZMA, a dictionary of 4 GiB - 1",
       Method(14, std::string("\x10\x02\x05\x00\x5d\xff\xff\xff\xff", 9) + std::string(40, '\0')),
       Expect::kReadFails, kCrc, "packed.bin", 1},
      {"zstd method", Method(93, test_data::RandomBytes(40, 7)), Expect::kUnsupported, kMethod,
       "packed.bin", 1},
  };

  // Deflate64 streams with codes that are none (the Deflate64 suite has them all).
  {
    namespace d64 = deflate64_streams;
    auto fixedCode = [](d64::Bits& b, int symbol) {
      const std::vector<uint8_t> lengths = d64::FixedLiteralLengths();
      b.Code(d64::Canonical(lengths)[symbol], lengths[symbol]);
    };
    d64::Bits type3;
    type3.Put(1, 1);
    type3.Put(3, 2);
    type3.Put(0, 24);
    d64::Bits code286;
    code286.Put(1, 1);
    code286.Put(1, 2);
    fixedCode(code286, 'a');
    fixedCode(code286, 286);
    code286.Put(0, 16);
    d64::Bits tooFar;
    d64::Fixed(tooFar, {d64::Literal('a'), d64::Match(40, 40000)}, true);
    for (auto& [what, bits] : {std::pair<const char*, d64::Bits*>{"block type 3", &type3},
                               {"length code 286", &code286},
                               {"a distance of 40,000 after one byte", &tooFar}}) {
      rows.push_back({std::string("Deflate64, ") + what, Method(9, bits->Finish()),
                      Expect::kReadFails, kCompressedData, "packed.bin", 1});
    }
  }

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
  void CheckRow(const Row& row);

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
  // glibc gives each new thread that allocates an arena of its own, reserving 64 MiB
  // of address space (128 MiB for a moment) that it never fills; the threads of later
  // calls take the arenas that ended threads left. Made here, by a Close and an
  // ExtractAll at every thread, so that a row's peak of address space is what the row
  // takes, not the first arenas of its calls' threads.
  {
    Zip zip(host);
    ASSERT_TRUE(zip.Open(scratch / "threads.zip", "w"));
    for (int i = 0; i < 64; ++i) {
      ASSERT_TRUE(zip.AddString("f" + std::to_string(i), test_data::EnglishText(5000, i), 6));
    }
    zip.Close();
    ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
    ASSERT_TRUE(zip.Open(scratch / "threads.zip", "r"));
    fs::create_directories(scratch / "threads");
    ASSERT_TRUE(zip.ExtractAll(scratch / "threads")) << zip.ErrorMessage();
    zip.Close();
  }
  for (const Row& row : Rows()) CheckRow(row);
}

// Each row: its archive opened, listed and read as the row expects, and nothing
// harmed.
void ZipHostile::CheckRow(const Row& row) {
  {
    SCOPED_TRACE(row.what);
    // The archive two folders down, the target beside it: anything that escapes
    // the target shows in the scratch folder.
    const fs::path work = scratch / "work" / "deeper";
    fs::remove_all(scratch.path());
    fs::create_directories(work / "target");
    const fs::path archivePath = work / "hostile.zip";
    WriteFile(archivePath, row.bytes);
    const uint64_t memoryBefore = zip_support::PeakMemory();
    const uint64_t takenBefore = zip_support::PeakMemoryTaken();
    [&] {
      Zip zip(host);
      zip.SetExtractLimit(row.extractLimit);
      const bool opened = zip.Open(archivePath, "r");
      if (row.expect == Expect::kOpenFails) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(zip.Lasterror(), row.code) << zip.ErrorMessage();
        EXPECT_FALSE(zip.ErrorMessage().empty());
        EXPECT_EQ(zip.Count(), 0);
        return;
      }
      ASSERT_TRUE(opened) << zip.ErrorMessage();
      if (row.password) ASSERT_TRUE(zip.SetPassword(*row.password));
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
          const int rowCode =
              row.rareCode != 0 && zip.Lasterror() == row.rareCode ? row.rareCode : row.code;
          EXPECT_EQ(zip.Lasterror(), rowCode) << zip.ErrorMessage();
          EXPECT_NE(zip.ErrorMessage().find(row.inMessage), std::string::npos)
              << zip.ErrorMessage();
          // In pieces: OpenEntry fails, or a ReadPiece on the way or at the end.
          int code = 0;
          EXPECT_FALSE(zip.ReadInPieces(row.entry, 1000, &code).has_value());
          EXPECT_EQ(code, rowCode) << "in pieces";
          // The file is not made (or replaced) from a reading that failed.
          WriteFile(work / "target" / "kept.txt", "kept");
          EXPECT_FALSE(zip.ExtractEntry(row.entry, work / "target" / "kept.txt"));
          EXPECT_EQ(zip.Lasterror(), rowCode) << zip.ErrorMessage();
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
          EXPECT_EQ(zip.Lasterror(), rowCode) << zip.ErrorMessage();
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
    EXPECT_LT(zip_support::PeakMemoryTaken() - takenBefore, kMemoryBound) << "memory taken";
    EXPECT_EQ(ReadFile(archivePath), row.bytes) << "the archive file was changed";
    std::vector<std::string> outside = Outside(scratch.path(), work / "target");
    const std::vector<std::string> expected = {"work", "work/deeper", "work/deeper/hostile.zip"};
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, expected) << "written outside the target folder";
    host.DropUnused();
  }
}

// The peers' streams and one-entry archives that PeerRows damages, made by
// zip_peer_archives.py; nil when CTest did not make them.
std::optional<fs::path> PeerFolder() {
#if defined(ZIP_PEERS_DIR)
  const fs::path folder = fs::path(ZIP_PEERS_DIR) / "hostile";
  if (fs::exists(folder / "aes256.zip")) return folder;
#endif
  return std::nullopt;
}

uint32_t Get16(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Get32(const std::string& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }
void Set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where an archive of one entry (as 7-Zip and zip write it: no comment, sizes in the
// local header) keeps what the rows change: the data, both compressed sizes, and
// the AES extra field in both headers (0 where there is none).
struct Layout1 {
  size_t data, length, localSize, centralSize, localAes = 0, centralAes = 0;
};
Layout1 Find(const std::string& a) {
  Layout1 o;
  auto aesIn = [&](size_t extra, size_t end) {
    for (size_t at = extra; at + 4 <= end; at += 4 + Get16(a, at + 2)) {
      if (Get16(a, at) == 0x9901) return at;
    }
    return size_t{0};
  };
  const size_t localExtra = 30 + Get16(a, 26);
  o.data = localExtra + Get16(a, 28);
  o.localSize = 18;
  o.length = Get32(a, 18);
  o.localAes = aesIn(localExtra, o.data);
  const size_t central = Get32(a, a.size() - 22 + 16);
  o.centralSize = central + 20;
  const size_t centralExtra = central + 46 + Get16(a, central + 28);
  o.centralAes = aesIn(centralExtra, centralExtra + Get16(a, central + 30));
  return o;
}

// Rows of what the peers made, damaged: 7-Zip's AES entries (their authentication
// code, data, salt, password check, strength, sizes), Info-ZIP's traditional one,
// wrong and empty passwords, an XZ stream whose dictionary is past the decoders'
// limit, and 40 MiB of zeros as a few dozen bytes of bzip2 that state other sizes.
std::vector<Row> PeerRows(const fs::path& folder) {
  const std::string kPassword = "Pa55 w0rd!";
  const std::string aes = ReadFile(folder / "aes256.zip");
  const std::string stored = ReadFile(folder / "aes256-stored.zip");
  const Layout1 a = Find(aes), s = Find(stored);
  auto changed = [](std::string bytes, const std::function<void(std::string&)>& change) {
    change(bytes);
    return bytes;
  };
  auto sizes = [](std::string bytes, const Layout1& o, uint32_t size) {
    Set32(bytes, o.localSize, size);
    Set32(bytes, o.centralSize, size);
    return bytes;
  };
  const std::string name = "text.txt";
  std::vector<Row> rows = {
      {"AES, no password", aes, Expect::kUnsupported, kNoPassword, name, 0, true},
      {"AES, an empty password", aes, Expect::kUnsupported, kNoPassword, name, 0, true, ""},
      {"AES, a wrong password", aes, Expect::kUnsupported, kWrongPassword, name, 0, true,
       "pa55 w0rd!", 20 << 20, kCrc},
      {"AES, its authentication code changed",
       changed(aes, [&](std::string& b) { b[a.data + a.length - 1] ^= 1; }), Expect::kUnsupported,
       kCrc, "authentication code", 0, true, kPassword},
      {"AES, stored, a byte of its data changed",
       changed(stored, [&](std::string& b) { b[s.data + s.length / 2] ^= 0x40; }),
       Expect::kUnsupported, kCrc, "authentication code", 0, true, kPassword},
      // Another salt makes other keys: their password check fails, but for one salt
      // in 65,536, whose authentication code then fails (7).
      {"AES, its salt changed", changed(aes, [&](std::string& b) { b[a.data + 3] ^= 1; }),
       Expect::kUnsupported, kWrongPassword, name, 0, true, kPassword, 20 << 20, kCrc},
      {"AES, its password check changed",
       changed(aes, [&](std::string& b) { b[a.data + 16] ^= 1; }), Expect::kUnsupported,
       kWrongPassword, name, 0, true, kPassword},
      {"AES, its strength said 128 (an 8-byte salt)", changed(aes, [&](std::string& b) {
         b[a.localAes + 8] = b[a.centralAes + 8] = 1;
       }),
       Expect::kUnsupported, kWrongPassword, name, 0, true, kPassword, 20 << 20, kCrc},
      {"AES, cut below its salt, check and code", sizes(aes, a, 20), Expect::kUnsupported,
       kInconsistent, name, 0, true, kPassword},
      {"AES, cut: 100 bytes of its data left out", sizes(aes, a, a.length - 100),
       Expect::kUnsupported, kCrc, name, 0, true, kPassword},
  };
  if (fs::exists(folder / "traditional.zip")) {
    const std::string t = ReadFile(folder / "traditional.zip");
    const Layout1 o = Find(t);
    rows.push_back({"traditional, a wrong password", t, Expect::kUnsupported, kWrongPassword,
                    name, 0, true, "pa55 w0rd!"});
    rows.push_back({"traditional, cut below its 12-byte header", sizes(t, o, 11),
                    Expect::kUnsupported, kInconsistent, name, 0, true, kPassword});
    rows.push_back({"traditional, a byte of its data changed",
                    changed(t, [&](std::string& b) { b[o.data + o.length / 2] ^= 0x40; }),
                    Expect::kUnsupported, kWrongPassword, name, 0, true, kPassword});
  }

  // XZ (95) whose block states a dictionary past the 129 MiB that a decoder may
  // take: its code byte raised (40 is 4 GiB - 1, 31 is 192 MiB), the header's
  // CRC-32 made anew.
  const std::string xz = ReadFile(folder / "text.xz");
  const std::string xzText = ReadFile(folder / "text-for-xz.txt");
  for (auto [what, code] : {std::pair<const char*, char>{"4 GiB", 40}, {"192 MiB", 31}}) {
    std::string stream = xz;
    const size_t header = 12;  // after the stream header: size byte, flags, filter 0x21
    EXPECT_EQ(stream[header + 2], 0x21) << "not LZMA2";
    stream[header + 4] = code;
    const size_t headerSize = (static_cast<uint8_t>(stream[header]) + 1) * 4;
    Set32(stream, header + headerSize - 4,
          zip_test_data::Crc32(stream.substr(header, headerSize - 4)));
    Entry e = File("big dictionary.txt", xzText);
    e.method = 95;
    e.stored = stream;
    rows.push_back({std::string("XZ, a dictionary of ") + what, Archive({File("plain.txt"), e}),
                    Expect::kReadFails, kMemory, "129 MiB", 1});
  }

  // bzip2: 40 MiB of zeros in a few dozen bytes, stating 1 MiB and its own size (past
  // the rows' 20 MiB limit); 4 MiB of zeros stating 1.5 GB, with no limit (each reader
  // finds the data short; ReadEntry's buffer grows with the bytes that come, and never
  // takes what the size states).
  for (auto [what, stream, zeros, size, expect, code] :
       {std::tuple<const char*, const char*, uint32_t, uint32_t, Expect, int>{
            "40 MiB of zeros stating 1 MiB", "zeros.bz2", 40 << 20, 1 << 20, Expect::kReadFails,
            kInconsistent},
        {"40 MiB of zeros stating so", "zeros.bz2", 40 << 20, 40u << 20, Expect::kLimitStops,
         kRefused},
        {"4 MiB of zeros stating 1.5 GB", "zeros-4m.bz2", 4 << 20, 1500000000u,
         Expect::kReadFails, kInconsistent}}) {
    Entry e = File("zeros.bin", "");
    e.method = 12;
    e.stored = ReadFile(folder / stream);
    e.size = size;
    e.crc = zip_test_data::Crc32(std::string(zeros, '\0'));
    Row row{std::string("bzip2 of ") + what, Archive({File("plain.txt"), e}), expect, code,
            expect == Expect::kLimitStops ? "" : "zeros.bin", 1};
    if (size > zeros) row.extractLimit = 0;
    rows.push_back(row);
  }
  return rows;
}

// What the peers made, damaged: each row as the table's.
TEST_F(ZipHostile, ThePeersArchivesAndStreamsDamaged) {
  const std::optional<fs::path> folder = PeerFolder();
  if (!folder) GTEST_SKIP() << "no peer archives (made by zip_peer_archives)";
  for (const Row& row : PeerRows(*folder)) CheckRow(row);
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

// Archives 7z makes with a method the class does not read (PPMd), from the peer
// archives when CTest made them.
TEST_F(ZipHostile, SevenZipsOtherMethodsAreReportedNotReadWrong) {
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
    EXPECT_FALSE(zip.IsEncrypted(0));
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
