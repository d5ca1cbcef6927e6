// The checksums, DecompressZLibQRT and DecompressGZipQRT run on libdeflate, which
// must give exactly zlib's answers: zlib called directly is the reference for
// every start value, length and alignment of the checksums, and for every stream
// handed to DecompressZLibQRT, including hand-built streams in the corners of the
// format where libdeflate on its own is more lenient than zlib, or stricter; the
// same corners come in gzip members to DecompressGZipQRT.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_data.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Value;

const Bytef* BytesOf(const std::string& s) { return reinterpret_cast<const Bytef*>(s.data()); }

// --- checksums ----------------------------------------------------------------

enum class Sum { CRC32, Adler32 };

uint32_t ZlibSum(Sum sum, uint32_t start, const char* bytes, size_t n) {
  auto* data = reinterpret_cast<const Bytef*>(bytes);
  return static_cast<uint32_t>(sum == Sum::CRC32 ? crc32(start, data, static_cast<uInt>(n))
                                                 : adler32(start, data, static_cast<uInt>(n)));
}

// Start values of every kind: the initial values, the sign bit, and for Adler-32
// the largest valid halves and halves of 65521 or more, which are no Adler-32
// state and which zlib reduces in its own way (even over no bytes).
const uint32_t kStartValues[] = {
    0,          1,          0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0xCBF43926,
    0xFFF0FFF0, 0x0000FFF0, 0xFFF00000, 0x0000FFF1, 0xFFF10001, 0x0001FFFF,
    0xFFFF0001, 0xFFF1FFF1, 0x1234FFF5, 0xFFFE1234,
};

// Lengths around libdeflate's vector strides, the length below which Adler-32 is
// left to zlib (96), and zlib's NMAX blocks (5552).
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 72; ++n) lengths.push_back(n);
  for (size_t n : {95, 96, 97, 127, 128, 129, 255, 256, 1000, 1024, 5551, 5552, 5553, 11104, 65536, 100003})
    lengths.push_back(n);
  return lengths;
}

class FastPathTest : public ::testing::Test {
 protected:
  Host h = Host::Load(PRESSPACK_PLUGIN);

  void TearDown() override { test_support::ExpectHostClean(h); }
};

// All-0xFF bytes drive Adler-32's sums to their largest; random bytes cover the
// CRC tables.
TEST_F(FastPathTest, ChecksumsEqualZlibForEveryStartLengthAndAlignment) {
  const size_t longest = 100003, maxShift = 15;
  for (const std::string& data :
       {test_data::RandomBytes(longest + maxShift, 7), std::string(longest + maxShift, '\xff')}) {
    Value block = h.NewMemoryBlock(const_cast<char*>(data.data()), data.size());
    standin::Object object = h.NewObject("GZipFileQRT");
    for (size_t n : Lengths()) {
      Value text = h.NewString(std::string_view(data.data(), n));
      // Every alignment for the short lengths, a few for the long ones.
      const size_t shifts = n <= 1024 ? maxShift : 3;
      for (uint32_t start : kStartValues) {
        const int32_t hostStart = static_cast<int32_t>(start);
        for (Sum sum : {Sum::CRC32, Sum::Adler32}) {
          SCOPED_TRACE((sum == Sum::CRC32 ? "CRC-32" : "Adler-32") + std::string(" of ") +
                       std::to_string(n) + " bytes from " + std::to_string(start));
          const bool crc = sum == Sum::CRC32;
          const int32_t expected = static_cast<int32_t>(ZlibSum(sum, start, data.data(), n));
          EXPECT_EQ(h.CallGlobal(crc ? "CRC32StringQRT" : "Adler32StringQRT", {hostStart, text})
                        .AsInt(),
                    expected);
          EXPECT_EQ(h.Call(object, crc ? "CRC32" : "Adler32", {hostStart, text}).AsInt(),
                    expected);
          for (size_t shift = 0; shift <= shifts; ++shift) {
            const int32_t atShift =
                static_cast<int32_t>(ZlibSum(sum, start, data.data() + shift, n));
            ASSERT_EQ(h.CallGlobal(crc ? "CRC32MemoryQRT" : "Adler32MemoryQRT",
                                   {hostStart, block, static_cast<int32_t>(shift),
                                    static_cast<int32_t>(n)})
                          .AsInt(),
                      atShift)
                << "at offset " << shift;
          }
        }
      }
      h.FreeString(text);
    }
    h.Destroy(object);
  }
}

TEST_F(FastPathTest, ChecksumsWithoutDataKeepZlibsAnswers) {
  for (uint32_t start : kStartValues) {
    const int32_t s = static_cast<int32_t>(start);
    // A nil string is no bytes: zlib keeps a running value over an empty buffer,
    // and reduces an Adler-32 start that is no valid state.
    EXPECT_EQ(h.CallGlobal("CRC32StringQRT", {s, Value::Nil()}).AsInt(), s);
    EXPECT_EQ(h.CallGlobal("Adler32StringQRT", {s, Value::Nil()}).AsInt(),
              static_cast<int32_t>(ZlibSum(Sum::Adler32, start, "", 0)));
    // A nil block has no data pointer: zlib's initial values.
    EXPECT_EQ(h.CallGlobal("CRC32MemoryQRT", {s, Value::Nil(), 0, 100}).AsInt(), 0);
    EXPECT_EQ(h.CallGlobal("Adler32MemoryQRT", {s, Value::Nil(), 0, 100}).AsInt(), 1);
  }
}

// --- DecompressZLibQRT ---------------------------------------------------------

constexpr int32_t kSlack = 1024;

// The zlib path's answer: uncompress with size + 1024 bytes of room; nil for a
// failure or empty data.
std::optional<std::string> ZlibAnswer(const std::string& stream, int32_t size) {
  uLongf length = static_cast<uLongf>(size + kSlack);
  std::string out(length + 1, '\0');
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, BytesOf(stream),
                 static_cast<uLong>(stream.size())) != Z_OK ||
      length == 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

class DecompressTest : public FastPathTest {
 protected:
  std::optional<std::string> Decompress(const std::string& stream, int32_t size) {
    Value buf = h.NewString(stream);
    Value result = h.CallGlobal("DecompressZLibQRT", {buf, size});
    std::optional<std::string> bytes;
    if (!result.IsNil()) {
      EXPECT_EQ(h.Encoding(result), standin::kEncodingUnknown);
      bytes = h.Text(result);
    }
    h.FreeString(result);
    h.FreeString(buf);
    return bytes;
  }

  void ExpectZlibsAnswer(const std::string& stream, int32_t size) {
    std::optional<std::string> want = ZlibAnswer(stream, size);
    std::optional<std::string> got = Decompress(stream, size);
    ASSERT_EQ(got.has_value(), want.has_value()) << "size " << size;
    if (want) EXPECT_TRUE(*got == *want) << "bytes differ, size " << size;
  }
};

std::string Deflate(const std::string& data, int level, int strategy, int windowBits) {
  return test_support::ZlibDeflate(data, level, windowBits, strategy);
}

// zlib's streams of every strategy (fixed codes and stored blocks among them) and
// window size, with room for less, exactly and more than the data, and with
// bytes after the stream, which zlib ignores.
TEST_F(DecompressTest, ZlibStreamsOfEveryKindGiveZlibsAnswerForEverySize) {
  struct Mode { int level, strategy, windowBits; };
  const Mode modes[] = {{0, Z_DEFAULT_STRATEGY, 15}, {1, Z_DEFAULT_STRATEGY, 15},
                        {6, Z_DEFAULT_STRATEGY, 15}, {9, Z_DEFAULT_STRATEGY, 9},
                        {6, Z_FILTERED, 12},          {6, Z_HUFFMAN_ONLY, 15},
                        {6, Z_RLE, 15},               {6, Z_FIXED, 15}};
  for (size_t n : {1, 100, 5000, 70000}) {
    for (const test_data::Sample& sample : test_data::SamplesOfEachKind(n, 3)) {
      for (const Mode& mode : modes) {
        SCOPED_TRACE(std::string(sample.name) + ", " + std::to_string(sample.bytes.size()) +
                     " bytes, level " + std::to_string(mode.level) + " strategy " +
                     std::to_string(mode.strategy) + " window " + std::to_string(mode.windowBits));
        const std::string stream =
            Deflate(sample.bytes, mode.level, mode.strategy, mode.windowBits);
        const int32_t length = static_cast<int32_t>(sample.bytes.size());
        for (int32_t size : {length, length - kSlack, length - kSlack - 1, 0, -kSlack}) {
          ExpectZlibsAnswer(stream, size);
        }
        ExpectZlibsAnswer(stream + "trailing bytes", length);
        ExpectZlibsAnswer(stream.substr(0, stream.size() - 1), length);
      }
    }
  }
}

// Hand-built deflate streams: bits are written least significant first, Huffman
// codes most significant bit first, as the format has them.
class Bits {
 public:
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
  }
  void PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  void Align() {
    while (used_ != 0) PutBit(0);
  }
  void PutBytes(const std::string& bytes) {
    Align();
    out_ += bytes;
  }
  std::string Finish() {
    Align();
    return out_;
  }

 private:
  void PutBit(uint32_t bit) {
    if (used_ == 0) out_ += '\0';
    out_.back() = static_cast<char>(out_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string out_;
  int used_ = 0;
};

// Canonical Huffman codes for the given code lengths.
std::vector<uint32_t> CodesFor(const std::vector<int>& lengths) {
  int counts[16] = {};
  for (int l : lengths) counts[l]++;
  counts[0] = 0;
  uint32_t next[16] = {};
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + counts[bits - 1]) << 1;
    next[bits] = static_cast<uint32_t>(code);
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// A dynamic block header for these literal/length and distance code lengths (their
// counts are HLIT + 257 and HDIST + 1). The code lengths go out one precode
// symbol each, except that `repeatTail` > 0 ends them with symbol 16 (repeat the
// previous length 3 times) in place of the last `repeatTail` lengths, whatever
// those say.
struct Dynamic {
  std::vector<int> lit, dist;
  std::vector<uint32_t> litCodes, distCodes;
};
Dynamic PutDynamicHeader(Bits& bits, bool final, std::vector<int> lit, std::vector<int> dist,
                         int repeatTail = 0) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  bits.Put(final ? 1 : 0, 1);
  bits.Put(2, 2);
  bits.Put(static_cast<uint32_t>(lit.size() - 257), 5);
  bits.Put(static_cast<uint32_t>(dist.size() - 1), 5);
  bits.Put(19 - 4, 4);
  // A complete precode: 13 symbols of 4 bits, 6 of 5 bits.
  std::vector<int> pre(19, 4);
  for (int s : {11, 12, 13, 14, 15, 18}) pre[s] = 5;
  const std::vector<uint32_t> preCodes = CodesFor(pre);
  for (int s : order) bits.Put(static_cast<uint32_t>(pre[s]), 3);
  std::vector<int> all = lit;
  all.insert(all.end(), dist.begin(), dist.end());
  const size_t direct = all.size() - static_cast<size_t>(repeatTail);
  for (size_t i = 0; i < direct; ++i) bits.PutCode(preCodes[all[i]], pre[all[i]]);
  if (repeatTail > 0) {
    bits.PutCode(preCodes[16], pre[16]);
    bits.Put(0, 2);  // 3 repeats
  }
  return {lit, dist, CodesFor(lit), CodesFor(dist)};
}

std::vector<int> Lengths(size_t count, std::initializer_list<std::pair<int, int>> set) {
  std::vector<int> lengths(count, 0);
  for (auto [symbol, length] : set) lengths[static_cast<size_t>(symbol)] = length;
  return lengths;
}

// Fixed codes: literals 0-143 in 8 bits from 0x30, 256-279 in 7 bits from 0,
// 280-287 in 8 bits from 0xC0; distances in 5 bits.
void PutFixed(Bits& bits, int symbol) {
  if (symbol < 144) bits.PutCode(0x30 + symbol, 8);
  else if (symbol < 256) bits.PutCode(0x190 + symbol - 144, 9);
  else if (symbol < 280) bits.PutCode(symbol - 256, 7);
  else bits.PutCode(0xC0 + symbol - 280, 8);
}

std::string ZlibWrap(const std::string& deflate, const std::string& data) {
  uint32_t adler = static_cast<uint32_t>(
      adler32(adler32(0, nullptr, 0), BytesOf(data), static_cast<uInt>(data.size())));
  std::string out = "\x78\x9c" + deflate;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(adler >> shift);
  return out;
}

// A stream and the data it stands for, as a lenient decoder reads it.
struct Crafted {
  const char* what;
  std::string stream;
  std::string data;
};

// Streams in each corner where libdeflate on its own decodes what zlib refuses,
// each with the Adler-32 of what libdeflate would decode (`sound` false), and a
// twin that differs only in that corner and that zlib takes (`sound` true).
std::vector<Crafted> Corners(bool sound) {
  std::vector<Crafted> out;
  const int A = 'A';
  {  // more than 286 literal/length codes, or more than 30 distance codes
    for (bool lit : {true, false}) {
      Bits bits;
      const size_t extra = sound ? 0 : 1;
      Dynamic d = PutDynamicHeader(bits, true, Lengths(lit ? 286 + extra : 257, {{A, 1}, {256, 1}}),
                                   Lengths(lit ? 2 : 30 + extra, {{0, 1}, {1, 1}}));
      bits.PutCode(d.litCodes[A], 1);
      bits.PutCode(d.litCodes[256], 1);
      out.push_back({lit ? "287 literal/length codes" : "31 distance codes",
                     ZlibWrap(bits.Finish(), "A"), "A"});
    }
  }
  {  // a repeat of code lengths that runs past their count: the distance codes
     // are 1 and then "repeat 3 times" where one length is left (zlib refuses,
     // libdeflate drops the two extra); the twin repeats 2 into the last three
     // of four distance codes
    Bits bits;
    Dynamic d = PutDynamicHeader(bits, true, Lengths(257, {{A, 1}, {256, 1}}),
                                 sound ? Lengths(4, {{0, 2}}) : Lengths(2, {{0, 1}}),
                                 sound ? 3 : 1);
    bits.PutCode(d.litCodes[A], 1);
    bits.PutCode(d.litCodes[256], 1);
    out.push_back({"code lengths repeated past their count", ZlibWrap(bits.Finish(), "A"), "A"});
  }
  {  // a lone literal/length code (end of block) read through its unused pattern
    Bits bits;
    bits.Put(0, 1);
    bits.Put(1, 2);
    PutFixed(bits, A);
    PutFixed(bits, 256);
    PutDynamicHeader(bits, true, Lengths(257, {{256, 1}}), Lengths(2, {{0, 1}, {1, 1}}));
    bits.Put(sound ? 0 : 1, 1);
    out.push_back({"lone literal/length code", ZlibWrap(bits.Finish(), "A"), "A"});
  }
  {  // a lone distance code read through its unused pattern
    Bits bits;
    Dynamic d = PutDynamicHeader(bits, true, Lengths(258, {{A, 1}, {256, 2}, {257, 2}}),
                                 Lengths(1, {{0, 1}}));
    bits.PutCode(d.litCodes[A], 1);
    bits.PutCode(d.litCodes[257], 2);  // length 3
    bits.Put(sound ? 0 : 1, 1);         // distance 1
    bits.PutCode(d.litCodes[256], 2);
    out.push_back({"lone distance code", ZlibWrap(bits.Finish(), "AAAA"), "AAAA"});
  }
  {  // a match with no distance code at all
    Bits bits;
    Dynamic d = PutDynamicHeader(bits, true, Lengths(258, {{A, 1}, {256, 2}, {257, 2}}),
                                 Lengths(1, {}));
    bits.PutCode(d.litCodes[A], 1);
    if (!sound) {
      bits.PutCode(d.litCodes[257], 2);
      bits.Put(0, 1);
    }
    bits.PutCode(d.litCodes[256], 2);
    const std::string data = sound ? "A" : "AAAA";
    out.push_back({"match without distance codes", ZlibWrap(bits.Finish(), data), data});
  }
  for (int symbol : {286, 287}) {  // fixed code lengths 286 and 287 (as 285, length 258)
    Bits bits;
    bits.Put(1, 1);
    bits.Put(1, 2);
    PutFixed(bits, A);
    PutFixed(bits, sound ? 285 : symbol);
    bits.PutCode(0, 5);
    PutFixed(bits, 256);
    const std::string data(259, 'A');
    out.push_back({symbol == 286 ? "fixed length code 286" : "fixed length code 287",
                   ZlibWrap(bits.Finish(), data), data});
  }
  for (int symbol : {30, 31}) {  // fixed distance codes 30 and 31 (as 29, 24577 back)
    const std::string before = test_data::RandomBytes(30000, 5);
    Bits bits;
    bits.Put(0, 1);
    bits.Put(0, 2);
    bits.Align();
    const std::string lengths = {static_cast<char>(30000 & 0xFF), static_cast<char>(30000 >> 8),
                                 static_cast<char>(~30000 & 0xFF),
                                 static_cast<char>((~30000 >> 8) & 0xFF)};
    bits.PutBytes(lengths + before);
    bits.Put(1, 1);
    bits.Put(1, 2);
    PutFixed(bits, 257);  // length 3
    bits.PutCode(static_cast<uint32_t>(sound ? 29 : symbol), 5);
    bits.Put(0, 13);
    PutFixed(bits, 256);
    const std::string data = before + before.substr(30000 - 24577, 3);
    out.push_back({symbol == 30 ? "fixed distance code 30" : "fixed distance code 31",
                   ZlibWrap(bits.Finish(), data), data});
  }
  return out;
}

TEST_F(DecompressTest, StreamsZlibRefusesGiveNilThoughLibdeflateAloneWouldDecodeThem) {
  for (const Crafted& c : Corners(false)) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(ZlibAnswer(c.stream, static_cast<int32_t>(c.data.size())).has_value())
        << "zlib takes this stream";
    EXPECT_FALSE(Decompress(c.stream, static_cast<int32_t>(c.data.size())).has_value());
  }
}

// The twins, which zlib decodes; some of them (a lone code, no distance codes)
// libdeflate as built here refuses, so zlib must answer them.
TEST_F(DecompressTest, SoundTwinsOfThoseStreamsDecodeAsZlibDecodesThem) {
  for (const Crafted& c : Corners(true)) {
    SCOPED_TRACE(c.what);
    const int32_t size = static_cast<int32_t>(c.data.size());
    std::optional<std::string> zlib = ZlibAnswer(c.stream, size);
    ASSERT_TRUE(zlib.has_value()) << "zlib refuses the sound twin";
    ASSERT_TRUE(*zlib == c.data);
    std::optional<std::string> got = Decompress(c.stream, size);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == c.data);
  }
}

// The same corners in gzip members, for DecompressGZipQRT: the deflate data of
// each stream between a plain gzip header and the CRC-32 and length of the data
// that a lenient decoder would make of it.
std::string GzipRewrap(const Crafted& c) {
  const std::string deflate = c.stream.substr(2, c.stream.size() - 6);
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, BytesOf(c.data), static_cast<uInt>(c.data.size())));
  const uint32_t size = static_cast<uint32_t>(c.data.size());
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  out += deflate;
  for (uint32_t v : {crc, size}) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(v >> shift);
  }
  return out;
}

// zlib's inflate with gzip framing over one member: its data, or nothing.
std::optional<std::string> ZlibGunzipMember(const std::string& member, size_t room) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return std::nullopt;
  std::string out(room + 1, '\0');
  z.next_in = const_cast<Bytef*>(BytesOf(member));
  z.avail_in = static_cast<uInt>(member.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int code = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  if (code != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

TEST_F(DecompressTest, GzipMembersZlibRefusesGiveNilAndTheirTwinsDecode) {
  for (bool sound : {false, true}) {
    for (const Crafted& c : Corners(sound)) {
      SCOPED_TRACE(std::string(c.what) + (sound ? ", the sound twin" : ""));
      const std::string member = GzipRewrap(c);
      std::optional<std::string> zlib = ZlibGunzipMember(member, c.data.size());
      ASSERT_EQ(zlib.has_value(), sound) << "zlib's answer is not the one this corner is for";
      Value got = h.CallGlobal("DecompressGZipQRT", {h.NewString(member)});
      EXPECT_EQ(!got.IsNil(), sound);
      if (sound) EXPECT_TRUE(h.Text(got) == c.data);
    }
  }
}

}  // namespace
