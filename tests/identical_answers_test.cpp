// The plug-in's streams and gzip files answer exactly as Debian's zlib does: the
// libz.a linked into this test, not the zlib built into the plug-in, driven with
// the same calls on the same data. Compressed bytes at every level and strategy,
// in pieces and whole; gzip files byte for byte (the system byte of the header
// masked); and for damaged and cut streams and files, the same output, result
// codes, messages and counters.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Object;
using standin::Value;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
namespace fs = std::filesystem;

constexpr size_t kInputBuffer = 65536;    // the stream classes' two buffers
constexpr uInt kOutputBuffer = 131072;
constexpr int kRounds = 10000;            // more calls than any stream here needs

// zlib's strategies, with the letter a gzip mode text gives each.
struct Strategy {
  int value;
  const char* letter;
};
constexpr Strategy kStrategies[] = {{Z_DEFAULT_STRATEGY, ""}, {Z_FILTERED, "f"},
                                    {Z_HUFFMAN_ONLY, "h"},    {Z_RLE, "R"},
                                    {Z_FIXED, "F"}};

// What one stream gave a host program: every byte it put out, the result code of
// each call, the message and counters at the end.
struct Transcript {
  std::string output;
  std::vector<int> codes;
  std::string message;
  uint32_t totalIn = 0, totalOut = 0, adler = 0;
};

::testing::AssertionResult Same(const Transcript& plugin, const Transcript& zlib) {
  auto fail = [] { return ::testing::AssertionFailure(); };
  if (plugin.output != zlib.output) {
    size_t at = std::mismatch(plugin.output.begin(), plugin.output.end(), zlib.output.begin(),
                              zlib.output.end()).first - plugin.output.begin();
    return fail() << plugin.output.size() << " bytes where zlib gives " << zlib.output.size()
                  << ", first difference at " << at;
  }
  if (plugin.codes != zlib.codes) {
    auto show = [](const std::vector<int>& codes) {
      std::string s;
      for (int c : codes) s += std::to_string(c) + " ";
      return s;
    };
    return fail() << "codes " << show(plugin.codes) << "where zlib gives " << show(zlib.codes);
  }
  if (plugin.message != zlib.message) {
    return fail() << "message \"" << plugin.message << "\" where zlib gives \"" << zlib.message
                  << "\"";
  }
  if (plugin.totalIn != zlib.totalIn || plugin.totalOut != zlib.totalOut ||
      plugin.adler != zlib.adler) {
    return fail() << "counters " << plugin.totalIn << "/" << plugin.totalOut << "/"
                  << plugin.adler << " where zlib gives " << zlib.totalIn << "/" << zlib.totalOut
                  << "/" << zlib.adler;
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> Pieces(const std::string& data, size_t piece) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < data.size(); at += piece) pieces.push_back(data.substr(at, piece));
  return pieces;
}

// --- Debian's zlib, driven as the stream classes drive theirs: each piece copied
// into a 64 KiB input buffer, output collected from a 128 KiB one after each call.

struct ZlibStream {
  z_stream z{};
  std::vector<Bytef> in = std::vector<Bytef>(kInputBuffer), out = std::vector<Bytef>(kOutputBuffer);
  Transcript t;

  void SetInput(const std::string& piece) {
    std::memcpy(in.data(), piece.data(), piece.size());
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(piece.size());
  }
  void Drain() {
    t.output.append(reinterpret_cast<char*>(out.data()), kOutputBuffer - z.avail_out);
    z.next_out = out.data();
    z.avail_out = kOutputBuffer;
  }
  void Start() {
    z.next_out = out.data();
    z.avail_out = kOutputBuffer;
  }
  void Finish() {
    t.message = z.msg != nullptr ? z.msg : "";
    t.totalIn = static_cast<uint32_t>(z.total_in);
    t.totalOut = static_cast<uint32_t>(z.total_out);
    t.adler = static_cast<uint32_t>(z.adler);
  }
};

// InitZip(level); per piece SetInput, then ProcessZip and GetOutput until the
// input is used; then EndZip and GetOutput until the stream is complete. EndZip's
// code: 0 once deflate finished and ended, Z_BUF_ERROR while more is to come.
Transcript ZlibCompress(const std::vector<std::string>& pieces, int level) {
  ZlibStream s;
  s.t.codes.push_back(deflateInit(&s.z, level));
  s.Start();
  for (const std::string& piece : pieces) {
    s.SetInput(piece);
    do {
      s.t.codes.push_back(deflate(&s.z, Z_NO_FLUSH));
      s.Drain();
    } while (s.z.avail_in > 0 && s.t.codes.back() == Z_OK);
  }
  for (int round = 0; round < kRounds; ++round) {
    int code = deflate(&s.z, Z_FINISH);
    s.Finish();  // deflateEnd keeps the counters, not the message
    if (code == Z_STREAM_END) code = deflateEnd(&s.z);
    else if (code == Z_OK) code = Z_BUF_ERROR;
    s.t.codes.push_back(code);
    s.Drain();
    if (code != Z_BUF_ERROR) break;
  }
  return s.t;
}

// InitZip; per piece SetInput, then ProcessZip and GetOutput until the input is
// used or the stream ends or fails; then ProcessZip and GetOutput while they
// answer Z_OK; then EndZip.
Transcript ZlibDecompress(const std::vector<std::string>& pieces) {
  ZlibStream s;
  s.t.codes.push_back(inflateInit(&s.z));
  s.Start();
  int code = Z_OK;
  for (size_t i = 0; i < pieces.size() && code == Z_OK; ++i) {
    s.SetInput(pieces[i]);
    do {
      s.t.codes.push_back(code = inflate(&s.z, Z_NO_FLUSH));
      s.Drain();
    } while (s.z.avail_in > 0 && code == Z_OK);
  }
  for (int round = 0; round < kRounds && code == Z_OK; ++round) {
    s.t.codes.push_back(code = inflate(&s.z, Z_NO_FLUSH));
    s.Drain();
  }
  s.Finish();
  s.t.adler = 0;  // the decompressor shows no checksum
  s.t.codes.push_back(inflateEnd(&s.z));
  return s.t;
}

// What reading a gzip file gave: the length of each read that gave bytes (every
// byte in `bytes`), then zlib's error code and message.
struct FileRead {
  std::string bytes;
  std::vector<size_t> reads;
  int code = Z_OK;
  std::string message;
};

::testing::AssertionResult Same(const FileRead& plugin, const FileRead& zlib) {
  if (plugin.bytes != zlib.bytes || plugin.reads != zlib.reads) {
    return ::testing::AssertionFailure() << plugin.bytes.size() << " bytes in "
                                         << plugin.reads.size() << " reads where zlib gives "
                                         << zlib.bytes.size() << " in " << zlib.reads.size();
  }
  if (plugin.code != zlib.code || plugin.message != zlib.message) {
    return ::testing::AssertionFailure() << "error " << plugin.code << " \"" << plugin.message
                                         << "\" where zlib gives " << zlib.code << " \""
                                         << zlib.message << "\"";
  }
  return ::testing::AssertionSuccess();
}

// gzread of `count` (0: gzgetc) until it gives no more, with the plug-in's buffer.
FileRead ZlibReadFile(const fs::path& path, int count) {
  FileRead r;
  gzFile f = gzopen(path.string().c_str(), "rb");
  if (f == nullptr) return {"", {}, Z_ERRNO, "<no file>"};
  gzbuffer(f, test_support::kGzipReadBuffer);
  std::vector<char> buffer(static_cast<size_t>(std::max(count, 1)));
  for (int round = 0; round < 10000000; ++round) {
    int got = count > 0 ? gzread(f, buffer.data(), static_cast<unsigned>(count)) : gzgetc(f);
    if (count == 0) {
      if (got == -1) break;
      r.bytes += static_cast<char>(got);
      continue;
    }
    if (got <= 0) break;
    r.bytes.append(buffer.data(), static_cast<size_t>(got));
    r.reads.push_back(static_cast<size_t>(got));
  }
  const char* message = gzerror(f, &r.code);
  r.message = message != nullptr ? message : "";
  gzclose(f);
  return r;
}

// One sample of each data kind, with the sizes these tests use.
const std::vector<test_data::Sample>& Samples(size_t n) {
  static std::vector<test_data::Sample> small = test_data::SamplesOfEachKind(30000, 3);
  static std::vector<test_data::Sample> large = test_data::SamplesOfEachKind(300000, 4);
  return n <= 30000 ? small : large;
}

// A zlib stream as Debian's zlib writes it at a level and strategy.
std::string Deflate(const std::string& data, int level, int strategy) {
  return test_support::ZlibDeflate(data, level, MAX_WBITS, strategy);
}

// Damaged forms of a stream or file: cut at lengths all along it, and one byte
// changed at places all along it (the header and the trailer among them).
struct Damaged {
  std::string what;
  std::string bytes;
};
std::vector<Damaged> DamagedForms(const std::string& whole, int count, uint32_t seed) {
  std::vector<Damaged> forms = {{"whole", whole}};
  test_data::Rng rng(seed);
  const size_t n = whole.size();
  std::vector<size_t> cuts = {0, 1, 2, 9, 10, n / 2, n - 8, n - 4, n - 1};
  std::vector<size_t> flips = {0, 1, 2, 3, 9, n - 8, n - 5, n - 4, n - 1};
  for (int i = 0; i < count; ++i) {
    cuts.push_back(rng.Below(static_cast<uint32_t>(n)));
    flips.push_back(rng.Below(static_cast<uint32_t>(n)));
  }
  for (size_t cut : cuts) {
    if (cut < n) forms.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut)});
  }
  for (size_t at : flips) {
    if (at >= n) continue;
    std::string bytes = whole;
    const uint8_t mask = static_cast<uint8_t>(1u << rng.Below(8)) | (rng.OneIn(3) ? 0x5A : 0);
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    forms.push_back({"byte " + std::to_string(at) + " ^ " + std::to_string(mask), bytes});
  }
  return forms;
}

class IdenticalAnswers : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(h); }

  int32_t Error(Object o) { return h.GetProperty(o, "Error").AsInt(); }
  int32_t InputAvail(Object o) { return h.Call(o, "InputAvail").AsInt(); }
  void Fetch(Object o, Transcript& t) {
    Value got = h.Call(o, "GetOutput");
    t.output += h.Text(got);
    h.FreeString(got);
  }
  void SetInput(Object o, const std::string& piece) {
    Value s = h.Str(piece);
    EXPECT_TRUE(h.Call(o, "SetInput", {s}).AsBool());
    h.FreeString(s);
  }
  void Finish(Object o, Transcript& t, bool compressor) {
    Value message = h.GetProperty(o, "ErrorMessage");
    t.message = h.Text(message);
    h.FreeString(message);
    t.totalIn = static_cast<uint32_t>(h.GetProperty(o, "TotalInput").AsInt());
    t.totalOut = static_cast<uint32_t>(h.GetProperty(o, "TotalOutput").AsInt());
    if (compressor) t.adler = static_cast<uint32_t>(h.GetProperty(o, "CRC").AsInt());
  }

  // The documented calling order, as ZlibCompress follows it.
  Transcript PluginCompress(const std::vector<std::string>& pieces, int level) {
    Transcript t;
    Object o = h.NewObject("ZLibCompressQRT");
    h.Call(o, "InitZip", {level});
    t.codes.push_back(Error(o));
    for (const std::string& piece : pieces) {
      SetInput(o, piece);
      do {
        h.Call(o, "ProcessZip");
        t.codes.push_back(Error(o));
        Fetch(o, t);
      } while (InputAvail(o) > 0 && t.codes.back() == Z_OK);
    }
    for (int round = 0; round < kRounds; ++round) {
      h.Call(o, "EndZip");
      t.codes.push_back(Error(o));
      Fetch(o, t);
      if (t.codes.back() != Z_BUF_ERROR) break;
    }
    Finish(o, t, true);
    h.Destroy(o);
    return t;
  }

  // The same for the decompressor, as ZlibDecompress follows it.
  Transcript PluginDecompress(const std::vector<std::string>& pieces) {
    Transcript t;
    Object o = h.NewObject("ZLibDecompressQRT");
    h.Call(o, "InitZip");
    t.codes.push_back(Error(o));
    int code = Z_OK;
    for (size_t i = 0; i < pieces.size() && code == Z_OK; ++i) {
      SetInput(o, pieces[i]);
      do {
        h.Call(o, "ProcessZip");
        t.codes.push_back(code = Error(o));
        Fetch(o, t);
      } while (InputAvail(o) > 0 && code == Z_OK);
    }
    for (int round = 0; round < kRounds && code == Z_OK; ++round) {
      h.Call(o, "ProcessZip");
      t.codes.push_back(code = Error(o));
      Fetch(o, t);
    }
    Finish(o, t, false);
    h.Call(o, "EndZip");
    t.codes.push_back(Error(o));
    h.Destroy(o);
    return t;
  }

  // Read(count) until nil (count 0: ReadByte until -1), then ErrorCode and
  // ErrorMessage.
  FileRead PluginReadFile(const fs::path& path, int count) {
    FileRead r;
    Object f = h.NewObject("GZipFileQRT");
    EXPECT_TRUE(h.Call(f, "Open", {h.Folder(path.string()), h.Str("rb")}).AsBool());
    if (count == 0) {
      // Through the registered function, as the host calls it, without a look-up
      // of the method for each byte.
      int32_t (*readByte)(void*) = nullptr;
      for (const standin::MethodInfo& m : h.ClassOf(f).methods) {
        if (m.parsed && m.parsed->name == "ReadByte") {
          readByte = reinterpret_cast<int32_t (*)(void*)>(m.function);
        }
      }
      EXPECT_NE(readByte, nullptr);
      for (int32_t byte; readByte != nullptr && (byte = readByte(h.Address(f))) != -1;) {
        r.bytes += static_cast<char>(byte);
      }
    }
    for (int round = 0; count > 0 && round < 10000000; ++round) {
      Value got = h.Call(f, "Read", {count});
      if (got.IsNil()) break;
      r.bytes += h.Text(got);
      r.reads.push_back(h.Text(got).size());
      h.FreeString(got);
    }
    r.code = h.GetProperty(f, "ErrorCode").AsInt();
    r.message = h.Text(h.GetProperty(f, "ErrorMessage"));
    h.Destroy(f);
    h.DropUnused();
    return r;
  }

  // Declared first so that it goes last: files are closed before their folder goes.
  ScratchFolder scratch;
  Host h = Host::Load(PRESSPACK_PLUGIN);
};

// ZLibCompressQRT at every level, each kind of data whole (one SetInput) and in
// pieces of several sizes, and CompressZLibQRT on the same data: zlib's bytes,
// codes and counters.
TEST_F(IdenticalAnswers, CompressionAtEveryLevel) {
  for (const test_data::Sample& sample : Samples(300000)) {
    SCOPED_TRACE(sample.name);
    const std::string whole = sample.bytes.substr(0, kInputBuffer);
    for (int level = -1; level <= 9; ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      EXPECT_TRUE(Same(PluginCompress({whole}, level), ZlibCompress({whole}, level)));
      for (size_t piece : {size_t{1000}, size_t{40000}, kInputBuffer}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const std::vector<std::string> pieces = Pieces(sample.bytes, piece);
        EXPECT_TRUE(Same(PluginCompress(pieces, level), ZlibCompress(pieces, level)));
      }
      Value packed = h.CallGlobal("CompressZLibQRT", {h.Str(sample.bytes), level});
      EXPECT_EQ(h.Text(packed), test_support::ZlibCompress(sample.bytes, level));
      h.DropUnused();
    }
  }
}

// GZipFileQRT at every level and strategy, each kind of data in one Write, and in
// pieces with single bytes and a change of level and strategy on the way: the
// file that Debian's zlib writes with the same calls.
TEST_F(IdenticalAnswers, GzipFilesAtEveryLevelAndStrategy) {
  for (const test_data::Sample& sample : Samples(300000)) {
    SCOPED_TRACE(sample.name);
    const std::string data = sample.bytes.substr(0, 140000);
    for (int level = 0; level <= 9; ++level) {
      for (const Strategy& strategy : kStrategies) {
        const std::string mode = "wb" + std::to_string(level) + strategy.letter;
        SCOPED_TRACE(mode);
        const int nextLevel = (level + 3) % 10;
        const int nextStrategy = (strategy.value + 1) % 5;
        for (bool inPieces : {false, true}) {
          SCOPED_TRACE(inPieces ? "in pieces" : "whole");
          const fs::path pluginPath = scratch / "plugin.gz", zlibPath = scratch / "zlib.gz";
          const std::vector<std::string> pieces = Pieces(data, inPieces ? 9000 : data.size());

          Object f = h.NewObject("GZipFileQRT");
          ASSERT_TRUE(h.Call(f, "Open", {h.Folder(pluginPath.string()), h.Str(mode)}).AsBool());
          gzFile z = gzopen(zlibPath.string().c_str(), mode.c_str());
          ASSERT_NE(z, nullptr);
          for (size_t i = 0; i < pieces.size(); ++i) {
            h.Call(f, "Write", {h.Str(pieces[i])});
            gzwrite(z, pieces[i].data(), static_cast<unsigned>(pieces[i].size()));
            if (inPieces && i == pieces.size() / 2) {
              for (int byte : {0, 255, 65, 321}) {
                h.Call(f, "WriteByte", {byte});
                gzputc(z, byte);
              }
              h.Call(f, "SetParameter", {nextLevel, nextStrategy});
              EXPECT_EQ(h.GetProperty(f, "Lasterror").AsInt(),
                        gzsetparams(z, nextLevel, nextStrategy));
            }
          }
          h.Call(f, "Close");
          EXPECT_EQ(h.GetProperty(f, "Lasterror").AsInt(), gzclose(z));
          h.Destroy(f);
          h.DropUnused();
          std::string written = ReadFile(pluginPath), expected = ReadFile(zlibPath);
          ASSERT_GT(written.size(), 9u);
          ASSERT_GT(expected.size(), 9u);
          written[9] = expected[9] = 0;  // the system that wrote it
          EXPECT_TRUE(written == expected) << written.size() << " bytes where zlib writes "
                                           << expected.size();
        }
      }
    }
  }
}

// ZLibDecompressQRT over zlib streams of every kind of block (stored, fixed and
// dynamic codes, Huffman only, runs), whole, cut and with a byte changed, fed in
// pieces of two sizes: zlib's output, codes, message and counters at each step.
TEST_F(IdenticalAnswers, DamagedAndCutStreams) {
  struct Recipe {
    int level, strategy;
  };
  const Recipe recipes[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY},
                            {6, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY},
                            {6, Z_FILTERED},         {6, Z_HUFFMAN_ONLY},
                            {6, Z_RLE},              {6, Z_FIXED}};
  for (const test_data::Sample& sample : Samples(30000)) {
    SCOPED_TRACE(sample.name);
    for (const Recipe& recipe : recipes) {
      SCOPED_TRACE("level " + std::to_string(recipe.level) + ", strategy " +
                   std::to_string(recipe.strategy));
      const std::string stream = Deflate(sample.bytes, recipe.level, recipe.strategy);
      for (const Damaged& damaged : DamagedForms(stream, 12, recipe.level * 8 + recipe.strategy)) {
        SCOPED_TRACE(damaged.what);
        for (size_t piece : {size_t{777}, kInputBuffer}) {
          if (damaged.bytes.empty()) continue;  // SetInput refuses no bytes
          const std::vector<std::string> pieces = Pieces(damaged.bytes, piece);
          EXPECT_TRUE(Same(PluginDecompress(pieces), ZlibDecompress(pieces))) << "pieces " << piece;
        }
        h.DropUnused();
      }
    }
  }
}

// GZipFileQRT reading gzip files of every kind of data, whole, cut and with a
// byte changed (a changed header byte can make it a plain file), two members and
// trailing bytes: with Read of two sizes and with ReadByte, the bytes and the
// lengths of the reads, then ErrorCode and ErrorMessage, all as Debian's zlib
// gives them with the same gzip buffer.
TEST_F(IdenticalAnswers, DamagedAndCutFiles) {
  for (const test_data::Sample& sample : Samples(30000)) {
    SCOPED_TRACE(sample.name);
    for (const char* mode : {"wb0", "wb6"}) {
      SCOPED_TRACE(mode);
      const fs::path path = scratch / "file.gz";
      gzFile z = gzopen(path.string().c_str(), mode);
      ASSERT_NE(z, nullptr);
      gzwrite(z, sample.bytes.data(), static_cast<unsigned>(sample.bytes.size()));
      gzclose(z);
      const std::string whole = ReadFile(path);
      std::vector<Damaged> forms = DamagedForms(whole, 10, static_cast<uint32_t>(whole.size()));
      // The first byte alone reads as a cut member in the class, as a byte in
      // zlib (gzip_cut_test).
      std::erase_if(forms, [](const Damaged& d) { return d.bytes == "\x1f"; });
      forms.push_back({"two members", whole + whole});
      forms.push_back({"trailing bytes", whole + "\x1f\x8b\x08"});
      for (const Damaged& damaged : forms) {
        SCOPED_TRACE(damaged.what);
        WriteFile(path, damaged.bytes);
        for (int count : {0, 1000, 65536}) {
          SCOPED_TRACE(count == 0 ? "ReadByte" : "Read " + std::to_string(count));
          EXPECT_TRUE(Same(PluginReadFile(path, count), ZlibReadFile(path, count)));
        }
      }
    }
  }
}

// On a damaged file zlib drops what it decoded since its last refill, so what
// comes before the damage shows the gzip buffer's size once the file spans
// several buffers: random bytes of three input buffers, a CRC-32 byte flipped,
// give one output buffer's bytes (twice the input buffer) before the error,
// as zlib given the same buffer gives them with every read size.
TEST_F(IdenticalAnswers, DamagedFileOfThreeBuffersLosesWhatZlibLosesWithTheSameBuffer) {
  const std::string data = test_data::RandomBytes(3 * test_support::kGzipReadBuffer, 41);
  std::string file = test_support::ZlibDeflate(data, 6, 16 + MAX_WBITS);
  file[file.size() - 6] = static_cast<char>(file[file.size() - 6] ^ 0x10);
  const fs::path path = scratch / "three.gz";
  WriteFile(path, file);
  for (int count : {0, 1000, 65536}) {
    SCOPED_TRACE(count == 0 ? "ReadByte" : "Read " + std::to_string(count));
    const FileRead plugin = PluginReadFile(path, count);
    EXPECT_TRUE(Same(plugin, ZlibReadFile(path, count)));
    EXPECT_EQ(plugin.code, Z_DATA_ERROR);
    // A read that spans the end of that buffer fails whole (Windows decodes a
    // Read(65536) straight into its own piece).
    const size_t output = 2 * test_support::kGzipReadBuffer;
    if (count != 65536) {
      EXPECT_EQ(plugin.bytes.size(), count == 0 ? output : output / count * count);
    }
  }
}

}  // namespace
