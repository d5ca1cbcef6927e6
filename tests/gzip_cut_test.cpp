// GZipFileQRT on gzip files cut short, through the stand-in host on the built
// Presspack: every cut reads as cut (ErrorCode and Close give Z_BUF_ERROR) with
// every byte that inflate can decode from what is left; and every other reading
// and writing answers exactly as the zlib Debian installs, called directly.
//
// PRESSPACK_FULL_CUT_SWEEP=1 sweeps every cut length of every file instead of
// the lengths around each multiple of the class's output buffer (where zlib's
// read buffer fills) and a sample of the rest.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gzip_cut_support.h"
#include "standin_host.h"
#include "test_data.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Object;
using standin::Value;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
namespace fs = std::filesystem;

constexpr int kZBufError = -5;
constexpr int kReadByte = 0;  // as a piece size: the ReadByte loop
// The class's output buffer for reading, which zlib fills from its input buffer.
constexpr size_t kOutputBuffer = 2 * static_cast<size_t>(test_support::kGzipReadBuffer);

bool FullSweep() {
  const char* value = std::getenv("PRESSPACK_FULL_CUT_SWEEP");
  return value != nullptr && std::string(value) == "1";
}

// How one reading of a file ended, through the class or through zlib.
struct Outcome {
  std::string bytes;
  int errorCode = 0;   // ErrorCode / gzerror
  bool eof = false;    // EOF / gzeof
  int closeCode = 0;   // Lasterror after Close / gzclose
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  return std::to_string(o.bytes.size()) + " bytes, error " + std::to_string(o.errorCode) + ", eof " +
         std::to_string(o.eof) + ", close " + std::to_string(o.closeCode);
}

::testing::AssertionResult SameOutcome(const Outcome& got, const Outcome& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  size_t differing = 0;
  for (size_t i = 0; i < std::min(got.bytes.size(), expected.bytes.size()); ++i)
    differing += got.bytes[i] != expected.bytes[i];
  return ::testing::AssertionFailure() << "got " << Describe(got) << "; expected " << Describe(expected)
                                       << "; " << differing << " common bytes differ";
}

// zlib's reading: gzread in pieces (or gzgetc), from `from` on.
Outcome ReadWithZlib(const fs::path& path, int piece, long from = 0) {
  Outcome o;
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return {"<no file>", Z_ERRNO, true, Z_ERRNO};
  if (from > 0) gzseek(file, from, SEEK_SET);
  if (piece == kReadByte) {
    for (int byte = gzgetc(file); byte != -1; byte = gzgetc(file)) o.bytes += static_cast<char>(byte);
  } else {
    std::vector<char> buffer(static_cast<size_t>(piece));
    int got;
    while ((got = gzread(file, buffer.data(), static_cast<unsigned>(piece))) > 0)
      o.bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  gzerror(file, &o.errorCode);
  // As the class's EOF has it: also true once zlib reports damage.
  o.eof = gzeof(file) == 1 || (o.errorCode != Z_OK && o.errorCode != Z_BUF_ERROR);
  o.closeCode = gzclose(file);
  return o;
}

class GZipCutTest : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(host); }

  bool Open(Object f, const fs::path& path) {
    return host.Call(f, "Open", {host.Folder(path.string()), host.Str("rb")}).AsBool();
  }

  // The class's reading: Read(piece) until it gives nil, or ReadByte until -1,
  // from `from` on (set with Position).
  Outcome ReadThroughClass(const fs::path& path, int piece, int from = 0) {
    Outcome o;
    Object f = host.NewObject("GZipFileQRT");
    if (!Open(f, path)) {
      host.Destroy(f);
      return {"<no file>", Z_ERRNO, true, Z_ERRNO};
    }
    if (from > 0) host.SetProperty(f, "Position", from);
    if (piece == kReadByte) {
      for (int byte = host.Call(f, "ReadByte").AsInt(); byte != -1; byte = host.Call(f, "ReadByte").AsInt())
        o.bytes += static_cast<char>(byte);
    } else {
      for (Value got = host.Call(f, "Read", {piece}); !got.IsNil(); got = host.Call(f, "Read", {piece}))
        o.bytes += host.Text(got);
    }
    o.errorCode = host.GetProperty(f, "ErrorCode").AsInt();
    o.eof = host.GetProperty(f, "EOF").AsBool();
    host.Call(f, "Close");
    o.closeCode = host.GetProperty(f, "Lasterror").AsInt();
    host.Destroy(f);
    host.DropUnused();
    return o;
  }

  // Declared first so that it goes last (files are closed before removal).
  ScratchFolder scratch;
  Host host = Host::Load(PRESSPACK_PLUGIN, QuietHost());

 private:
  static standin::Options QuietHost() {
    standin::Options options;
    options.logServiceCalls = false;
    return options;
  }
};

// --- the fault, as a small fixture ---

// zlib 1.2.13 reads this file as a clean 16,384 bytes, dropping the bytes that
// inflate still owed when its 16 KiB buffer filled; the class reads every byte
// inflate can decode and reports the cut, with every read size.
TEST_F(GZipCutTest, CutThatZlibReadsAsCleanIsReportedAsCut) {
  const std::optional<gzip_cut::CleanReadingCut> fixture = gzip_cut::FindCleanReadingCut(scratch.path());
  ASSERT_TRUE(fixture) << "zlib here reads every cut of the text as cut: the fixture cannot be made";
  EXPECT_EQ(fixture->zlibDelivers, 16384u);
  ASSERT_GT(fixture->decodable, 16384u);
  WriteFile(scratch / "cut.gz", fixture->file);
  const Outcome expected{fixture->data.substr(0, fixture->decodable), kZBufError, true, kZBufError};
  for (int piece : {16384, 65536, 4096, 1, kReadByte}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(SameOutcome(ReadThroughClass(scratch / "cut.gz", piece), expected));
  }
}

// The same fault where the class's own buffer fills: zlib given that buffer
// reads this file as one clean output buffer's bytes (229,376 on Linux, 32,768
// on Windows); the class gives all that inflate decodes and reports the cut.
TEST_F(GZipCutTest, CutWhereTheClasssBufferFillsIsReportedAsCut) {
  const std::optional<gzip_cut::CleanReadingCut> fixture =
      gzip_cut::FindCleanReadingCut(scratch.path(), test_support::kGzipReadBuffer);
  ASSERT_TRUE(fixture) << "zlib here reads every cut of the text as cut: the fixture cannot be made";
  EXPECT_EQ(fixture->zlibDelivers, kOutputBuffer);
  ASSERT_GT(fixture->decodable, kOutputBuffer);
  WriteFile(scratch / "cut.gz", fixture->file);
  const Outcome expected{fixture->data.substr(0, fixture->decodable), kZBufError, true, kZBufError};
  for (int piece : {static_cast<int>(kOutputBuffer), 65536, 4096, kReadByte}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(SameOutcome(ReadThroughClass(scratch / "cut.gz", piece), expected));
  }
}

// A Position past the point where zlib's buffer filled skips through the bytes
// inflate still owed: the next read comes from the asked place, then the cut.
TEST_F(GZipCutTest, PositionIntoTheOwedBytesLandsThere) {
  const std::optional<gzip_cut::CleanReadingCut> fixture = gzip_cut::FindCleanReadingCut(scratch.path());
  ASSERT_TRUE(fixture);
  WriteFile(scratch / "cut.gz", fixture->file);
  const int end = static_cast<int>(fixture->decodable);
  for (int from : {16384, end - 1, end, end + 100}) {
    SCOPED_TRACE(from);
    const std::string rest = from < end ? fixture->data.substr(static_cast<size_t>(from), static_cast<size_t>(end - from)) : "";
    EXPECT_TRUE(SameOutcome(ReadThroughClass(scratch / "cut.gz", 4096, from), Outcome{rest, kZBufError, true, kZBufError}));
  }
}

// A last byte 0x1F, the first byte of a member, after a whole member or as the
// whole file: a member cut after its first byte, as gzip -t says, not trailing
// garbage to ignore nor a file of one byte (zlib reads both as clean).
TEST_F(GZipCutTest, ALone0x1FIsAMemberCutAfterItsFirstByte) {
  const std::string data = test_data::EnglishText(5000, 2);
  const struct {
    const char* what;
    std::string file;
    std::string data;
  } cases[] = {
      {"after a member", gzip_cut::Gzip(data, 6) + "\x1f", data},
      {"after two members", gzip_cut::Gzip(data, 6) + gzip_cut::Gzip("x", 1) + "\x1f", data + "x"},
      {"the whole file", "\x1f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(scratch / "lone.gz", c.file);
    for (int piece : {4096, 65536, 1, kReadByte}) {
      SCOPED_TRACE(piece);
      EXPECT_TRUE(SameOutcome(ReadThroughClass(scratch / "lone.gz", piece), Outcome{c.data, kZBufError, true, kZBufError}));
    }
  }
  // A Read that gets nothing but the cut fails at once.
  WriteFile(scratch / "lone.gz", "\x1f");
  Object f = host.NewObject("GZipFileQRT");
  ASSERT_TRUE(Open(f, scratch / "lone.gz"));
  EXPECT_TRUE(host.Call(f, "Read", {65536}).IsNil());
  EXPECT_EQ(host.GetProperty(f, "Lasterror").AsInt(), -1);
  EXPECT_EQ(host.GetProperty(f, "ErrorCode").AsInt(), kZBufError);
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
  host.Call(f, "Close");
  EXPECT_EQ(host.GetProperty(f, "Lasterror").AsInt(), kZBufError);
  host.Destroy(f);
}

// Bytes after a whole member that start no member: zlib drops them and ends
// clean, though they may be a member meant to be read (behind padding, or with
// a damaged magic). The class gives the data before them, then Z_DATA_ERROR with
// a message that says so, as DecompressGZipQRT gives nil for them; Close then
// gives 0, as after other damage. Zero bytes up to the end stay padding.
TEST_F(GZipCutTest, BytesAfterAMemberThatStartNoMemberAreReported) {
  const std::string first = test_data::EnglishText(50000, 21);
  const std::string second = test_data::EnglishText(50000, 22);
  const std::string member1 = gzip_cut::Gzip(first, 6);
  const std::string member2 = gzip_cut::Gzip(second, 6);
  struct Case {
    const char* what;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"a damaged second magic", member1 + "\x1f\x8c" + member2.substr(2)},
      {"text", member1 + "GARBAGE"},
      {"ten zeros, then a member", member1 + std::string(10, '\0') + member2},
      {"300,000 zeros, then a byte", member1 + std::string(300000, '\0') + "x"},
      {"zeros, then a lone 0x1F", member1 + std::string(100, '\0') + "\x1f"},
      {"0x1F 0x00", member1 + std::string("\x1f\x00", 2)},
      {"0x8B", member1 + "\x8b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(scratch / "trailing.gz", c.file);
    for (int piece : {4096, 65536, 1, kReadByte}) {
      SCOPED_TRACE(piece);
      EXPECT_TRUE(SameOutcome(ReadThroughClass(scratch / "trailing.gz", piece), Outcome{first, Z_DATA_ERROR, true, 0}));
    }
    // The read that reaches the bytes gives the data before them and the error.
    Object f = host.NewObject("GZipFileQRT");
    ASSERT_TRUE(Open(f, scratch / "trailing.gz"));
    EXPECT_EQ(host.Text(host.Call(f, "Read", {65536})).size(), first.size());
    EXPECT_EQ(host.GetProperty(f, "Lasterror").AsInt(), Z_DATA_ERROR);
    EXPECT_EQ(host.GetProperty(f, "ErrorCode").AsInt(), Z_DATA_ERROR);
    EXPECT_TRUE(host.GetProperty(f, "EOF").AsBool());
    const std::string message = host.Text(host.GetProperty(f, "ErrorMessage"));
    EXPECT_NE(message.find("trailing garbage after gzip member"), std::string::npos) << message;
    EXPECT_TRUE(host.Call(f, "Read", {65536}).IsNil());
    EXPECT_EQ(host.GetProperty(f, "Lasterror").AsInt(), -1);
    host.Destroy(f);
  }
}

// --- every cut of a few files ---

struct SweepFile {
  const char* name;
  std::string data;
  int level;
};

std::vector<SweepFile> SweepFiles() {
  return {
      {"text, 10 KB, level 6", test_data::EnglishText(10000, 3), 6},
      {"text, 16,523 bytes, level 6", test_data::EnglishText(16523, 1), 6},
      {"text, 64 KiB, level 9", test_data::EnglishText(65536, 4), 9},
      {"text, 1 MB, level 1", test_data::EnglishText(1000000, 5), 1},
      {"text, 480,000 bytes, level 6", test_data::EnglishText(480000, 23), 6},
      {"random, 100 KB, level 6", test_data::RandomBytes(100000, 7), 6},
      {"random, 256 KiB + 100, level 1", test_data::RandomBytes(262244, 8), 1},
      {"long runs, 500 KB, level 9", test_data::SparseRuns(500000, 9), 9},
      {"long runs, 200 KB, level 1", test_data::SparseRuns(200000, 10), 1},
      {"zeros, 1 MiB, level 6", std::string(1 << 20, '\0'), 6},
  };
}

// The cut lengths to try, each with the read sizes to try it with. By default:
// those around every place where the output reaches a multiple of the class's
// output buffer, where zlib's read buffer fills, and the last 24, with every read
// size; and a spread sample of the rest with the large ones.
struct Cut {
  size_t length;
  bool everyReadSize;
};
std::vector<Cut> CutsToTry(const std::vector<size_t>& decodable, size_t dataSize) {
  const size_t fileSize = decodable.size() - 1;
  std::vector<Cut> cuts;
  // Every cut is tried, longest first (the file is only ever shortened), down
  // to the first byte alone and no byte at all, which is an empty file.
  if (FullSweep()) {
    for (size_t cut = fileSize; cut-- > 0;) cuts.push_back({cut, true});
    return cuts;
  }
  const size_t boundaries = dataSize / kOutputBuffer;
  for (size_t k = 1; k <= boundaries; ++k) {
    const size_t first = static_cast<size_t>(
        std::lower_bound(decodable.begin(), decodable.end(), kOutputBuffer * k) - decodable.begin());
    for (size_t cut = first > 3 ? first - 3 : 1; cut <= first + 12; ++cut) cuts.push_back({cut, true});
  }
  for (size_t cut = fileSize > 24 ? fileSize - 24 : 1; cut < fileSize; ++cut) cuts.push_back({cut, true});
  test_data::Rng rng(fileSize);
  for (int i = 0; i < 24; ++i) cuts.push_back({1 + rng.Below(static_cast<uint32_t>(fileSize - 1)), false});
  // Longest first, one entry per length.
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
    return a.length != b.length ? a.length > b.length : a.everyReadSize > b.everyReadSize;
  });
  cuts.erase(std::unique(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.length == b.length; }),
             cuts.end());
  std::erase_if(cuts, [fileSize](const Cut& c) { return c.length >= fileSize || c.length < 2; });
  cuts.push_back({1, true});
  cuts.push_back({0, true});
  return cuts;
}

// Every cut tried reads as cut, with all that inflate decodes from it, through
// Read(65536), Read(4096), Read(1) and ReadByte. To keep it quick a reading
// starts with Position near the end; zlib's buffer still fills up to the same
// multiples of its size as in a reading from the start: Read(65536) starts at
// most two 64 KiB pieces before the end (on Windows it decodes straight into
// pieces of that size), Read(4096) at the start of the last full output buffer,
// and the byte loops at most 64 bytes before the end (the last buffers then fill
// inside Position's skip).
TEST_F(GZipCutTest, NoCutReadsAsCleanOrShort) {
  for (const SweepFile& sweep : SweepFiles()) {
    SCOPED_TRACE(sweep.name);
    const std::string whole = gzip_cut::Gzip(sweep.data, sweep.level);
    const std::vector<size_t> decodable = gzip_cut::DecodableByPrefix(whole, sweep.data.size());
    ASSERT_EQ(decodable.back(), sweep.data.size());
    const std::vector<Cut> cuts = CutsToTry(decodable, sweep.data.size());
    const fs::path path = scratch / "cut.gz";
    WriteFile(path, whole);
    int clean = 0, short_ = 0, tried = 0;
    for (const Cut& cut : cuts) {
      fs::resize_file(path, cut.length);
      const size_t end = decodable[cut.length];
      const size_t lastBuffer = end / kOutputBuffer * kOutputBuffer;
      for (int piece : {65536, 4096, 1, kReadByte}) {
        if (!cut.everyReadSize && piece != 65536 && piece != 4096) continue;
        size_t from = 0;
        if (piece == 65536) from = end > 2 * 65536 ? (end - 1) / 65536 * 65536 - 65536 : 0;
        if (piece == 4096) from = lastBuffer >= kOutputBuffer ? lastBuffer - kOutputBuffer : 0;
        if (piece == 1 || piece == kReadByte) from = std::max(lastBuffer, end >= 64 ? end - 64 : 0);
        const Outcome got = ReadThroughClass(path, piece, static_cast<int>(from));
        ++tried;
        // No byte at all is an empty file, which ends clean.
        const int code = cut.length == 0 ? Z_OK : kZBufError;
        const bool reportedCut = got.errorCode == code && got.closeCode == code && got.eof;
        const bool everyByte = got.bytes == sweep.data.substr(from, end - from);
        if (!reportedCut) ++clean;
        if (!everyByte) ++short_;
        if ((!reportedCut || !everyByte) && clean + short_ <= 10) {
          ADD_FAILURE() << "cut to " << cut.length << " of " << whole.size() << " bytes, piece " << piece
                        << " from " << from << ": " << Describe(got) << "; inflate decodes " << end;
        }
      }
    }
    EXPECT_EQ(clean, 0) << "of " << tried << " readings of " << cuts.size() << " cuts";
    EXPECT_EQ(short_, 0) << "of " << tried << " readings of " << cuts.size() << " cuts";
  }
}

// --- what stays as zlib has it ---

// Files that are not cut read exactly as zlib reads them: the same bytes, the
// same error, EOF and Close, with each read size. (A lone 0x1F and bytes after a
// member that start no member read otherwise: see the tests above.)
TEST_F(GZipCutTest, WholeAndOtherFilesReadAsZlibReadsThem) {
  const std::string text = test_data::EnglishText(6000, 11);
  const std::string member = gzip_cut::Gzip(text, 6);
  auto damaged = [&](size_t at) {
    std::string file = member;
    file[at] = static_cast<char>(file[at] ^ 0x40);
    return file;
  };
  struct Case {
    const char* what;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"whole, empty data", gzip_cut::Gzip("", 6)},
      {"whole, 1 byte", gzip_cut::Gzip("x", 6)},
      {"whole, 16 KiB", gzip_cut::Gzip(test_data::EnglishText(16384, 12), 6)},
      {"whole, 16 KiB of zeros", gzip_cut::Gzip(std::string(16384, '\0'), 9)},
      {"whole, 64 KiB", gzip_cut::Gzip(test_data::RandomBytes(65536, 13), 6)},
      {"whole, 1 MiB", gzip_cut::Gzip(test_data::SparseRuns(1 << 20, 14), 6)},
      {"whole, 16 KiB - 1", gzip_cut::Gzip(test_data::EnglishText(16383, 15), 1)},
      {"whole, 16 KiB + 1", gzip_cut::Gzip(test_data::EnglishText(16385, 15), 9)},
      {"two members", member + gzip_cut::Gzip(test_data::RandomBytes(20000, 16), 1)},
      {"three members, one empty", member + gzip_cut::Gzip("", 6) + gzip_cut::Gzip(text, 9)},
      {"member, then 1 zero", member + std::string(1, '\0')},
      {"member, then 8 zeros", member + std::string(8, '\0')},
      {"member, then 1000 zeros", member + std::string(1000, '\0')},
      {"member, then 300,000 zeros", member + std::string(300000, '\0')},
      {"two members, then 20 zeros", member + gzip_cut::Gzip("x", 1) + std::string(20, '\0')},
      {"not gzip: text", text},
      {"not gzip: 0x1F then a", "\x1f" "a"},
      {"not gzip: ends in 0x1F", "abc\x1f"},
      {"not gzip: 0x1F 0x1F", "\x1f\x1f"},
      {"empty file", ""},
      {"damaged: data check", damaged(member.size() - 6)},
      {"damaged: length check", damaged(member.size() - 2)},
      {"damaged: a byte of the data", damaged(member.size() / 2)},
      {"damaged: method byte", damaged(2)},
      {"cut: header only", member.substr(0, 10)},
      {"cut: two bytes of a header", "\x1f\x8b"},
      {"cut: a member and 0x1F 0x8B", member + "\x1f\x8b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(scratch / "f.gz", c.file);
    for (int piece : {4096, 65536, kReadByte}) {
      SCOPED_TRACE(piece);
      const Outcome zlibs = ReadWithZlib(scratch / "f.gz", piece);
      if (piece == kReadByte && zlibs.bytes.size() > 20000) continue;  // a call per byte
      EXPECT_TRUE(SameOutcome(ReadThroughClass(scratch / "f.gz", piece), zlibs));
    }
  }
}

// Position, Rewind and Position's reading on files being read, in one script of
// moves, as zlib's gzseek, gzrewind and gztell answer.
TEST_F(GZipCutTest, MovesWhileReadingAnswerAsZlib) {
  const std::string text = test_data::EnglishText(300000, 17);
  struct Case {
    const char* what;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"one member", gzip_cut::Gzip(text, 6)},
      {"two members", gzip_cut::Gzip(text.substr(0, 100000), 6) + gzip_cut::Gzip(text.substr(100000), 1)},
      {"not gzip", text},
  };
  // Each step: a move (Position set, or -1 for Rewind), then a read of `count`.
  struct Step {
    int move;
    int count;
  };
  const Step steps[] = {{-2, 1000}, {50000, 10}, {16384, 16384}, {100, 5}, {-1, 70000}, {99990, 20},
                        {299990, 100}, {400000, 10}, {-1, 1}, {0, 3}, {131072, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(scratch / "m.gz", c.file);
    std::string classLog, zlibLog;

    // "at <position> read <count> <right|wrong> eof <0|1>" per step.
    auto logStep = [&text](std::string& log, long at, const std::string& got, bool eof) {
      const bool right = at >= 0 && got == text.substr(std::min<size_t>(text.size(), static_cast<size_t>(at)), got.size());
      log += "at " + std::to_string(at) + " read " + std::to_string(got.size()) + (right ? " right" : " wrong") +
             " eof " + std::to_string(eof) + "\n";
    };

    Object f = host.NewObject("GZipFileQRT");
    ASSERT_TRUE(Open(f, scratch / "m.gz"));
    for (const Step& s : steps) {
      if (s.move == -1) host.Call(f, "Rewind");
      if (s.move >= 0) host.SetProperty(f, "Position", s.move);
      const long at = host.GetProperty(f, "Position").AsInt();
      const std::string got = host.Text(host.Call(f, "Read", {s.count}));
      logStep(classLog, at, got, host.GetProperty(f, "EOF").AsBool());
    }
    classLog += "at " + std::to_string(host.GetProperty(f, "Position").AsInt());
    host.Destroy(f);

    gzFile z = gzopen((scratch / "m.gz").string().c_str(), "rb");
    ASSERT_NE(z, nullptr);
    std::vector<char> buffer(70000);
    for (const Step& s : steps) {
      if (s.move == -1) gzrewind(z);
      if (s.move >= 0) gzseek(z, s.move, SEEK_SET);
      const long at = gztell(z);
      const int got = std::max(0, gzread(z, buffer.data(), static_cast<unsigned>(s.count)));
      logStep(zlibLog, at, std::string(buffer.data(), static_cast<size_t>(got)), gzeof(z) == 1);
    }
    zlibLog += "at " + std::to_string(gztell(z));
    gzclose(z);
    EXPECT_EQ(classLog, zlibLog);
  }
}

// Every compressed byte the class writes is the byte zlib's gzwrite writes
// (the OS byte of the header aside), in each mode, with parameters changed and
// flushes on the way.
TEST_F(GZipCutTest, WrittenFilesAreZlibsByteForByte) {
  const std::string text = test_data::EnglishText(200000, 18);
  const std::string runs = test_data::SparseRuns(100000, 19);
  const std::string random = test_data::RandomBytes(70000, 20);
  for (const char* mode : {"wb", "wb1", "wb9", "wb6h", "wb6R", "wb6F", "wb0"}) {
    SCOPED_TRACE(mode);
    Object f = host.NewObject("GZipFileQRT");
    ASSERT_TRUE(host.Call(f, "Open", {host.Folder((scratch / "class.gz").string()), host.Str(mode)}).AsBool());
    gzFile z = gzopen((scratch / "zlib.gz").string().c_str(), mode);
    ASSERT_NE(z, nullptr);
    auto write = [&](const std::string& bytes) {
      for (size_t at = 0; at < bytes.size(); at += 30000) {
        const std::string piece = bytes.substr(at, 30000);
        host.Call(f, "Write", {host.Str(piece)});
        EXPECT_EQ(host.GetProperty(f, "Lasterror").AsInt(), 0);
        gzwrite(z, piece.data(), static_cast<unsigned>(piece.size()));
      }
    };
    write(text);
    host.Call(f, "Flush", {Z_SYNC_FLUSH});
    gzflush(z, Z_SYNC_FLUSH);
    write(runs);
    host.Call(f, "SetParameter", {2, Z_FILTERED});
    gzsetparams(z, 2, Z_FILTERED);
    write(random);
    write(text.substr(0, 50000));
    host.Call(f, "Close");
    EXPECT_EQ(host.GetProperty(f, "Lasterror").AsInt(), 0);
    EXPECT_EQ(gzclose(z), Z_OK);
    host.Destroy(f);
    std::string mine = ReadFile(scratch / "class.gz"), theirs = ReadFile(scratch / "zlib.gz");
    ASSERT_GT(mine.size(), 10u);
    mine[9] = theirs[9] = 0;
    EXPECT_TRUE(mine == theirs) << mine.size() << " bytes against zlib's " << theirs.size();
  }
}

// Version still names zlib's version.
TEST_F(GZipCutTest, VersionIsZlibs) {
  Object f = host.NewObject("GZipFileQRT");
  EXPECT_EQ(host.Text(host.GetProperty(f, "Version")), zlibVersion());
  host.Destroy(f);
}

}  // namespace
