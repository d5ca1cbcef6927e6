// The stream classes in every format zlib speaks: InitZip2 with zlib's window
// bits (zlib streams, raw deflate, gzip members, either by the header), memory
// levels and strategies, and preset dictionaries at both ends. Compared with zlib
// called directly the same way (the same bytes out, the same codes and messages),
// fed in pieces of 1, 7, 4096 and 65536 bytes, and on the Linux targets with
// CPython's zlib module, which makes streams in pieces with flushes and
// dictionaries for the class to read, and reads the class's streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;
using standin::Object;
using standin::Value;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;

constexpr uInt kOutputBuffer = 131072;
const size_t kPieceSizes[] = {1, 7, 4096, 65536};

// How a decoding ended, whoever decoded.
struct Decoded {
  std::string data;
  int error = Z_OK;
  std::string message;
  uint32_t dictionaryId = 0;  // what the stream asked for, when it asked
  uint32_t pending = 0;       // input left unused at the end
  bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  return os << "{" << d.data.size() << " bytes, Error " << d.error << " \"" << d.message
            << "\", dictionary " << d.dictionaryId << ", pending " << d.pending << "}";
}

// zlib's inflate driven as the class's protocol drives it: one piece at a time
// until the piece is used up or the answer is not Z_OK, then, with all input
// given, on while Z_OK; a 131072-byte output buffer; a dictionary given when the
// stream asks for it, or at once for raw deflate.
Decoded ZlibDecode(int windowBits, const std::string& stream, size_t piece,
                   const std::string* dict = nullptr) {
  Decoded d;
  z_stream s{};
  d.error = inflateInit2(&s, windowBits);
  if (d.error != Z_OK) return d;
  std::string out(kOutputBuffer, '\0');
  auto setDict = [&] {
    d.error = inflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict->data()),
                                   static_cast<uInt>(dict->size()));
  };
  if (dict != nullptr && windowBits < 0) setDict();
  bool dictGiven = windowBits < 0;
  auto step = [&] {
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = kOutputBuffer;
    d.error = inflate(&s, Z_NO_FLUSH);
    d.data.append(out.data(), kOutputBuffer - s.avail_out);
    if (d.error == Z_NEED_DICT) d.dictionaryId = static_cast<uint32_t>(s.adler);
    if (d.error == Z_NEED_DICT && dict != nullptr && !dictGiven) {
      dictGiven = true;
      setDict();
    }
  };
  std::string held;
  for (size_t at = 0; at < stream.size() && d.error == Z_OK; at += piece) {
    held = stream.substr(at, piece);
    s.next_in = reinterpret_cast<Bytef*>(held.data());
    s.avail_in = static_cast<uInt>(held.size());
    do step(); while (s.avail_in > 0 && d.error == Z_OK);
  }
  while (d.error == Z_OK) step();
  d.message = s.msg != nullptr ? s.msg : "";
  d.pending = s.avail_in;
  inflateEnd(&s);
  return d;
}

class ZLibFormats : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(h); }

  int32_t Error(Object o) { return h.GetProperty(o, "Error").AsInt(); }

  // The class's decompressor by the documented loop, as ZlibDecode drives zlib.
  Decoded ClassDecode(int windowBits, const std::string& stream, size_t piece,
                      const std::string* dict = nullptr) {
    Object o = h.NewObject("ZLibDecompressQRT");
    h.Call(o, "InitZip2", {windowBits});
    const Decoded d = ClassDecodeStarted(o, windowBits, stream, piece, dict);
    h.Destroy(o);
    h.DropUnused();  // thousands of pieces: keeps the host's lookups short
    return d;
  }

  // The same on a decompressor whose stream InitZip or InitZip2 just started.
  Decoded ClassDecodeStarted(Object o, int windowBits, const std::string& stream, size_t piece,
                             const std::string* dict = nullptr) {
    Decoded d;
    d.error = Error(o);
    bool dictGiven = windowBits < 0;
    if (d.error == Z_OK && dict != nullptr && windowBits < 0) {
      EXPECT_TRUE(h.Call(o, "SetDictionary", {h.Str(*dict)}).AsBool());
      d.error = Error(o);
    }
    auto step = [&] {
      h.Call(o, "ProcessZip");
      d.data += h.Text(h.Call(o, "GetOutput"));
      d.error = Error(o);
      if (d.error == Z_NEED_DICT) {
        d.dictionaryId = static_cast<uint32_t>(h.GetProperty(o, "DictionaryID").AsInt());
      }
      if (d.error == Z_NEED_DICT && dict != nullptr && !dictGiven) {
        dictGiven = true;
        bool taken = h.Call(o, "SetDictionary", {h.Str(*dict)}).AsBool();
        d.error = Error(o);
        EXPECT_EQ(taken, d.error == Z_OK);
      }
    };
    for (size_t at = 0; at < stream.size() && d.error == Z_OK; at += piece) {
      EXPECT_TRUE(h.Call(o, "SetInput", {h.Str(stream.substr(at, piece))}).AsBool());
      do step(); while (h.Call(o, "InputAvail").AsInt() > 0 && d.error == Z_OK);
    }
    while (d.error == Z_OK) step();
    d.message = h.Text(h.GetProperty(o, "ErrorMessage"));
    d.pending = static_cast<uint32_t>(h.Call(o, "InputAvail").AsInt());
    return d;
  }

  // The class's compressor: InitZip2, the dictionary, the data in pieces, each
  // followed by FlushZip(flush) when flush is not 0, then EndZip.
  std::string ClassCompress(int level, int windowBits, int memLevel, int strategy,
                            const std::string& data, size_t piece,
                            const std::string* dict = nullptr, int flush = 0) {
    Object o = h.NewObject("ZLibCompressQRT");
    h.Call(o, "InitZip2", {level, windowBits, memLevel, strategy});
    EXPECT_EQ(Error(o), Z_OK);
    if (dict != nullptr) EXPECT_TRUE(h.Call(o, "SetDictionary", {h.Str(*dict)}).AsBool());
    std::string out;
    for (size_t at = 0; at < data.size(); at += piece) {
      h.Call(o, "SetInput", {h.Str(data.substr(at, piece))});
      do {
        h.Call(o, "ProcessZip");
        out += h.Text(h.Call(o, "GetOutput"));
      } while (h.Call(o, "InputAvail").AsInt() > 0 && Error(o) == Z_OK);
      if (flush != 0) {
        do {
          h.Call(o, "FlushZip", {flush});
          out += h.Text(h.Call(o, "GetOutput"));
        } while (Error(o) == Z_BUF_ERROR);
      }
    }
    do {
      out += h.Text(h.Call(o, "GetOutput"));
      h.Call(o, "EndZip");
    } while (Error(o) == Z_BUF_ERROR);
    out += h.Text(h.Call(o, "GetOutput"));
    EXPECT_EQ(Error(o), Z_OK);
    h.Destroy(o);
    h.DropUnused();
    return out;
  }

  // Streams by the byte make millions of calls: no log of the host services.
  static Host Load() {
    standin::Options options;
    options.logServiceCalls = false;
    return Host::Load(PRESSPACK_PLUGIN, options);
  }
  Host h = Load();
};

// zlib's deflate with deflateInit2's parameters, the dictionary, the data in
// pieces with `flush` after each (0: none), all output room at once.
std::string ZlibCompress(int level, int windowBits, int memLevel, int strategy,
                         const std::string& data, size_t piece, const std::string* dict = nullptr,
                         int flush = 0) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
  if (dict != nullptr) {
    EXPECT_EQ(deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict->data()),
                                   static_cast<uInt>(dict->size())),
              Z_OK);
  }
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) * 2 + data.size() + 4096,
                  '\0');
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  std::string held;
  for (size_t at = 0; at < data.size(); at += piece) {
    held = data.substr(at, piece);
    s.next_in = reinterpret_cast<Bytef*>(held.data());
    s.avail_in = static_cast<uInt>(held.size());
    EXPECT_EQ(deflate(&s, Z_NO_FLUSH), Z_OK);
    if (flush != 0) EXPECT_EQ(deflate(&s, flush), Z_OK);
  }
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string Whole(int windowBits, const std::string& data, int level = 6) {
  return ZlibCompress(level, windowBits, 8, Z_DEFAULT_STRATEGY, data, data.size() + 1);
}

// --- decoding every form -------------------------------------------------------

// Each way of reading a stream, on whole, cut and damaged streams, in every piece
// size: the class answers as zlib does, data, code, message and what is left.
TEST_F(ZLibFormats, EveryWindowBitsFormDecodesAsZlibDoes) {
  const std::string text = test_data::EnglishText(6000);
  const std::string trailer = "after the end";
  struct Form {
    int make;  // deflateInit2's window bits for the stream
    std::vector<int> read;  // InitZip2's window bits to read it with
    int expected;  // what the whole stream gives with the first of them
  };
  const Form forms[] = {
      {15, {15, 0, 47, 32, 31, -15}, Z_STREAM_END},
      {12, {12, 0, 15, 11, 44}, Z_STREAM_END},
      {9, {9, 8, 0, 41}, Z_STREAM_END},
      {-15, {-15, 15, 47}, Z_STREAM_END},
      {-11, {-11, -12, -10}, Z_STREAM_END},
      {-9, {-9, -8}, Z_STREAM_END},
      {31, {31, 16, 47, 32, 15, -15}, Z_STREAM_END},
      {27, {27, 24, 47, 31}, Z_STREAM_END},
      {25, {25, 41, 26}, Z_STREAM_END},
  };
  for (const Form& form : forms) {
    const std::string whole = Whole(form.make, text);
    std::string damaged = whole;
    damaged[damaged.size() / 2] ^= 0x55;
    const std::string variants[] = {whole, whole + trailer, whole.substr(0, whole.size() / 2),
                                    damaged, whole.substr(0, whole.size() - 1)};
    for (int read : form.read) {
      for (const std::string& stream : variants) {
        for (size_t piece : kPieceSizes) {
          if (piece == 1 && &stream != &variants[0]) continue;  // byte by byte: whole ones
          SCOPED_TRACE(testing::Message() << "made " << form.make << ", read " << read << ", "
                                          << stream.size() << " bytes in pieces of " << piece);
          const Decoded want = ZlibDecode(read, stream, piece);
          EXPECT_EQ(ClassDecode(read, stream, piece), want);
        }
      }
    }
    SCOPED_TRACE(form.make);
    const Decoded first = ClassDecode(form.read[0], whole + trailer, 4096);
    EXPECT_EQ(first.error, form.expected);
    EXPECT_EQ(first.data, text);
    EXPECT_EQ(first.pending, trailer.size());
  }
}

// A gzip member ends with Error 1, its CRC-32 and length checked; what follows it
// in the same piece stays pending, so a reader can go on with the next member.
TEST_F(ZLibFormats, GzipMemberEndsAtItsEndAndTheRestStaysPending) {
  const std::string a = test_data::EnglishText(5000, 3), b = test_data::RandomBytes(3000, 4);
  const std::string members = Whole(31, a) + Whole(31, b, 1);
  Object o = h.NewObject("ZLibDecompressQRT");
  std::string piece = members, data;
  std::vector<std::string> each;
  while (!piece.empty()) {
    h.Call(o, "InitZip2", {31});
    ASSERT_TRUE(h.Call(o, "SetInput", {h.Str(piece)}).AsBool());
    std::string out;
    do {
      h.Call(o, "ProcessZip");
      out += h.Text(h.Call(o, "GetOutput"));
    } while (Error(o) == Z_OK);
    ASSERT_EQ(Error(o), Z_STREAM_END);
    each.push_back(out);
    int32_t left = h.Call(o, "InputAvail").AsInt();
    piece = piece.substr(piece.size() - static_cast<size_t>(left));
  }
  EXPECT_EQ(each, (std::vector<std::string>{a, b}));

  // Checked: a wrong CRC-32, then a wrong length, each is zlib's -3 and message.
  for (size_t from_end : {8u, 4u}) {
    std::string bad = Whole(31, a);
    bad[bad.size() - from_end] ^= 1;
    const Decoded got = ClassDecode(31, bad, 65536);
    EXPECT_EQ(got.error, Z_DATA_ERROR);
    EXPECT_EQ(got.message, from_end == 8 ? "incorrect data check" : "incorrect length check");
  }
  h.Destroy(o);
}

// --- starting streams ------------------------------------------------------------

// Every window-bits value: where zlib's ranges take it, zlib's own answer; outside,
// -2 with the stream that was open still open and going on as before.
TEST_F(ZLibFormats, InitZip2AnswersAsZlibInsideItsRangesAndChangesNothingOutside) {
  const std::string text = test_data::EnglishText(3000);
  const std::string packed = test_support::ZlibCompress(text, 6);
  Object c = h.NewObject("ZLibCompressQRT");
  Object d = h.NewObject("ZLibDecompressQRT");
  for (int bits = -70; bits <= 70; ++bits) {
    SCOPED_TRACE(bits);
    const bool compressorRange = (bits >= 8 && bits <= 15) || (bits >= -15 && bits <= -8) ||
                                 (bits >= 24 && bits <= 31);
    z_stream s{};
    const int deflateAnswer = deflateInit2(&s, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
    if (deflateAnswer == Z_OK) deflateEnd(&s);
    h.Call(c, "InitZip2", {6, bits, 8, 0});
    EXPECT_EQ(Error(c), compressorRange ? deflateAnswer : Z_STREAM_ERROR);
    if (compressorRange) EXPECT_EQ(deflateAnswer, bits == -8 || bits == 24 ? Z_STREAM_ERROR : Z_OK);

    const bool decompressorRange = bits == 0 || (bits >= 8 && bits <= 15) ||
                                   (bits >= -15 && bits <= -8) || bits == 16 ||
                                   (bits >= 24 && bits <= 31) || bits == 32 ||
                                   (bits >= 40 && bits <= 47);
    z_stream t{};
    const int inflateAnswer = inflateInit2(&t, bits);
    if (inflateAnswer == Z_OK) inflateEnd(&t);
    h.Call(d, "InitZip2", {bits});
    EXPECT_EQ(Error(d), decompressorRange ? Z_OK : Z_STREAM_ERROR);
    if (decompressorRange) EXPECT_EQ(inflateAnswer, Z_OK);
  }

  // Mid-stream, values outside the ranges leave the stream as it was.
  h.Call(c, "InitZip2", {9, 15, 9, 0});
  h.Call(c, "SetInput", {h.Str(text.substr(0, 1000))});
  h.Call(c, "ProcessZip");
  h.Call(d, "InitZip");
  h.Call(d, "SetInput", {h.Str(packed.substr(0, 100))});
  h.Call(d, "ProcessZip");
  const int32_t dTotal = h.GetProperty(d, "TotalOutput").AsInt();
  struct Args {
    int32_t level, bits, memLevel, strategy;
  };
  for (Args a : std::vector<Args>{{10, 15, 8, 0}, {-2, 15, 8, 0}, {6, 7, 8, 0}, {6, 16, 8, 0},
                                   {6, -16, 8, 0}, {6, 32, 8, 0}, {6, 15, 0, 0}, {6, 15, 10, 0},
                                   {6, 15, 8, -1}, {6, 15, 8, 5}, {INT32_MIN, INT32_MAX, 8, 0}}) {
    h.Call(c, "InitZip2", {a.level, a.bits, a.memLevel, a.strategy});
    EXPECT_EQ(Error(c), Z_STREAM_ERROR) << a.level << " " << a.bits << " " << a.memLevel << " "
                                        << a.strategy;
  }
  for (int32_t bits : {1, 7, 17, 23, 33, 39, 48, -7, -16, INT32_MIN, INT32_MAX}) {
    h.Call(d, "InitZip2", {bits});
    EXPECT_EQ(Error(d), Z_STREAM_ERROR) << bits;
  }
  EXPECT_EQ(h.GetProperty(d, "TotalOutput").AsInt(), dTotal);
  h.Call(c, "SetInput", {h.Str(text.substr(1000))});
  h.Call(c, "ProcessZip");
  h.Call(c, "EndZip");
  EXPECT_EQ(Error(c), Z_OK);
  EXPECT_EQ(h.Text(h.Call(c, "GetOutput")), ZlibCompress(9, 15, 9, 0, text, text.size()));
  h.Call(d, "SetInput", {h.Str(packed.substr(100))});
  h.Call(d, "ProcessZip");
  EXPECT_EQ(Error(d), Z_STREAM_END);
  EXPECT_EQ(h.GetProperty(d, "TotalOutput").AsInt(), static_cast<int32_t>(text.size()));

  // zlib's refusal inside the ranges: no stream, as InitZip's with a level it refuses.
  h.Call(c, "InitZip2", {6, -8, 8, 0});
  EXPECT_EQ(Error(c), Z_STREAM_ERROR);
  h.Call(c, "ProcessZip");
  EXPECT_EQ(Error(c), Z_STREAM_ERROR);
  h.Destroy(c);
  h.Destroy(d);
}

// The compressor's bytes are deflateInit2's with the same parameters, in one piece
// and in many; the zlib form at 15 and 8 is InitZip's stream; CRC reads zlib's
// running check value: Adler-32 of a zlib stream, CRC-32 of a gzip member.
TEST_F(ZLibFormats, CompressorGivesDeflateInit2sBytes) {
  const std::string text = test_data::EnglishText(100000, 5);
  const std::string binary = test_data::BinaryRecords(70000, 6);
  struct Params {
    int level, bits, memLevel, strategy;
  };
  const Params params[] = {
      {6, 15, 8, 0},  {9, 15, 9, 0},  {1, 9, 1, 0},   {-1, -15, 8, 0}, {6, -9, 8, 1},
      {9, -12, 9, 2}, {6, 31, 8, 0},  {1, 25, 8, 3},  {9, 28, 5, 4},   {5, 8, 8, 0},
      {0, 15, 8, 0},  {0, -15, 8, 0}, {0, 31, 8, 0},  {4, 13, 3, 1},   {-1, 31, 9, 0},
  };
  for (const Params& p : params) {
    for (const std::string* data : {&text, &binary}) {
      for (size_t piece : {size_t{65536}, size_t{1000}, size_t{7}}) {
        // Small pieces for each format at levels 6 and 0 (whose stored blocks follow
        // the pieces): elsewhere the same work as pieces of 1000, more slowly.
        const ptrdiff_t index = &p - params;
        if (piece == 7 && (data == &binary || (index != 0 && index != 3 && index != 6 &&
                                               index < 10) || index > 12)) {
          continue;
        }
        SCOPED_TRACE(testing::Message() << p.level << " " << p.bits << " " << p.memLevel << " "
                                        << p.strategy << ", pieces of " << piece);
        const std::string got =
            ClassCompress(p.level, p.bits, p.memLevel, p.strategy, *data, piece);
        // zlib fed the same pieces gives the same, at every setting: stored blocks
        // follow the pieces (the class page says how), and so, now and then, do
        // other streams (below).
        EXPECT_TRUE(got == ZlibCompress(p.level, p.bits, p.memLevel, p.strategy, *data, piece));
      }
    }
  }
  EXPECT_EQ(ClassCompress(6, 15, 8, 0, text, 65536), test_support::ZlibCompress(text, 6));
  // Where zlib's own bytes depend on the pieces: Huffman coding only, at memory level
  // 9, of data that a stored block holds best. The class gives what zlib gives for
  // the same pieces, not what it gives for the data in one piece.
  const std::string noise = test_support::RandomBytes(150000, 7);
  const std::string inPieces = ZlibCompress(6, 15, 9, Z_HUFFMAN_ONLY, noise, 1000);
  ASSERT_NE(inPieces, ZlibCompress(6, 15, 9, Z_HUFFMAN_ONLY, noise, noise.size()));
  EXPECT_TRUE(ClassCompress(6, 15, 9, Z_HUFFMAN_ONLY, noise, 1000) == inPieces);
  EXPECT_TRUE(ClassCompress(6, 15, 9, Z_HUFFMAN_ONLY, noise, 65536) ==
              ZlibCompress(6, 15, 9, Z_HUFFMAN_ONLY, noise, 65536));

  // Window bits 8 is taken as 9, and the header says 9: a reader at 8 refuses the
  // stream ("invalid window size"), one at 9, 0 or 15 reads it.
  const std::string small = ClassCompress(6, 8, 8, 0, text.substr(0, 3000), 65536);
  ASSERT_GE(small.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(small[0]), 0x18);  // CINFO 1: a 512-byte window
  EXPECT_EQ(ClassDecode(8, small, 65536).error, Z_DATA_ERROR);
  EXPECT_EQ(ClassDecode(8, small, 65536).message, "invalid window size");
  for (int bits : {9, 0, 15}) {
    const Decoded read = ClassDecode(bits, small, 65536);
    EXPECT_EQ(read.error, Z_STREAM_END) << bits;
    EXPECT_TRUE(read.data == text.substr(0, 3000)) << bits;
  }

  Object o = h.NewObject("ZLibCompressQRT");
  for (int bits : {15, -15, 31}) {
    h.Call(o, "InitZip2", {6, bits, 8, 0});
    h.Call(o, "SetInput", {h.Str(text.substr(0, 5000))});
    h.Call(o, "ProcessZip");
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    const uint32_t want = bits == 15 ? static_cast<uint32_t>(adler32(1, bytes, 5000))
                          : bits == 31 ? static_cast<uint32_t>(crc32(0, bytes, 5000))
                                       : 1u;  // raw deflate keeps no check value
    EXPECT_EQ(static_cast<uint32_t>(h.GetProperty(o, "CRC").AsInt()), want) << bits;
  }
  h.Destroy(o);
}

// --- dictionaries ----------------------------------------------------------------

TEST_F(ZLibFormats, DictionariesAtBothEndsAsZlibHasThem) {
  const std::string dict = "{\"user\": \"\", \"action\": \"login\", \"status\": \"ok\", \"time\": ";
  const std::string record = "{\"user\": \"ada\", \"action\": \"login\", \"status\": \"ok\", "
                             "\"time\": 1700000000}";
  const uint32_t dictId =
      static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(dict.data()),
                                    static_cast<uInt>(dict.size())));
  const std::string longDict = test_data::EnglishText(70000, 9);  // longer than any window
  for (int bits : {15, 9, -15, -9}) {
    for (const std::string* d : {&dict, &longDict}) {
      SCOPED_TRACE(testing::Message() << bits << ", a dictionary of " << d->size());
      const std::string data = record + d->substr(d->size() - std::min<size_t>(d->size(), 300));
      const std::string packed = ClassCompress(9, bits, 8, 0, data, 65536, d);
      EXPECT_EQ(packed, ZlibCompress(9, bits, 8, 0, data, data.size(), d));
      for (size_t piece : kPieceSizes) {
        const Decoded got = ClassDecode(bits, packed, piece, d);
        EXPECT_EQ(got, ZlibDecode(bits, packed, piece, d));
        EXPECT_EQ(got.error, Z_STREAM_END);
        EXPECT_EQ(got.data, data);
      }
    }
  }
  EXPECT_LT(ClassCompress(9, -15, 8, 0, record, 65536, &dict).size(),
            ClassCompress(9, -15, 8, 0, record, 65536).size() / 2);

  // A zlib stream asks; DictionaryID tells which; a wrong one is -3 and another try
  // goes on; the right one, and decoding continues.
  const std::string packed = ClassCompress(9, 15, 8, 0, record, 65536, &dict);
  Object o = h.NewObject("ZLibDecompressQRT");
  EXPECT_EQ(h.GetProperty(o, "DictionaryID").AsInt(), 0);
  h.Call(o, "InitZip2", {47});
  h.Call(o, "SetInput", {h.Str(packed)});
  h.Call(o, "ProcessZip");
  EXPECT_EQ(Error(o), Z_NEED_DICT);
  EXPECT_EQ(static_cast<uint32_t>(h.GetProperty(o, "DictionaryID").AsInt()), dictId);
  EXPECT_FALSE(h.Call(o, "SetDictionary", {Value::Nil()}).AsBool());
  EXPECT_FALSE(h.Call(o, "SetDictionary", {h.Str("")}).AsBool());
  EXPECT_EQ(Error(o), Z_NEED_DICT);  // nothing changed
  EXPECT_FALSE(h.Call(o, "SetDictionary", {h.Str(dict + " ")}).AsBool());
  EXPECT_EQ(Error(o), Z_DATA_ERROR);
  // DictionaryID is what the stream waits for, as zlib's state has it, whatever
  // Error reads: still the same after a wrong one and with Error assigned.
  EXPECT_EQ(static_cast<uint32_t>(h.GetProperty(o, "DictionaryID").AsInt()), dictId);
  h.SetProperty(o, "Error", 0);
  EXPECT_EQ(static_cast<uint32_t>(h.GetProperty(o, "DictionaryID").AsInt()), dictId);
  EXPECT_TRUE(h.Call(o, "SetDictionary", {h.Str(dict)}).AsBool());
  EXPECT_EQ(Error(o), Z_OK);
  EXPECT_EQ(h.GetProperty(o, "DictionaryID").AsInt(), 0);
  h.SetProperty(o, "Error", Z_NEED_DICT);
  EXPECT_EQ(h.GetProperty(o, "DictionaryID").AsInt(), 0);
  h.Call(o, "ProcessZip");
  EXPECT_EQ(Error(o), Z_STREAM_END);
  EXPECT_EQ(h.Text(h.Call(o, "GetOutput")), record);
  // Every byte counted, the header read before the stream asked included (zlib's
  // own count leaves those out).
  EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), static_cast<int32_t>(packed.size()));
  // A gzip stream takes none; nor does a zlib stream before it asks.
  h.Call(o, "InitZip2", {31});
  EXPECT_FALSE(h.Call(o, "SetDictionary", {h.Str(dict)}).AsBool());
  EXPECT_EQ(Error(o), Z_STREAM_ERROR);
  h.Call(o, "InitZip");
  EXPECT_FALSE(h.Call(o, "SetDictionary", {h.Str(dict)}).AsBool());
  EXPECT_EQ(Error(o), Z_STREAM_ERROR);
  h.Destroy(o);

  // The compressor: a gzip stream refuses, and so does any stream once data went in.
  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "InitZip2", {6, 31, 8, 0});
  EXPECT_FALSE(h.Call(c, "SetDictionary", {h.Str(dict)}).AsBool());
  EXPECT_EQ(Error(c), Z_STREAM_ERROR);
  for (int bits : {15, -15}) {
    h.Call(c, "InitZip2", {6, bits, 8, 0});
    h.Call(c, "SetInput", {h.Str(record)});
    h.Call(c, "ProcessZip");
    h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
    EXPECT_FALSE(h.Call(c, "SetDictionary", {h.Str(dict)}).AsBool()) << bits;
    EXPECT_EQ(Error(c), Z_STREAM_ERROR);
  }
  // Decided by zlib's state, not by TotalInput, which a program may assign: a raw
  // stream refuses once it has run, also where zlib itself would take a dictionary
  // (it holds no input after a flush, nor at level 0), with TotalInput set back
  // to 0, and after a ProcessZip without data; one that has not run takes it with
  // TotalInput at 5, which stays.
  struct Ran {
    const char* what;
    int level;
    bool data, flush;
  };
  for (const Ran& r : {Ran{"flushed", 6, true, true}, Ran{"level 0", 0, true, false},
                       Ran{"no data", 6, false, false}}) {
    SCOPED_TRACE(r.what);
    h.Call(c, "InitZip2", {r.level, -15, 8, 0});
    if (r.data) h.Call(c, "SetInput", {h.Str(record)});
    h.Call(c, "ProcessZip");
    if (r.flush) h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
    h.SetProperty(c, "TotalInput", 0);
    EXPECT_FALSE(h.Call(c, "SetDictionary", {h.Str(dict)}).AsBool());
    EXPECT_EQ(Error(c), Z_STREAM_ERROR);
  }
  h.Call(c, "InitZip2", {6, -15, 8, 0});
  h.SetProperty(c, "TotalInput", 5);
  EXPECT_TRUE(h.Call(c, "SetDictionary", {h.Str(dict)}).AsBool());
  EXPECT_EQ(h.GetProperty(c, "TotalInput").AsInt(), 5);
  // CRC before the first ProcessZip: the dictionary's Adler-32 on a zlib stream, 1 on
  // raw deflate, which keeps no check value.
  EXPECT_EQ(h.GetProperty(c, "CRC").AsInt(), 1);
  h.Call(c, "InitZip2", {6, 15, 8, 0});
  EXPECT_TRUE(h.Call(c, "SetDictionary", {h.Str(dict)}).AsBool());
  EXPECT_EQ(static_cast<uint32_t>(h.GetProperty(c, "CRC").AsInt()), dictId);
  h.Call(c, "InitZip", {6});
  EXPECT_FALSE(h.Call(c, "SetDictionary", {Value::Nil()}).AsBool());
  EXPECT_EQ(Error(c), Z_OK);  // nothing changed
  EXPECT_TRUE(h.Call(c, "SetDictionary", {h.Str(dict)}).AsBool());
  // TotalInput counts the data, not the dictionary that zlib reads in as input.
  EXPECT_EQ(h.GetProperty(c, "TotalInput").AsInt(), 0);
  h.Destroy(c);
  // Two dictionaries before the data are one, the second after the first.
  const std::string first = dict.substr(0, 20), second = dict.substr(20);
  Object two = h.NewObject("ZLibCompressQRT");
  h.Call(two, "InitZip2", {9, 15, 8, 0});
  EXPECT_TRUE(h.Call(two, "SetDictionary", {h.Str(first)}).AsBool());
  EXPECT_TRUE(h.Call(two, "SetDictionary", {h.Str(second)}).AsBool());
  h.Call(two, "SetInput", {h.Str(record)});
  h.Call(two, "ProcessZip");
  EXPECT_EQ(h.GetProperty(two, "TotalInput").AsInt(), static_cast<int32_t>(record.size()));
  h.Call(two, "EndZip");
  EXPECT_EQ(h.Text(h.Call(two, "GetOutput")), ZlibCompress(9, 15, 8, 0, record, 100, &dict));
  h.Destroy(two);
}

// --- starting again ----------------------------------------------------------------

// How a stream in the tables below stops: ended with EndZip; cut off at half its
// input by the next InitZip; having read all (the decompressor) without EndZip; or
// failed (the compressor's output buffer left full, so that zlib answers -5 with
// its message).
enum class Stop { kEndZip, kMidway, kWithoutEndZip, kFullBuffer };

// What a host program can read of a compressor once its stream stopped.
struct Compressed {
  std::string bytes;
  int32_t error, totalIn, totalOut, crc;
  std::string message;
  bool operator==(const Compressed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Compressed& c) {
  return os << "{" << c.bytes.size() << " bytes, Error " << c.error << " \"" << c.message
            << "\", in " << c.totalIn << ", out " << c.totalOut << ", CRC " << c.crc << "}";
}

// One object runs stream after stream in every format, with and without
// dictionaries, after streams that ended, stopped midway or failed, each started
// again on the same object: every stream is byte for byte zlib's with those
// parameters, and every answer that of the same stream on a new object. Where a
// later stream can take over zlib's state (the same window and memory), its
// level and strategy still change, and short records follow long streams whose
// window zlib filled.
TEST_F(ZLibFormats, AStreamStartedAgainIsANewStream) {
  const std::string text = test_data::EnglishText(100000, 31);
  const std::string binary = test_data::BinaryRecords(70000, 32);
  const std::string random = test_data::RandomBytes(200000, 33);
  const std::string dict = text.substr(40000, 32768);
  const std::string otherDict = test_data::EnglishText(32768, 34);
  const std::string record = text.substr(80000, 137), record2 = text.substr(90000, 137);

  struct CompressorRun {
    int level, bits, memLevel, strategy;  // bits 0: InitZip(level)
    const std::string* dict;
    const std::string* data;
    Stop stop;
    size_t piece = 65536;
  };
  const CompressorRun compressorRuns[] = {
      {6, 0, 8, 0, nullptr, &text, Stop::kEndZip},
      {6, 0, 8, 0, nullptr, &record, Stop::kEndZip},
      {9, -15, 8, 0, &dict, &record, Stop::kEndZip},
      {9, -15, 8, 0, &dict, &record2, Stop::kEndZip},
      {1, -15, 8, 0, &dict, &text, Stop::kMidway},
      {1, -15, 8, 0, nullptr, &text, Stop::kEndZip},
      {6, 31, 8, 0, nullptr, &text, Stop::kEndZip},
      {6, 31, 8, 1, nullptr, &binary, Stop::kEndZip},
      {0, 31, 8, 0, nullptr, &text, Stop::kEndZip, 1000},
      {6, 31, 8, 0, nullptr, &text, Stop::kEndZip},
      {0, 31, 8, 0, nullptr, &binary, Stop::kMidway, 7000},
      {9, 31, 9, 2, nullptr, &binary, Stop::kEndZip},
      {9, 31, 9, 3, nullptr, &random, Stop::kFullBuffer},
      {9, 31, 9, 4, nullptr, &text, Stop::kEndZip},
      {1, 31, 9, 0, nullptr, &random, Stop::kFullBuffer},
      {2, 0, 8, 0, nullptr, &binary, Stop::kEndZip},
      {10, 0, 8, 0, nullptr, &text, Stop::kEndZip},  // refused
      {1, 0, 8, 0, nullptr, &text, Stop::kEndZip},
      {4, 12, 3, 1, nullptr, &binary, Stop::kMidway},
      {4, 12, 3, 0, &dict, &binary, Stop::kEndZip},
      {-1, 0, 8, 0, nullptr, &record, Stop::kEndZip},
      {-1, 15, 8, 0, &dict, &record, Stop::kEndZip},
      {6, -8, 8, 0, nullptr, &record, Stop::kEndZip},  // refused by zlib
      {6, -15, 8, 0, &otherDict, &record, Stop::kEndZip},
      {9, 15, 8, 0, &otherDict, &record2, Stop::kEndZip},
  };
  auto compress = [&](Object o, const CompressorRun& run) {
    Compressed c;
    if (run.bits == 0) {
      h.Call(o, "InitZip", {run.level});
    } else {
      h.Call(o, "InitZip2", {run.level, run.bits, run.memLevel, run.strategy});
    }
    if (Error(o) == Z_OK) {
      if (run.dict != nullptr) EXPECT_TRUE(h.Call(o, "SetDictionary", {h.Str(*run.dict)}).AsBool());
      const std::string& data = *run.data;
      const size_t end = run.stop == Stop::kMidway ? data.size() / 2 : data.size();
      for (size_t at = 0; at < end && Error(o) == Z_OK; at += run.piece) {
        h.Call(o, "SetInput", {h.Str(data.substr(at, std::min(run.piece, end - at)))});
        do {
          h.Call(o, "ProcessZip");
          if (run.stop != Stop::kFullBuffer) c.bytes += h.Text(h.Call(o, "GetOutput"));
        } while (h.Call(o, "InputAvail").AsInt() > 0 && Error(o) == Z_OK);
      }
      if (run.stop == Stop::kEndZip) {
        do {
          c.bytes += h.Text(h.Call(o, "GetOutput"));
          h.Call(o, "EndZip");
        } while (Error(o) == Z_BUF_ERROR);
        c.bytes += h.Text(h.Call(o, "GetOutput"));
      } else if (run.stop == Stop::kFullBuffer) {
        h.Call(o, "EndZip");
      }
    }
    c.error = Error(o);
    c.totalIn = h.GetProperty(o, "TotalInput").AsInt();
    c.totalOut = h.GetProperty(o, "TotalOutput").AsInt();
    c.crc = h.GetProperty(o, "CRC").AsInt();
    c.message = h.Text(h.GetProperty(o, "ErrorMessage"));
    return c;
  };
  Object c = h.NewObject("ZLibCompressQRT");
  for (const CompressorRun& run : compressorRuns) {
    SCOPED_TRACE(testing::Message() << "row " << &run - compressorRuns << ": " << run.level
                                    << " " << run.bits << " " << run.memLevel << " "
                                    << run.strategy << ", " << run.data->size() << " bytes");
    const Compressed got = compress(c, run);
    if (run.level == 10 || run.bits == -8) {
      // No stream, as on a new object; the counters keep the last stream's.
      EXPECT_EQ(got.error, Z_STREAM_ERROR);
      h.Call(c, "ProcessZip");
      EXPECT_EQ(Error(c), Z_STREAM_ERROR);
      continue;
    }
    Object fresh = h.NewObject("ZLibCompressQRT");
    EXPECT_EQ(got, compress(fresh, run));
    h.Destroy(fresh);
    if (run.stop == Stop::kEndZip) {
      EXPECT_EQ(got.error, Z_OK);
      EXPECT_TRUE(got.bytes == ZlibCompress(run.level, run.bits == 0 ? 15 : run.bits,
                                            run.memLevel, run.strategy, *run.data, run.piece,
                                            run.dict));
    }
    if (run.stop == Stop::kFullBuffer) EXPECT_EQ(got.error, Z_BUF_ERROR);
    h.DropUnused();
  }
  h.Destroy(c);

  // The decompressor, on streams zlib made: whole, damaged, asking for a
  // dictionary that is not given or a wrong one, in every form and window.
  const std::string zlibText = Whole(15, text), raw = Whole(-15, text), gzip = Whole(31, binary);
  const std::string small = Whole(9, binary), rawSmall = Whole(-9, text);
  const std::string withDict = ZlibCompress(6, 15, 8, 0, record, 1000, &dict);
  const std::string rawWithDict = ZlibCompress(9, -15, 8, 0, record2, 1000, &dict);
  std::string damaged = zlibText;
  damaged[damaged.size() / 3] ^= 0x21;
  struct DecompressorRun {
    int bits;  // INT_MIN: InitZip
    const std::string* stream;
    const std::string* dict;
    Stop stop;
  };
  const DecompressorRun decompressorRuns[] = {
      {INT_MIN, &zlibText, nullptr, Stop::kEndZip},
      {-15, &rawWithDict, &dict, Stop::kEndZip},
      {31, &gzip, nullptr, Stop::kMidway},
      {15, &damaged, nullptr, Stop::kEndZip},
      {9, &small, nullptr, Stop::kWithoutEndZip},
      {47, &gzip, nullptr, Stop::kEndZip},
      {15, &withDict, nullptr, Stop::kEndZip},  // asks, and is given none
      {0, &withDict, &dict, Stop::kEndZip},
      {-9, &rawSmall, nullptr, Stop::kWithoutEndZip},
      {INT_MIN, &withDict, &otherDict, Stop::kEndZip},
      {47, &zlibText, nullptr, Stop::kMidway},
      {32, &small, nullptr, Stop::kWithoutEndZip},
      {-15, &raw, nullptr, Stop::kEndZip},
      {-15, &rawWithDict, &dict, Stop::kMidway},
      {-15, &rawWithDict, &dict, Stop::kEndZip},
      {31, &damaged, nullptr, Stop::kEndZip},
      {16, &gzip, nullptr, Stop::kEndZip},
  };
  struct Answers {
    Decoded decoded;
    int32_t totalIn, totalOut;
    bool operator==(const Answers&) const = default;
  };
  auto decompress = [&](Object o, const DecompressorRun& run) {
    if (run.bits == INT_MIN) {
      h.Call(o, "InitZip");
    } else {
      h.Call(o, "InitZip2", {run.bits});
    }
    EXPECT_EQ(Error(o), Z_OK);
    const int bits = run.bits == INT_MIN ? 15 : run.bits;
    const std::string& stream = *run.stream;
    Answers a;
    if (run.stop == Stop::kMidway) {
      h.Call(o, "SetInput", {h.Str(stream.substr(0, std::min<size_t>(stream.size() / 2, 65536)))});
      h.Call(o, "ProcessZip");
      a.decoded.data = h.Text(h.Call(o, "GetOutput"));
      a.decoded.error = Error(o);
    } else {
      a.decoded = ClassDecodeStarted(o, bits, stream, 4096, run.dict);
      EXPECT_EQ(a.decoded, ZlibDecode(bits, stream, 4096, run.dict));
      if (run.stop == Stop::kEndZip) h.Call(o, "EndZip");
    }
    a.totalIn = h.GetProperty(o, "TotalInput").AsInt();
    a.totalOut = h.GetProperty(o, "TotalOutput").AsInt();
    return a;
  };
  Object d = h.NewObject("ZLibDecompressQRT");
  for (const DecompressorRun& run : decompressorRuns) {
    SCOPED_TRACE(testing::Message() << "row " << &run - decompressorRuns << ": " << run.bits);
    const Answers got = decompress(d, run);
    Object fresh = h.NewObject("ZLibDecompressQRT");
    const Answers want = decompress(fresh, run);
    h.Destroy(fresh);
    EXPECT_EQ(got.decoded, want.decoded);
    EXPECT_EQ(got.totalIn, want.totalIn);
    EXPECT_EQ(got.totalOut, want.totalOut);
    h.DropUnused();
  }
  h.Destroy(d);
}

// --- CPython ---------------------------------------------------------------------

#if defined(_WIN32)
#define SKIP_WITHOUT_CPYTHON()                                                                  \
  GTEST_SKIP() << "a Windows program under Wine cannot run the Linux python3; zlib called "   \
                  "directly covers this"
#else
#define SKIP_WITHOUT_CPYTHON() (void)0
#endif

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// CPython's streams, made with compressobj in pieces with sync and full flushes
// and with dictionaries, in every form; written to files that the test reads.
const char kCPythonMakes[] = R"PY(
import sys, zlib, os
out, data, zdict = sys.argv[1], open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read()
for wbits in list(range(9, 16)) + list(range(-15, -8)) + list(range(25, 32)):
    for use_dict in ([False, True] if wbits < 16 else [False]):
        kw = {'zdict': zdict} if use_dict else {}
        c = zlib.compressobj(6, zlib.DEFLATED, wbits, 8, zlib.Z_DEFAULT_STRATEGY, **kw)
        parts = []
        for i, at in enumerate(range(0, len(data), 5000)):
            parts.append(c.compress(data[at:at + 5000]))
            if i % 3 == 1: parts.append(c.flush(zlib.Z_SYNC_FLUSH))
            if i % 7 == 5: parts.append(c.flush(zlib.Z_FULL_FLUSH))
        parts.append(c.flush())
        open(os.path.join(out, '%d-%d' % (wbits, use_dict)), 'wb').write(b''.join(parts))
)PY";

// Reads each file named "<n>_<wbits>-<dict>" with decompressobj(wbits, zdict) and
// prints what it decoded; fails on anything left unused or unfinished.
const char kCPythonReads[] = R"PY(
import sys, zlib, os
folder, zdict = sys.argv[1], open(sys.argv[2], 'rb').read()
for name in sorted(os.listdir(folder)):
    if '-' not in name or name.endswith('.out'): continue
    wbits, use_dict = map(int, name.split('_', 1)[1].rsplit('-', 1))
    d = zlib.decompressobj(wbits, **({'zdict': zdict} if use_dict else {}))
    stream = open(os.path.join(folder, name), 'rb').read()
    data = b''.join(d.decompress(stream[at:at + 777]) for at in range(0, len(stream), 777))
    data += d.flush()
    assert d.eof and not d.unused_data, name
    open(os.path.join(folder, name + '.out'), 'wb').write(data)
)PY";

int RunShell(const std::string& command) { return std::system(command.c_str()); }
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST_F(ZLibFormats, StreamsCPythonMakesDecodeInEveryPieceSize) {
  SKIP_WITHOUT_CPYTHON();
  ScratchFolder scratch;
  const std::string data = test_data::EnglishText(24000, 11) + test_data::RandomBytes(2000, 12);
  const std::string dict = test_data::EnglishText(20000, 13);
  WriteFile(scratch / "make.py", kCPythonMakes);
  WriteFile(scratch / "data", data);
  WriteFile(scratch / "dict", dict);
  fs::create_directories(scratch / "streams");
  ASSERT_EQ(RunShell(Python() + " " + Quoted(scratch / "make.py") + " " +
                     Quoted(scratch / "streams") + " " + Quoted(scratch / "data") + " " +
                     Quoted(scratch / "dict")),
            0);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(scratch / "streams")) {
    const std::string name = entry.path().filename().string();
    const int wbits = std::stoi(name.substr(0, name.rfind('-')));
    const bool useDict = name.back() == '1';
    const std::string stream = ReadFile(entry.path());
    ++files;
    // Each form by its own window bits, by the header where that reads it, and a
    // smaller window than the stream's, which zlib refuses the same way.
    std::vector<int> reads = {wbits};
    if (wbits > 0 && wbits < 16) reads.insert(reads.end(), {0, 32 + wbits, 47});
    if (wbits > 16) reads.insert(reads.end(), {16, 47});
    for (int read : reads) {
      for (size_t piece : kPieceSizes) {
        // Byte by byte once for a stream of each form with the largest window.
        if (piece == 1 && (read != wbits || (wbits != 15 && wbits != -15 && wbits != 31))) continue;
        SCOPED_TRACE(name + " read with " + std::to_string(read) + " in pieces of " +
                     std::to_string(piece));
        const Decoded got = ClassDecode(read, stream, piece, useDict ? &dict : nullptr);
        EXPECT_EQ(got.error, Z_STREAM_END);
        EXPECT_EQ(got.pending, 0u);
        EXPECT_TRUE(got.data == data);
        if (useDict && wbits > 0) {
          EXPECT_EQ(got.dictionaryId,
                    static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(dict.data()),
                                                  static_cast<uInt>(dict.size()))));
        }
      }
    }
  }
  EXPECT_EQ(files, 7 * 2 + 7 * 2 + 7);
}

TEST_F(ZLibFormats, CPythonReadsTheClasssStreams) {
  SKIP_WITHOUT_CPYTHON();
  ScratchFolder scratch;
  const std::string data = test_data::EnglishText(60000, 21) + test_data::SparseRuns(30000, 22);
  const std::string dict = test_data::EnglishText(5000, 23);
  WriteFile(scratch / "read.py", kCPythonReads);
  WriteFile(scratch / "dict", dict);
  fs::create_directories(scratch / "streams");
  struct Made {
    int bits;
    bool dict;
    int level, memLevel, strategy, flush;
    size_t piece;
  };
  const Made made[] = {{15, false, 6, 8, 0, 0, 65536}, {15, true, 9, 9, 0, Z_SYNC_FLUSH, 4096},
                       {9, false, 1, 1, 1, 0, 1000},    {12, true, 6, 8, 3, Z_FULL_FLUSH, 7000},
                       {-15, false, 6, 8, 0, 0, 65536}, {-15, true, 6, 8, 0, Z_SYNC_FLUSH, 3000},
                       {-9, false, 9, 4, 2, 0, 65536},  {-13, true, 0, 8, 0, 0, 10000},
                       {31, false, 6, 8, 0, 0, 65536},  {31, false, 9, 9, 4, Z_SYNC_FLUSH, 5000},
                       {25, false, 1, 2, 0, Z_FULL_FLUSH, 20000}};
  auto nameOf = [&](const Made& m) {
    return std::to_string(&m - made) + "_" + std::to_string(m.bits) + "-" + (m.dict ? "1" : "0");
  };
  for (const Made& m : made) {
    const std::string name = nameOf(m);
    WriteFile(scratch / "streams" / name, ClassCompress(m.level, m.bits, m.memLevel, m.strategy,
                                                        data, m.piece, m.dict ? &dict : nullptr,
                                                        m.flush));
  }
  ASSERT_EQ(RunShell(Python() + " " + Quoted(scratch / "read.py") + " " +
                     Quoted(scratch / "streams") + " " + Quoted(scratch / "dict")),
            0);
  for (const Made& m : made) {
    const std::string name = nameOf(m);
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadFile(scratch / "streams" / (name + ".out")) == data);
  }
}

}  // namespace
