// Deflate64 entries (zip method 9) through ZipArchiveQRT: 7-Zip's archives
// (zip_peer_archives.py makes them, with 7z testing each) read in pieces of every
// size; streams made bit by bit here for what 7-Zip never writes, each checked
// against zlib's inflate where it is deflate too and against `7z t` where 7z runs;
// every invalid construct, refused with its code; every cut of small entries; and
// an archive of Deflate64 entries changed and written again.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deflate64_streams.h"
#include "standin_host.h"
#include "test_data.h"
#include "test_support.h"
#include "zip_support.h"
#include "zip_test_data.h"

namespace {

namespace fs = std::filesystem;
namespace d64 = deflate64_streams;
using d64::Bits;
using d64::Literal;
using d64::Literals;
using d64::Match;
using d64::Symbol;
using standin::Host;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
using zip_support::Listed;
using zip_support::Lines;
using zip_support::ReadPieces;
using zip_support::SevenZipTests;
using zip_support::Zip;

const fs::path kPeers = ZIP_PEERS_DIR;

// Lasterror's codes here: libzip's ZIP_ER_* numbers.
constexpr int kCrc = 7;              // ZIP_ER_CRC
constexpr int kCut = 17;             // ZIP_ER_EOF: the stream ends before its final block
constexpr int kInconsistent = 21;    // ZIP_ER_INCONS: more or less data than stated
constexpr int kCompressedData = 31;  // ZIP_ER_COMPRESSED_DATA: no Deflate64 stream

constexpr uint64_t kMiB = uint64_t{1} << 20;

// An archive of a stored entry and the Deflate64 entry "entry.bin" (index 1) of
// `stream`, stated as holding `data`.
std::string ArchiveOf(const std::string& stream, const std::string& data,
                      const std::function<void(zip_test_data::Entry&)>& lie = nullptr) {
  return zip_support::ArchiveBesidePlain(9, stream, data, 0, lie);
}

// zlib's raw inflate of the whole stream: its bytes when it reaches the stream's end.
std::optional<std::string> Inflate(const std::string& stream) {
  z_stream s{};
  inflateInit2(&s, -MAX_WBITS);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  int result = Z_OK;
  while (result == Z_OK) {
    char piece[65536];
    s.next_out = reinterpret_cast<Bytef*>(piece);
    s.avail_out = sizeof piece;
    result = inflate(&s, Z_NO_FLUSH);
    out.append(piece, sizeof piece - s.avail_out);
  }
  inflateEnd(&s);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// The manifest of the peers' archive `archive`.
std::vector<Listed> Manifest(const std::string& archive) {
  return zip_support::Manifest(kPeers, archive);
}

class Deflate64 : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(host); }

  static standin::Options Quiet() {
    standin::Options options;
    options.logServiceCalls = false;  // a million calls at piece size 1
    return options;
  }
  Host host = Host::Load(standin::PluginPath("Presspack"), Quiet());
  ScratchFolder scratch;
};

class Deflate64Peers : public Deflate64 {
 protected:
  void SetUp() override {
    if (!fs::exists(kPeers / "7z-deflate64-9.zip")) {
      GTEST_SKIP() << "no 7-Zip archives in " << kPeers.string()
                   << ": CTest makes them first (zip_peer_archives), with 7z";
    }
  }
};

std::vector<std::string> SevenZipArchives() {
  std::vector<std::string> names;
  for (const std::string& name : Lines(kPeers / "archives.txt")) {
    if (name.rfind("7z-deflate64-", 0) == 0) names.push_back(name);
  }
  return names;
}

// Each entry of 7-Zip's Deflate64 archives in pieces of many sizes, byte for byte: the
// sizes below 64 over each entry's first 30,000 bytes (every piece a call through the
// host), the rest of it in 64 KiB pieces, so that the end is checked each time.
// zip_peers_test reads the same archives whole, in pieces of 4099 and by ExtractAll.
TEST_F(Deflate64Peers, SevenZipEntriesReadInPiecesOfEverySize) {
  const std::vector<std::string> archives = SevenZipArchives();
  ASSERT_GE(archives.size(), 5u);
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    Zip zip(host);
    ASSERT_TRUE(zip.Open(kPeers / archive, "r")) << zip.ErrorMessage();
    int deflate64 = 0;
    for (const Listed& e : Manifest(archive)) {
      const int i = zip.IndexOf(e.name);
      ASSERT_GE(i, 0) << e.name;
      if (e.folder || e.method != 9) continue;
      ++deflate64;
      EXPECT_EQ(zip.Method(i), 9);
      const std::string expected = ReadFile(kPeers / zip_support::Utf8Path(e.path));
      for (int piece : {1, 2, 3, 7, 64, 1000, 65535, 65536, 1 << 20}) {
        SCOPED_TRACE(e.name + " in pieces of " + std::to_string(piece));
        std::optional<std::string> got = ReadPieces(zip, i, piece, piece < 64 ? 30000 : SIZE_MAX);
        ASSERT_TRUE(got.has_value()) << zip.ErrorMessage();
        EXPECT_TRUE(*got == expected) << got->size() << " bytes read, " << expected.size();
        host.DropUnused();
      }
    }
    EXPECT_GT(deflate64, 0);
  }
}

// An archive with Deflate64 entries, changed: one renamed, one deleted, one added.
// libzip copies the Deflate64 data as it is (it writes no Deflate64 of its own), and
// the archive reads back, and passes `7z t` where 7z runs.
TEST_F(Deflate64Peers, ChangedArchiveKeepsItsDeflate64Entries) {
  int deflate64 = 0;
  for (const Listed& e : Manifest("7z-deflate64-5.zip")) {
    deflate64 += e.method == 9 && e.name != "runs.bin";
  }
  ASSERT_GE(deflate64, 3);
  EXPECT_EQ(zip_support::ChangedPeerArchiveReadsBack(host, kPeers, "7z-deflate64-5.zip",
                                                     scratch / "changed.zip", "far.bin",
                                                     "runs.bin", 9),
            deflate64);
}

// ---- streams made bit by bit -------------------------------------------------------

struct Valid {
  std::string what;
  std::string stream;
  std::string data;
  bool deflateToo;  // the same bytes are a deflate stream of the same data, for zlib
  bool sevenZipTakes = true;
};

std::string Random(size_t n, uint32_t seed) { return test_data::RandomBytes(n, seed); }

std::vector<Valid> ValidStreams() {
  std::vector<Valid> rows;
  auto add = [&](std::string what, const std::function<std::string(Bits&)>& make,
                 bool deflateToo) {
    Bits bits;
    std::string data = make(bits);
    rows.push_back({std::move(what), bits.Finish(), std::move(data), deflateToo});
  };
  add("a match of 65538 bytes (length code 285, its 16 extra bits all set), fixed",
      [](Bits& b) {
        const std::vector<Symbol> s = {Literal('a'), Match(65538, 1), Literal('b')};
        d64::Fixed(b, s, true);
        return d64::Expand(s);
      }, false);
  add("matches of 65538 and 40000 bytes, dynamic", [](Bits& b) {
        std::vector<Symbol> s = Literals("pattern!");
        s.push_back(Match(65538, 8));
        s.push_back(Match(40000, 3));
        d64::DynamicBlock(b, s, true);
        return d64::Expand(s);
      }, false);
  add("length code 285 for 3 and for 258 bytes", [](Bits& b) {
        std::vector<Symbol> s = Literals("xyz");
        s.push_back(Match(3, 3, true));
        s.push_back(Match(258, 2, true));
        d64::DynamicBlock(b, s, true);
        return d64::Expand(s);
      }, false);
  // Distances past 32 KiB, up to 65536 (code 31, its 14 extra bits all set), after a
  // stored block of 65535 bytes and a literal.
  const std::string before = Random(65535, 11) + "q";
  const std::vector<Symbol> distant = {Match(258, 65536), Match(3, 32769), Match(100, 49153),
                                   Match(7, 65535), Match(30, 49152), Match(4, 32768)};
  add("distance codes 30 and 31 up to 65536, fixed", [&](Bits& b) {
        d64::Stored(b, before.substr(0, 65535), false);
        d64::Fixed(b, {Literal('q')}, false);
        d64::Fixed(b, distant, true);
        return d64::Expand(distant, before);
      }, false);
  add("distance codes 30 and 31 up to 65536, dynamic", [&](Bits& b) {
        d64::Stored(b, before.substr(0, 65535), false);
        std::vector<Symbol> s = {Literal('q')};
        s.insert(s.end(), distant.begin(), distant.end());
        d64::DynamicBlock(b, s, true);
        return d64::Expand(s, before.substr(0, 65535));
      }, false);
  add("one distance code, of one bit", [](Bits& b) {
        std::vector<Symbol> s = Literals("ab");
        s.push_back(Match(20, 2));
        s.push_back(Match(5, 2));
        d64::DynamicBlock(b, s, true);
        return d64::Expand(s);
      }, true);
  add("a block of only the end-of-block code (one bit), then stored bytes", [](Bits& b) {
        d64::DynamicBlock(b, {}, false);
        d64::Stored(b, "after an empty block\n", true);
        return std::string("after an empty block\n");
      }, true);
  add("literals only, no distance code", [](Bits& b) {
        const std::vector<Symbol> s = Literals("no match anywhere in here");
        d64::DynamicBlock(b, s, true);
        return d64::Expand(s);
      }, true);
  add("stored blocks of 0 and 65535 bytes", [](Bits& b) {
        const std::string full = Random(65535, 12);
        d64::Stored(b, "", false);
        d64::Stored(b, full, false);
        d64::Stored(b, "", true);
        return full;
      }, true);
  add("3000 small blocks: fixed, dynamic and stored in turn", [](Bits& b) {
        std::string data;
        for (int i = 0; i < 3000; ++i) {
          std::vector<Symbol> s = Literals(std::to_string(i) + "-");
          if (data.size() > 8) s.push_back(Match(3 + i % 5, 1 + i % 7));
          const bool last = i == 2999;
          if (i % 3 == 0) d64::Fixed(b, s, last);
          if (i % 3 == 1) d64::DynamicBlock(b, s, last);
          if (i % 3 == 2) {
            s = Literals("stored " + std::to_string(i) + "\n");
            std::string bytes;
            for (const Symbol& x : s) bytes += static_cast<char>(x.value);
            d64::Stored(b, bytes, last);
          }
          data = d64::Expand(s, data);
        }
        return data;
      }, true);
  // 200 matches of 65538 bytes in 19 bits each: about 27,000 bytes per byte, past the
  // 1032 of deflate, which ReadEntry still takes as a size Deflate64 can give.
  add("13 MB from 500 bytes, past deflate's most bytes per byte", [](Bits& b) {
        std::vector<Symbol> s = {Literal('x')};
        for (int i = 0; i < 200; ++i) s.push_back(Match(65538, 1));
        d64::DynamicBlock(b, s, true);
        return d64::Expand(s);
      }, false);
  add("bytes after the final block, left unread", [](Bits& b) {
        const std::vector<Symbol> s = Literals("the stream ends here");
        d64::Fixed(b, s, true);
        b.Align();
        b.bytes += "and what follows it is not read";
        return d64::Expand(s);
      }, true);
  // 7z reports data after the payload as an error; libzip, and so the class, leaves
  // it alone, for Deflate64 as for deflate.
  rows.back().sevenZipTakes = false;
  return rows;
}

// Each valid stream as an entry reads as its literals and matches say, whole, in
// pieces of several sizes, to a file by ExtractAll; zlib reads those that are deflate
// as well the same way, and `7z t` passes the archive.
TEST_F(Deflate64, ValidStreamsReadAsTheirSymbolsSay) {
  for (const Valid& row : ValidStreams()) {
    SCOPED_TRACE(row.what);
    if (row.deflateToo) {
      std::optional<std::string> inflated = Inflate(row.stream);
      ASSERT_TRUE(inflated.has_value()) << "zlib refuses the stream";
      EXPECT_TRUE(*inflated == row.data) << "zlib reads other bytes";
    }
    const fs::path archive = scratch / "valid.zip";
    WriteFile(archive, ArchiveOf(row.stream, row.data));
    if (row.sevenZipTakes) {
      EXPECT_NE(SevenZipTests(archive), std::optional<bool>(false)) << "7z t fails";
    }
    Zip zip(host);
    ASSERT_TRUE(zip.Open(archive, "r")) << zip.ErrorMessage();
    ASSERT_EQ(zip.Method(1), 9);
    std::optional<std::string> whole = zip.ReadEntry(1);
    EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
    EXPECT_TRUE(whole.value_or("") == row.data) << whole.value_or("").size() << " bytes read, "
                                                << row.data.size() << " expected";
    for (int piece : {1, 3, 64, 65535, 65536, 1 << 22}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      std::optional<std::string> got = ReadPieces(zip, 1, piece, 100000);
      ASSERT_TRUE(got.has_value()) << zip.ErrorMessage();
      EXPECT_TRUE(*got == row.data);
      host.DropUnused();
    }
    const fs::path into = scratch / "out";
    fs::remove_all(into);
    fs::create_directories(into);
    ASSERT_TRUE(zip.ExtractAll(into)) << zip.ErrorMessage();
    EXPECT_TRUE(ReadFile(into / "entry.bin") == row.data);
    zip.Close();
    host.DropUnused();
  }
}

struct Invalid {
  std::string what;
  std::string stream;
  int code;
  // A sound stream of `data`, about which the entry lies; else the entry states
  // more data than any of these streams gives before it fails.
  std::function<void(zip_test_data::Entry&)> lie = nullptr;
  std::string data = std::string(100000, 'x');
  bool sound = false;  // zlib reads the stream
};

// A dynamic block of `symbols` whose header `change` alters before it is written.
std::string DynamicWith(const std::vector<Symbol>& symbols,
                        const std::function<void(d64::Dynamic&)>& change, bool endOfBlock = true) {
  d64::Dynamic d = d64::Plan(symbols);
  change(d);
  Bits b;
  d64::WriteDynamic(b, d, symbols, true, endOfBlock);
  b.Put(0, 16);  // room past the block, so that only the header can fail
  return b.Finish();
}

std::vector<Invalid> InvalidStreams() {
  std::vector<Symbol> text = Literals("abcabcabcabc");
  text.push_back(Match(9, 3));
  std::vector<Invalid> rows;
  auto raw = [](const std::function<void(Bits&)>& make) {
    Bits b;
    make(b);
    return b.Finish();
  };
  auto fixedCode = [](Bits& b, int symbol) {
    const std::vector<uint8_t> lengths = d64::FixedLiteralLengths();
    b.Code(d64::Canonical(lengths)[symbol], lengths[symbol]);
  };
  rows.push_back({"block type 3", raw([](Bits& b) {
                    b.Put(1, 1);
                    b.Put(3, 2);
                    b.Put(0, 24);
                  }), kCompressedData});
  rows.push_back({"a stored block's length and complement disagree", raw([](Bits& b) {
                    b.Put(1, 1);
                    b.Put(0, 2);
                    b.Align();
                    b.Put(5, 16);
                    b.Put((~5u & 0xFFFF) ^ 0x100, 16);
                    b.bytes += "hello";
                  }), kCompressedData});
  for (int count : {287, 288}) {
    rows.push_back({std::to_string(count) + " literal/length codes",
                    DynamicWith(text, [count](d64::Dynamic& d) {
                      d.lit.resize(count);
                      d64::EncodeLengths(d);
                    }), kCompressedData});
  }
  rows.push_back({"the code lengths' code over-subscribed", DynamicWith(text, [](d64::Dynamic& d) {
                    d.lengthCodeLengths[0] = d.lengthCodeLengths[1] = d.lengthCodeLengths[2] = 1;
                    d.lengthCount = 19;
                  }), kCompressedData});
  rows.push_back({"the code lengths' code incomplete", DynamicWith(text, [](d64::Dynamic& d) {
                    d.lengthCodeLengths.assign(19, 0);
                    d.lengthCodeLengths[0] = d.lengthCodeLengths[2] = 2;
                    d.lengthCount = 19;
                  }), kCompressedData});
  rows.push_back({"the code lengths' code one code of one bit",
                  DynamicWith(text, [](d64::Dynamic& d) {
                    d.lengthCodeLengths.assign(19, 0);
                    d.lengthCodeLengths[2] = 1;
                    d.lengthCount = 19;
                  }), kCompressedData});
  rows.push_back({"the code lengths' code empty", DynamicWith(text, [](d64::Dynamic& d) {
                    d.lengthCodeLengths.assign(19, 0);
                    d.lengthCount = 19;
                  }), kCompressedData});
  rows.push_back({"a repeat (16) with no code length before it",
                  DynamicWith(text, [](d64::Dynamic& d) {
                    d.lengthSymbols.insert(d.lengthSymbols.begin(), {16, 0});
                    d64::CodeLengthSymbols(d);
                  }), kCompressedData});
  // Repeats that run past the count: the last code-length symbol one repeat too long.
  std::vector<Symbol> adjacent = Literals("ab");
  adjacent.push_back(Match(4, 1));
  for (const auto& [symbol, distances] :
       std::vector<std::pair<int, std::vector<uint8_t>>>{{16, {2, 2, 2, 2}},
                                                          {17, {1, 0, 0, 0, 0}},
                                                          {18, std::vector<uint8_t>(13)}}) {
    rows.push_back({"a repeat (" + std::to_string(symbol) + ") past the count",
                    DynamicWith(adjacent, [symbol = symbol,
                                           distances = distances](d64::Dynamic& d) {
                      d.dist = distances;
                      d.dist[0] = d.dist[0] == 0 ? 1 : d.dist[0];
                      d64::EncodeLengths(d);
                      auto& last = d.lengthSymbols.back();
                      EXPECT_EQ(last.first, symbol);
                      ++last.second;
                    }), kCompressedData});
  }
  rows.push_back({"the literal/length code over-subscribed", DynamicWith(text, [](d64::Dynamic& d) {
                    d.lit['Z'] = 1;
                    d64::EncodeLengths(d);
                  }), kCompressedData});
  rows.push_back({"the literal/length code incomplete", DynamicWith(text, [](d64::Dynamic& d) {
                    ++d.lit['a'];
                    d64::EncodeLengths(d);
                  }), kCompressedData});
  rows.push_back({"no end-of-block code", DynamicWith(text, [](d64::Dynamic& d) {
                    d.lit['Q'] = d.lit[256];
                    d.lit[256] = 0;
                    d64::EncodeLengths(d);
                  }, false), kCompressedData});
  rows.push_back({"the distance code over-subscribed", DynamicWith(text, [](d64::Dynamic& d) {
                    d.dist.resize(8);
                    d.dist[5] = d.dist[7] = 1;
                    d64::EncodeLengths(d);
                  }), kCompressedData});
  rows.push_back({"the distance code one code of two bits", DynamicWith(text, [](d64::Dynamic& d) {
                    d.dist.assign(d.dist.size(), 0);
                    d.dist[d64::DistanceCode(3).symbol] = 2;
                    d64::EncodeLengths(d);
                  }), kCompressedData});
  // The pattern that a lone one-bit code leaves unused; the code itself is 0.
  rows.push_back({"the unused pattern of a one-bit distance code", [&] {
                    const std::vector<Symbol> s = {Literal('a'), Match(3, 1)};
                    const d64::Dynamic d = d64::Plan(s);
                    Bits b;
                    d64::WriteDynamic(b, d, {Literal('a')}, true, false);
                    b.Code(d64::Canonical(d.lit)[257], d.lit[257]);
                    b.Put(1, 1);
                    b.Put(0, 16);
                    return b.Finish();
                  }(), kCompressedData});
  rows.push_back({"the unused pattern of a one-bit literal/length code", [&] {
                    Bits b;
                    d64::WriteDynamic(b, d64::Plan({}), {}, true, false);
                    b.Put(1, 1);
                    b.Put(0, 16);
                    return b.Finish();
                  }(), kCompressedData});
  rows.push_back({"a distance where there is no distance code", [&] {
                    const std::vector<Symbol> s = {Literal('a'), Match(3, 1)};
                    d64::Dynamic d = d64::Plan(s);
                    d.dist = {0};
                    d64::EncodeLengths(d);
                    Bits b;
                    d64::WriteDynamic(b, d, {Literal('a')}, true, false);
                    b.Code(d64::Canonical(d.lit)[257], d.lit[257]);
                    b.Put(0, 16);
                    return b.Finish();
                  }(), kCompressedData});
  for (int symbol : {286, 287}) {
    rows.push_back({"symbol " + std::to_string(symbol) + " in a fixed block",
                    raw([&](Bits& b) {
                      b.Put(1, 1);
                      b.Put(1, 2);
                      fixedCode(b, 'o');
                      fixedCode(b, 'k');
                      fixedCode(b, symbol);
                      b.Put(0, 24);
                    }), kCompressedData});
  }
  rows.push_back({"a distance before the first byte", raw([](Bits& b) {
                    d64::Fixed(b, {Match(3, 1)}, true);
                  }), kCompressedData});
  rows.push_back({"a distance one past the 40,000 bytes written", raw([](Bits& b) {
                    d64::Stored(b, Random(40000, 13), false);
                    d64::Fixed(b, {Match(10, 40001)}, true);
                  }), kCompressedData});
  rows.push_back({"no final block", raw([](Bits& b) {
                    d64::Stored(b, "not the last block", false);
                  }), kCut});
  rows.push_back({"cut inside a stored block", raw([](Bits& b) {
                    d64::Stored(b, std::string(100, 's'), true);
                    b.bytes.resize(b.bytes.size() - 50);
                  }), kCut});
  const std::vector<Symbol> sound = Literals("a sound stream, stated wrongly");
  const std::string soundStream = raw([&](Bits& b) { d64::Fixed(b, sound, true); });
  const std::string soundData = d64::Expand(sound);
  const uint32_t size = static_cast<uint32_t>(soundData.size());
  rows.push_back({"the stream gives more than the stated size", soundStream, kInconsistent,
                  [size](zip_test_data::Entry& e) { e.size = size - 1; }, soundData, true});
  rows.push_back({"the stream gives less than the stated size", soundStream, kInconsistent,
                  [size](zip_test_data::Entry& e) { e.size = size + 1; }, soundData, true});
  rows.push_back({"the stream gives other bytes than the CRC-32 says", soundStream, kCrc,
                  [](zip_test_data::Entry& e) { e.crc = zip_test_data::Crc32(e.data) ^ 4; },
                  soundData, true});
  // Bytes past the stated size, and then a fault: every reader meets the bytes first,
  // whatever its buffer (libzip drops what a failing call decoded).
  rows.push_back({"bytes past the stated size of none, then a fault", raw([&](Bits& b) {
                    b.Put(1, 1);
                    b.Put(1, 2);
                    for (char c : std::string("abc")) fixedCode(b, c);
                    fixedCode(b, 286);
                  }), kInconsistent, [](zip_test_data::Entry& e) {
                    e.size = 0;
                    e.crc = 0;
                  }});
  return rows;
}

// Each invalid stream is refused with its code by ReadEntry, ReadPiece and ExtractEntry,
// no file is made from it, the entry beside it still reads, and memory stays bounded.
// zlib refuses each one too (Deflate64 differs from deflate in none of them).
TEST_F(Deflate64, InvalidStreamsAreRefusedWithTheirCode) {
  for (const Invalid& row : InvalidStreams()) {
    // Each invalid construct twice: last in the stream, where it is decoded step by
    // step, and with 64 more bytes after it, where the fast loop meets it.
    for (const bool padded : {false, true}) {
      if (padded && row.code != kCompressedData) continue;
      SCOPED_TRACE(row.what + (padded ? ", 64 bytes after it" : ""));
      const std::string stream = row.stream + (padded ? std::string(64, '\0') : "");
      EXPECT_EQ(Inflate(stream).has_value(), row.sound) << "zlib's answer differs";
      const fs::path archive = scratch / "invalid.zip";
      const std::string bytes = ArchiveOf(stream, row.data, row.lie);
      WriteFile(archive, bytes);
      const uint64_t memoryBefore = zip_support::PeakMemory();
      {
        Zip zip(host);
        ASSERT_TRUE(zip.Open(archive, "r")) << zip.ErrorMessage();
        EXPECT_FALSE(zip.ReadEntry(1).has_value());
        EXPECT_EQ(zip.Lasterror(), row.code) << zip.ErrorMessage();
        EXPECT_NE(zip.ErrorMessage().find("entry.bin"), std::string::npos) << zip.ErrorMessage();
        for (int piece : {1, 1000, 65536}) {
          EXPECT_FALSE(ReadPieces(zip, 1, piece).has_value()) << piece;
        }
        ASSERT_TRUE(zip.OpenEntry(1));
        while (zip.ReadPiece(777)) {
        }
        EXPECT_EQ(zip.Lasterror(), row.code) << zip.ErrorMessage();
        zip.CloseEntry();
        EXPECT_FALSE(zip.ExtractEntry(1, scratch / "made.bin"));
        EXPECT_EQ(zip.Lasterror(), row.code) << zip.ErrorMessage();
        EXPECT_FALSE(fs::exists(scratch / "made.bin"));
        EXPECT_EQ(zip.ReadEntry(0), "a stored entry beside it\n");
        fs::create_directories(scratch / "all");
        EXPECT_FALSE(zip.ExtractAll(scratch / "all"));
        EXPECT_FALSE(fs::exists(scratch / "all" / "entry.bin"));
        fs::remove_all(scratch / "all");
      }
      EXPECT_LT(zip_support::PeakMemory() - memoryBefore, 64 * kMiB);
      EXPECT_EQ(ReadFile(archive), bytes);
      host.DropUnused();
    }
  }
}

// Every cut of small entries, whole and in pieces: each is refused as cut (ZIP_ER_EOF),
// with no data, whatever bit the cut falls after. One is 7-Zip's (when the peers'
// archives are there), one is made here of a stored, a fixed and a dynamic block.
TEST_F(Deflate64, EveryCutOfASmallEntryIsRefusedAsCut) {
  struct Whole {
    std::string what, stream, data;
  };
  std::vector<Whole> wholes;
  {
    Bits b;
    std::vector<Symbol> s = Literals("fixed, then ");
    s.push_back(Match(40, 6));
    d64::Stored(b, "stored bytes, ", false);
    d64::Fixed(b, s, false);
    std::vector<Symbol> dynamic = Literals("dynamic ones");
    dynamic.push_back(Match(300, 12));
    d64::DynamicBlock(b, dynamic, true);
    wholes.push_back({"made here", b.Finish(),
                      d64::Expand(dynamic, d64::Expand(s, "stored bytes, "))});
  }
  if (fs::exists(kPeers / "7z-deflate64-small.zip")) {
    const std::string archive = ReadFile(kPeers / "7z-deflate64-small.zip");
    wholes.push_back({"7-Zip's", zip_support::StoredEntry(archive, "small.txt").bytes,
                      ReadFile(kPeers / "d64small" / "small.txt")});
  }
  for (const Whole& whole : wholes) {
    SCOPED_TRACE(whole.what);
    ASSERT_GT(whole.stream.size(), 50u);
    for (size_t n = 0; n < whole.stream.size(); ++n) {
      SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
      WriteFile(scratch / "cut.zip", ArchiveOf(whole.stream.substr(0, n), whole.data));
      Zip zip(host);
      ASSERT_TRUE(zip.Open(scratch / "cut.zip", "r"));
      EXPECT_FALSE(zip.ReadEntry(1).has_value());
      // No compressed data at all is the class's own case: no data has the CRC-32 0.
      EXPECT_EQ(zip.Lasterror(), n == 0 ? kCrc : kCut) << zip.ErrorMessage();
      if (n % 7 == 0) {
        EXPECT_FALSE(ReadPieces(zip, 1, 1 + static_cast<int>(n % 500)).has_value());
      }
      host.DropUnused();
    }
    WriteFile(scratch / "whole.zip", ArchiveOf(whole.stream, whole.data));
    Zip zip(host);
    ASSERT_TRUE(zip.Open(scratch / "whole.zip", "r"));
    EXPECT_TRUE(zip.ReadEntry(1) == whole.data);
  }
}

// The corpus files as 7-Zip's Deflate64 archives at levels 5 and 9, read whole, in
// pieces and by ExtractAll, byte for byte.
TEST(Deflate64Corpus, CorpusArchivesReadAsTheFiles) {
  const std::string absent = test_data::CorpusAbsentReason();
  if (!absent.empty()) GTEST_SKIP() << absent;
  const std::vector<std::string> archives = Lines(kPeers / "deflate64-corpus.txt");
  if (archives.empty()) {
    GTEST_SKIP() << "no Deflate64 archives of the corpus in " << kPeers.string()
                 << ": zip_peer_archives makes them with 7z";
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
      EXPECT_TRUE(zip.ReadEntry(i).value_or("") == data);
      EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
      for (int piece : {4099, 65536}) {
        EXPECT_TRUE(ReadPieces(zip, i, piece).value_or("") == data) << piece;
      }
      host.DropUnused();
    }
    const fs::path into = scratch / archive;
    fs::create_directories(into);
    ASSERT_TRUE(zip.ExtractAll(into)) << zip.ErrorMessage();
    EXPECT_TRUE(zip_support::TreeOf(into) == expected);
    zip.Close();
    host.DropUnused();
  }
}

}  // namespace
