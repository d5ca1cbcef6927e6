// LZMA entries (zip method 14) through ZipArchiveQRT: 7-Zip's archives with and without
// the end-of-stream marker and CPython's (zip_peer_archives.py makes them and 7z tests
// each) read in pieces of many sizes; where the data ends, with the marker and without,
// when the stated size lies; hostile headers and the decoder's memory limit; every cut
// and many damaged bytes of small entries; an archive of LZMA entries changed and
// written again. zip_peers_test reads the same archives whole, in pieces of 4099 and by
// ExtractAll; libzip_methods reads them through libzip itself and has libzip write LZMA
// for 7-Zip and CPython to read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_data.h"
#include "test_support.h"
#include "zip_support.h"
#include "zip_test_data.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
using zip_support::Listed;
using zip_support::Lines;
using zip_support::ReadPieces;
using zip_support::SevenZipTests;
using zip_support::Stored;
using zip_support::StoredEntry;
using zip_support::Zip;

const fs::path kPeers = ZIP_PEERS_DIR;

// Lasterror's codes here: libzip's ZIP_ER_* numbers.
constexpr int kCrc = 7;              // ZIP_ER_CRC
constexpr int kMemory = 14;          // ZIP_ER_MEMORY: past the decoder's memory limit
constexpr int kMethod = 16;          // ZIP_ER_COMPNOTSUPP
constexpr int kCut = 17;             // ZIP_ER_EOF: the data ends before the stream does
constexpr int kCompressedData = 31;  // ZIP_ER_COMPRESSED_DATA

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint16_t kMarkerFlag = 2;  // general purpose bit 1: an end-of-stream marker

// An archive of a stored entry and the LZMA entry "entry.bin" (index 1) of `stream`,
// stated as holding `data`, its flags `flags`, which `lie` may change.
std::string ArchiveOf(const std::string& stream, const std::string& data, uint16_t flags,
                      const std::function<void(zip_test_data::Entry&)>& lie = nullptr) {
  return zip_support::ArchiveBesidePlain(14, stream, data, flags, lie);
}

// The manifest of the peers' archive `archive`.
std::vector<Listed> Manifest(const std::string& archive) {
  return zip_support::Manifest(kPeers, archive);
}

// The small entry of 7-Zip (no marker) and of CPython (with one), and its bytes.
struct Small {
  std::string what;
  Stored stored;
};

class ZipLzma : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPeers / "cpython-lzma-files.zip") || !fs::exists(kPeers / "7z-lzma-5.zip")) {
      GTEST_SKIP() << "no LZMA archives in " << kPeers.string()
                   << ": CTest makes them first (zip_peer_archives), with 7z and CPython";
    }
    small = ReadFile(kPeers / "lzmatree" / "small.txt");
    smalls = {{"7-Zip's, no marker", StoredEntry(ReadFile(kPeers / "7z-lzma-5.zip"), "small.txt")},
              {"CPython's, with the marker",
               StoredEntry(ReadFile(kPeers / "cpython-lzma-files.zip"), "small.txt")}};
    ASSERT_EQ(smalls[0].stored.flags & kMarkerFlag, 0);
    ASSERT_EQ(smalls[1].stored.flags & kMarkerFlag, kMarkerFlag);
  }
  void TearDown() override { test_support::ExpectHostClean(host); }

  static standin::Options Quiet() {
    standin::Options options;
    options.logServiceCalls = false;  // a million calls at piece size 1
    return options;
  }

  // Entry 1 of `bytes` refused with `code` by ReadEntry (when `whole`), ReadPiece and
  // ExtractEntry, no file made, the entry beside it still read.
  void ExpectRefused(const std::string& bytes, int code, bool whole = true) {
    WriteFile(scratch / "refused.zip", bytes);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(scratch / "refused.zip", "r")) << zip.ErrorMessage();
    ASSERT_EQ(zip.Method(1), 14);
    if (whole) {
      EXPECT_FALSE(zip.ReadEntry(1).has_value());
      EXPECT_EQ(zip.Lasterror(), code) << zip.ErrorMessage();
      EXPECT_NE(zip.ErrorMessage().find("entry.bin"), std::string::npos) << zip.ErrorMessage();
    }
    for (int piece : {1, 4096, 65536}) {
      int got = 0;
      EXPECT_FALSE(ReadPieces(zip, 1, piece, 5000, &got).has_value()) << piece;
      EXPECT_EQ(got, code) << piece;
    }
    EXPECT_FALSE(zip.ExtractEntry(1, scratch / "made.bin"));
    EXPECT_EQ(zip.Lasterror(), code) << zip.ErrorMessage();
    EXPECT_FALSE(fs::exists(scratch / "made.bin"));
    EXPECT_EQ(zip.ReadEntry(0), "a stored entry beside it\n");
    host.DropUnused();
  }

  // Entry 1 of `bytes` read as `data` whole, in pieces and by ExtractEntry.
  void ExpectReads(const std::string& bytes, const std::string& data) {
    WriteFile(scratch / "reads.zip", bytes);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(scratch / "reads.zip", "r")) << zip.ErrorMessage();
    std::optional<std::string> got = zip.ReadEntry(1);
    EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
    EXPECT_TRUE(got.value_or("") == data) << got.value_or("").size() << " bytes read";
    for (int piece : {1, 7, 65536}) {
      EXPECT_TRUE(ReadPieces(zip, 1, piece, 3000).value_or("") == data) << zip.ErrorMessage();
    }
    ASSERT_TRUE(zip.ExtractEntry(1, scratch / "made.bin")) << zip.ErrorMessage();
    EXPECT_TRUE(ReadFile(scratch / "made.bin") == data);
    fs::remove(scratch / "made.bin");
    host.DropUnused();
  }

  Host host = Host::Load(standin::PluginPath("Presspack"), Quiet());
  ScratchFolder scratch;
  std::string small;
  std::vector<Small> smalls;
};

std::vector<std::string> LzmaArchives() {
  std::vector<std::string> names;
  for (const std::string& name : Lines(kPeers / "archives.txt")) {
    if (name.find("-lzma-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Each LZMA entry of 7-Zip's archives (levels 1, 5, 9; with the marker and without)
// and CPython's in pieces of many sizes, byte for byte: the sizes below 64 over each
// entry's first 30,000 bytes (every piece a call through the host), the rest of it in
// 64 KiB pieces, so that the end is checked each time.
TEST_F(ZipLzma, PeersEntriesReadInPiecesOfManySizes) {
  const std::vector<std::string> archives = LzmaArchives();
  ASSERT_GE(archives.size(), 7u);
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(kPeers / archive, "r")) << zip.ErrorMessage();
    int lzma = 0;
    for (const Listed& e : Manifest(archive)) {
      if (e.folder || e.method != 14) continue;
      ++lzma;
      const int i = zip.IndexOf(e.name);
      ASSERT_GE(i, 0) << e.name;
      EXPECT_EQ(zip.Method(i), 14);
      const std::string expected = ReadFile(kPeers / zip_support::Utf8Path(e.path));
      for (int piece : {1, 2, 7, 64, 4096, 65535, 65536, 1 << 20}) {
        SCOPED_TRACE(e.name + " in pieces of " + std::to_string(piece));
        std::optional<std::string> got = ReadPieces(zip, i, piece, piece < 64 ? 30000 : SIZE_MAX);
        ASSERT_TRUE(got.has_value()) << zip.ErrorMessage();
        EXPECT_TRUE(*got == expected) << got->size() << " bytes read, " << expected.size();
        host.DropUnused();
      }
    }
    EXPECT_GE(lzma, 4);
  }
}

// 4 MiB of zeros in 700 bytes, 6,000 bytes per byte: in pieces and to a file. LZMA
// gives at most about 7,150 bytes per byte: an entry stated larger than 7,200 times its
// compressed size is refused by every reader before it reads.
TEST_F(ZipLzma, MuchFromLittleReadsInPiecesAndToAFile) {
  constexpr int kInconsistent = 21;
  const std::string zeros = ReadFile(kPeers / "lzmazeros" / "zeros.bin");
  for (const char* archive : {"7z-lzma-zeros.zip", "cpython-lzma-zeros.zip"}) {
    SCOPED_TRACE(archive);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(kPeers / archive, "r")) << zip.ErrorMessage();
    ASSERT_EQ(zip.Method(0), 14);
    EXPECT_GT(zip.Size(0), 6000 * zip.CompressedSize(0));
    for (int piece : {7, 65536, 1 << 22}) {
      EXPECT_TRUE(ReadPieces(zip, 0, piece, 100000).value_or("") == zeros) << piece;
    }
    ASSERT_TRUE(zip.ExtractEntry(0, scratch / "zeros.bin")) << zip.ErrorMessage();
    EXPECT_TRUE(ReadFile(scratch / "zeros.bin") == zeros);
    const Stored stored = StoredEntry(ReadFile(kPeers / archive), "zeros.bin");
    const uint32_t past = static_cast<uint32_t>(stored.bytes.size() * 7200 + 7200);
    ExpectRefused(ArchiveOf(stored.bytes, zeros, stored.flags,
                            [past](zip_test_data::Entry& e) { e.size = past; }),
                  kInconsistent);
    host.DropUnused();
  }
}

// Where the data ends. Without the marker it ends at the stated size exactly: stated
// longer, the data is cut short; stated shorter, the stream goes on where the end must
// be, and is refused, never read past the size nor cut to it. With the marker it must
// come right after the stated size, with general purpose bit 1 or without it.
TEST_F(ZipLzma, TheDataEndsAtTheStatedSizeOrItsMarker) {
  struct Case {
    const char* what;
    int stream;  // 0 7-Zip's (no marker), 1 CPython's (the marker)
    int64_t stated;  // the stated size, less the data's
    uint16_t flags;
    int code;  // 0: reads as the data
  };
  const Case cases[] = {
      {"no marker, as stated", 0, 0, 0, 0},
      {"no marker, stated a byte longer", 0, 1, 0, kCut},
      {"no marker, stated 4000 bytes longer", 0, 4000, 0, kCut},
      {"no marker, stated a byte shorter", 0, -1, 0, kCompressedData},
      {"no marker, stated empty", 0, -6000, 0, kCompressedData},
      {"no marker, bit 1 set all the same", 0, 0, kMarkerFlag, 0},
      {"no marker, bit 1 set, stated a byte shorter", 0, -1, kMarkerFlag, kCompressedData},
      {"the marker, as stated", 1, 0, kMarkerFlag, 0},
      {"the marker, bit 1 clear", 1, 0, 0, 0},
      {"the marker, stated a byte longer", 1, 1, kMarkerFlag, kCompressedData},
      {"the marker, stated a byte shorter", 1, -1, kMarkerFlag, kCompressedData},
      {"the marker, stated empty", 1, -6000, kMarkerFlag, kCompressedData},
  };
  ASSERT_EQ(small.size(), 6000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t stated = static_cast<uint32_t>(static_cast<int64_t>(small.size()) + c.stated);
    const std::string bytes =
        ArchiveOf(smalls[c.stream].stored.bytes, small, c.flags,
                  [stated](zip_test_data::Entry& e) { e.size = stated; });
    if (c.code == 0) {
      ExpectReads(bytes, small);
    } else {
      ExpectRefused(bytes, c.code);
    }
  }
}

// The header: the properties of another size, lc/lp/pb that are none or that liblzma
// does not decode (lc + lp past 4), a range coder's first byte that is not 0, a header
// cut short; the version bytes read by nobody.
TEST_F(ZipLzma, HostileHeadersAreRefusedWithTheirCode) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    int code;
  };
  const Case cases[] = {
      {"a properties size of 4", [](std::string& s) { s[2] = 4; }, kCompressedData},
      {"a properties size of 6", [](std::string& s) { s[2] = 6; }, kCompressedData},
      {"a properties size of 0", [](std::string& s) { s[2] = 0; }, kCompressedData},
      {"a properties size of 261", [](std::string& s) { s[3] = 1; }, kCompressedData},
      {"lc/lp/pb 225, past pb 4", [](std::string& s) { s[4] = static_cast<char>(225); },
       kCompressedData},
      {"lc/lp/pb 255", [](std::string& s) { s[4] = static_cast<char>(255); }, kCompressedData},
      {"lc 5, lp 0", [](std::string& s) { s[4] = 5; }, kMethod},
      {"lc 3, lp 2", [](std::string& s) { s[4] = 2 * 9 + 3; }, kMethod},
      {"lc 8, lp 4, pb 4", [](std::string& s) { s[4] = static_cast<char>(224); }, kMethod},
      {"the range coder's first byte 1", [](std::string& s) { s[9] = 1; }, kCompressedData},
      {"the header alone", [](std::string& s) { s.resize(9); }, kCut},
      {"the header cut", [](std::string& s) { s.resize(7); }, kCut},
  };
  for (const Small& source : smalls) {
    for (const Case& c : cases) {
      SCOPED_TRACE(source.what + ": " + c.what);
      std::string stream = source.stored.bytes;
      c.change(stream);
      ExpectRefused(ArchiveOf(stream, small, source.stored.flags), c.code);
    }
  }
}

// The LZMA SDK's version, the first two bytes, is read by nobody: an entry reads whatever
// they are, also where they and what follows would begin a deflate stream.
TEST_F(ZipLzma, AnyVersionBytesRead) {
  for (const Small& source : smalls) {
    for (int version = 0; version < 256; ++version) {
      SCOPED_TRACE(source.what + ": version " + std::to_string(version) + ".2");
      std::string stream = source.stored.bytes;
      stream[0] = static_cast<char>(version);
      stream[1] = 2;
      WriteFile(scratch / "version.zip", ArchiveOf(stream, small, source.stored.flags));
      Zip zip(host);
      ASSERT_TRUE(zip.Open(scratch / "version.zip", "r"));
      EXPECT_TRUE(zip.ReadEntry(1).value_or("") == small) << zip.ErrorMessage();
      host.DropUnused();
    }
  }
}

// The dictionary the header names, never more than the entry's size: 4 GiB for 6,000
// bytes takes a few KiB. Stated larger (130 MiB, which 300 kB of text packed into 27 kB
// could be), the entry may take up to 129 MiB (the XZ decoder's limit): 128 MiB is
// taken (and the stream then ends early), 129 MiB and more are refused as no memory
// before anything is allocated. Read in pieces and to a file: ReadEntry would first
// take a buffer of the stated size.
TEST_F(ZipLzma, TheDictionaryIsHeldToTheSizeAndTheLimit) {
  const std::string text = ReadFile(kPeers / "lzmatree" / "text.txt");
  const Small larges[] = {
      {"7-Zip's, no marker", StoredEntry(ReadFile(kPeers / "7z-lzma-5.zip"), "text.txt")},
      {"CPython's, with the marker",
       StoredEntry(ReadFile(kPeers / "cpython-lzma-files.zip"), "text.txt")}};
  auto withDictionary = [](std::string stream, uint32_t size) {
    for (int i = 0; i < 4; ++i) stream[5 + i] = static_cast<char>(size >> (8 * i));
    return stream;
  };
  struct Case {
    const char* what;
    uint32_t dictionary;
    uint32_t stated;  // 0: the data's size
    int code[2];      // for 7-Zip's stream (no marker) and CPython's (the marker)
    uint64_t memory;  // the most address space the reading may take
  };
  // Stated larger than its data, a stream without the marker ends short; one with it
  // ends at its marker, too early.
  const Case cases[] = {
      {"4 GiB - 1 for 300 kB", 0xFFFFFFFF, 0, {0, 0}, 16 * kMiB},
      {"128 MiB, stated 130 MiB", 128 << 20, 130 << 20, {kCut, kCompressedData}, 160 * kMiB},
      {"129 MiB, stated 130 MiB", 129 << 20, 130 << 20, {kMemory, kMemory}, 16 * kMiB},
      {"4 GiB - 1, stated 130 MiB", 0xFFFFFFFF, 130 << 20, {kMemory, kMemory}, 16 * kMiB},
  };
  for (size_t stream = 0; stream < 2; ++stream) {
    const Small& source = larges[stream];
    ASSERT_EQ(source.stored.flags & kMarkerFlag, stream == 0 ? 0 : kMarkerFlag);
    ASSERT_GT(source.stored.bytes.size() * 7200, uint64_t{130} << 20);
    for (const Case& c : cases) {
      SCOPED_TRACE(source.what + ": " + c.what);
      const std::string bytes = ArchiveOf(
          withDictionary(source.stored.bytes, c.dictionary), text, source.stored.flags,
          [&c](zip_test_data::Entry& e) {
            if (c.stated != 0) e.size = c.stated;
          });
      const uint64_t before = zip_support::PeakMemoryTaken();
      if (c.code[stream] == 0) {
        ExpectReads(bytes, text);
      } else {
        ExpectRefused(bytes, c.code[stream], false);
      }
      EXPECT_LT(zip_support::PeakMemoryTaken() - before, c.memory);
    }
  }
}

// Every cut of the small entries, whole, in pieces and to a file: refused as cut short,
// whatever byte the cut falls after, the header's too. No compressed data at all is the
// class's own case: no data has the CRC-32 0.
TEST_F(ZipLzma, EveryCutOfASmallEntryIsRefusedAsCut) {
  for (const Small& source : smalls) {
    SCOPED_TRACE(source.what);
    const std::string& stream = source.stored.bytes;
    ASSERT_GT(stream.size(), 500u);
    for (size_t n = 0; n < stream.size(); ++n) {
      SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
      WriteFile(scratch / "cut.zip", ArchiveOf(stream.substr(0, n), small, source.stored.flags));
      const int code = n == 0 ? kCrc : kCut;
      Zip zip(host);
      ASSERT_TRUE(zip.Open(scratch / "cut.zip", "r"));
      EXPECT_FALSE(zip.ReadEntry(1).has_value());
      EXPECT_EQ(zip.Lasterror(), code) << zip.ErrorMessage();
      int got = 0;
      EXPECT_FALSE(ReadPieces(zip, 1, 1 + static_cast<int>(n % 500), SIZE_MAX, &got));
      EXPECT_EQ(got, code);
      if (n % 5 == 0) {
        EXPECT_FALSE(zip.ExtractEntry(1, scratch / "cut.bin"));
        EXPECT_EQ(zip.Lasterror(), code) << zip.ErrorMessage();
        EXPECT_FALSE(fs::exists(scratch / "cut.bin"));
      }
      host.DropUnused();
    }
  }
}

// A byte of the LZMA data changed, at every place of the small entries, in three
// ways: never read as data, whole or in pieces, but refused as damaged, as not the data
// the CRC-32 says or (where the change makes the decoder ask for more) as cut short.
TEST_F(ZipLzma, DamagedDataNeverReadsWrong) {
  const std::set<int> expected = {kCrc, kCut, kCompressedData};
  for (const Small& source : smalls) {
    SCOPED_TRACE(source.what);
    std::map<int, int> seen;
    for (size_t at = 9; at < source.stored.bytes.size(); ++at) {
      for (unsigned change : {0x01u, 0x80u, 0xFFu}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(change));
        std::string stream = source.stored.bytes;
        stream[at] = static_cast<char>(stream[at] ^ change);
        WriteFile(scratch / "damaged.zip", ArchiveOf(stream, small, source.stored.flags));
        Zip zip(host);
        ASSERT_TRUE(zip.Open(scratch / "damaged.zip", "r"));
        EXPECT_FALSE(zip.ReadEntry(1).has_value());
        const int code = zip.Lasterror();
        EXPECT_TRUE(expected.count(code)) << code << ": " << zip.ErrorMessage();
        ++seen[code];
        if (at % 11 == 0) {
          int got = 0;
          EXPECT_FALSE(ReadPieces(zip, 1, 999, SIZE_MAX, &got).has_value());
          EXPECT_EQ(got, code);
        }
        host.DropUnused();
      }
    }
    // The decoder's own checks find most: the CRC-32 is not all that stands between.
    EXPECT_GT(seen[kCompressedData], seen[kCrc]);
  }
}

// An archive with LZMA entries, changed: one renamed, one deleted, one added. libzip
// copies the LZMA data as it is, and the archive reads back and passes `7z t` where 7z
// runs.
TEST_F(ZipLzma, ChangedArchiveKeepsItsLzmaEntries) {
  for (const char* original : {"7z-lzma-5.zip", "7z-lzma-5-eos.zip", "cpython-lzma-files.zip"}) {
    SCOPED_TRACE(original);
    EXPECT_GE(zip_support::ChangedPeerArchiveReadsBack(host, kPeers, original,
                                                       scratch / "changed.zip", "text.txt",
                                                       "mixed.bin", 14),
              3);
    host.DropUnused();
  }
}

// The corpus files as 7-Zip's LZMA archive at level 9 (no marker), in pieces and by
// ExtractAll, byte for byte.
TEST(ZipLzmaCorpus, CorpusArchiveReadsAsTheFiles) {
  const std::string absent = test_data::CorpusAbsentReason();
  if (!absent.empty()) GTEST_SKIP() << absent;
  const std::vector<std::string> archives = Lines(kPeers / "lzma-corpus.txt");
  if (archives.empty()) {
    GTEST_SKIP() << "no LZMA archive of the corpus in " << kPeers.string()
                 << ": zip_peer_archives makes it with 7z";
  }
  standin::Options options;
  options.logServiceCalls = false;
  Host host = Host::Load(standin::PluginPath("Presspack"), options);
  ScratchFolder scratch;
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(kPeers / archive, "r")) << zip.ErrorMessage();
    std::map<std::string, std::string> expected;
    int lzma = 0;
    for (const Listed& e : Manifest(archive)) {
      std::string name = e.name;
      if (e.folder) {
        name.pop_back();
        expected[name] = "<folder>";
        continue;
      }
      SCOPED_TRACE(e.name);
      const std::string data = ReadFile(kPeers / zip_support::Utf8Path(e.path));
      expected[name] = data;
      const int i = zip.IndexOf(e.name);
      ASSERT_GE(i, 0);
      lzma += zip.Method(i) == 14;
      for (int piece : {4099, 65536}) {
        EXPECT_TRUE(ReadPieces(zip, i, piece).value_or("") == data) << piece;
      }
      host.DropUnused();
    }
    EXPECT_GE(lzma, 20);
    const fs::path into = scratch / archive;
    fs::create_directories(into);
    ASSERT_TRUE(zip.ExtractAll(into)) << zip.ErrorMessage();
    EXPECT_TRUE(zip_support::TreeOf(into) == expected);
    zip.Close();
    host.DropUnused();
  }
}

}  // namespace
