// Presspack's front through the stand-in host: what start-up registers, one-shot
// zlib compression and decompression of strings, CRC-32 / Adler-32 over strings
// and memory blocks, and the members Adler32, CRC32 and Version that every class
// shares. zlib called directly and published checksum values are the
// independent answers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standin_host.h"
#include "standin_records.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Object;
using standin::Value;
using test_support::RandomBytes;
using test_support::ZlibCompress;

const char* const kClassNames[] = {"ZLibCompressQRT", "GZipFileQRT", "ZLibDecompressQRT",
                                   "ZipArchiveQRT"};

const char* const kGlobalDeclarations[] = {
    "CompressZLibQRT(buf as string,level as integer) as string",
    "DecompressZLibQRT(buf as string,size as integer) as string",
    "CRC32StringQRT(crc as integer, buf as string) as integer",
    "Adler32StringQRT(adler as integer, buf as string) as integer",
    "CRC32MemoryQRT(crc as integer, buf as memoryblock, offset as integer, length as integer) as integer",
    "Adler32MemoryQRT(adler as integer, buf as memoryblock, offset as integer, length as integer) as integer",
    "CompressGZipQRT(buf as string, level as integer) as string",
    "DecompressGZipQRT(buf as string) as string",
};

// A checksum as the host holds it: the same 32 bits, signed.
int32_t AsHost(uint32_t value) { return static_cast<int32_t>(value); }

const Bytef* BytesOf(const std::string& s) { return reinterpret_cast<const Bytef*>(s.data()); }

uint32_t ZlibCRC32(uint32_t start, const std::string& s) {
  return static_cast<uint32_t>(crc32(start, BytesOf(s), static_cast<uInt>(s.size())));
}
uint32_t ZlibAdler32(uint32_t start, const std::string& s) {
  return static_cast<uint32_t>(adler32(start, BytesOf(s), static_cast<uInt>(s.size())));
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Text-like bytes that compress well but not to nothing.
std::string Words(size_t n, uint32_t seed) {
  static const char* const words[] = {"deflate ", "inflate ", "window ", "huffman ", "adler ",
                                      "stored ",  "block ",   "crc ",    "zlib\n",    "level "};
  std::string random = RandomBytes(n, seed);
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) out += words[static_cast<unsigned char>(random[i]) % 10];
  out.resize(n);
  return out;
}

// One fresh load of Presspack per test; every test ends with no string leaked and
// no misdeed of the plug-in recorded.
class PresspackTest : public ::testing::Test {
 protected:
  Host h = Host::Load(PRESSPACK_PLUGIN);

  void TearDown() override { test_support::ExpectHostClean(h); }

  Value Compress(const Value& buf, int32_t level) {
    return h.CallGlobal("CompressZLibQRT", {buf, level});
  }
  Value Compress(const std::string& bytes, int32_t level) {
    return Compress(h.NewString(bytes), level);
  }
  Value Decompress(const Value& buf, int32_t size) {
    return h.CallGlobal("DecompressZLibQRT", {buf, size});
  }
  Value Decompress(const std::string& bytes, int32_t size) {
    return Decompress(h.NewString(bytes), size);
  }

  // The decompressed bytes, which must be there and marked as unknown encoding.
  void ExpectData(const Value& result, const std::string& expected) {
    ASSERT_FALSE(result.IsNil());
    EXPECT_EQ(h.Encoding(result), standin::kEncodingUnknown);
    std::string got = h.Text(result);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "bytes differ";
  }
};

// --- start-up ---------------------------------------------------------------

TEST_F(PresspackTest, StartUpRegistersTheClassesThenTheGlobalMethodsInOrder) {
  std::vector<std::string> registrations;
  for (const std::string& entry : h.CallLog()) {
    if (entry.rfind("PluginRegister", 0) == 0) registrations.push_back(entry);
  }
  std::vector<std::string> expected;
  for (const char* name : kClassNames) expected.push_back(std::string("PluginRegisterClass(") + name + ")");
  for (const char* declaration : kGlobalDeclarations) {
    expected.push_back(std::string("PluginRegisterMethod(") + declaration + ")");
  }
  EXPECT_EQ(registrations, expected);

  ASSERT_EQ(h.Classes().size(), std::size(kClassNames));
  for (size_t i = 0; i < std::size(kClassNames); ++i) EXPECT_EQ(h.Classes()[i].name, kClassNames[i]);
}

// The host places each class's instance data at an offset of its own. Every
// class must find its data through its own record: one object of each, alive
// together, carries the same data through (the compressor packs it, the gzip
// file class stores and reads back the packed bytes, the decompressor restores
// them), and the host reads the counters and Lasterror where the records say.
TEST_F(PresspackTest, EachClassFindsItsInstanceDataAtItsOwnOffset) {
  std::set<int32_t> offsets;
  for (const char* name : kClassNames) {
    const standin::ClassInfo& c = h.GetClass(name);
    EXPECT_NE(c.instanceDataOffset, 0) << name;
    EXPECT_EQ(static_cast<const standin::records::Class*>(c.record)->instanceDataOffset,
              c.instanceDataOffset)
        << name;
    offsets.insert(c.instanceDataOffset);
  }
  EXPECT_EQ(offsets.size(), std::size(kClassNames));

  const std::string data = Words(40000, 71);
  const std::string packed = ZlibCompress(data, 6);
  test_support::ScratchFolder scratch;
  Object compressor = h.NewObject("ZLibCompressQRT");
  Object file = h.NewObject("GZipFileQRT");
  Object decompressor = h.NewObject("ZLibDecompressQRT");

  h.Call(compressor, "InitZip", {6});
  ASSERT_TRUE(h.Call(compressor, "SetInput", {h.Str(data)}).AsBool());
  h.Call(compressor, "ProcessZip");
  h.Call(compressor, "EndZip");
  EXPECT_EQ(h.GetProperty(compressor, "Error").AsInt(), Z_OK);
  const std::string streamed = h.Text(h.Call(compressor, "GetOutput"));
  EXPECT_TRUE(streamed == packed) << streamed.size() << " bytes against " << packed.size();

  const std::string path = (scratch / "packed.gz").string();
  ASSERT_TRUE(h.Call(file, "Open", {h.Folder(path), h.Str("wb")}).AsBool());
  EXPECT_NE(h.GetProperty(file, "Handle").AsInt(), 0);
  h.Call(file, "Write", {h.Str(streamed)});
  h.Call(file, "Close");
  EXPECT_EQ(h.GetProperty(file, "Lasterror").AsInt(), 0);
  ASSERT_TRUE(h.Call(file, "Open", {h.Folder(path), h.Str("rb")}).AsBool());
  const std::string stored =
      h.Text(h.Call(file, "Read", {static_cast<int32_t>(streamed.size()) + 1}));
  h.Call(file, "Close");
  EXPECT_EQ(h.GetProperty(file, "Handle").AsInt(), 0);
  EXPECT_TRUE(stored == streamed) << stored.size() << " bytes";

  h.Call(decompressor, "InitZip");
  ASSERT_TRUE(h.Call(decompressor, "SetInput", {h.Str(stored)}).AsBool());
  h.Call(decompressor, "ProcessZip");
  EXPECT_EQ(h.GetProperty(decompressor, "Error").AsInt(), Z_STREAM_END);
  EXPECT_TRUE(h.Text(h.Call(decompressor, "GetOutput")) == data);
  h.Call(decompressor, "EndZip");
  EXPECT_EQ(h.GetProperty(decompressor, "Error").AsInt(), Z_OK);

  const auto size = [](const std::string& s) { return static_cast<int32_t>(s.size()); };
  EXPECT_EQ(h.GetProperty(compressor, "TotalInput").AsInt(), size(data));
  EXPECT_EQ(h.GetProperty(compressor, "TotalOutput").AsInt(), size(packed));
  EXPECT_EQ(h.GetProperty(decompressor, "TotalInput").AsInt(), size(packed));
  EXPECT_EQ(h.GetProperty(decompressor, "TotalOutput").AsInt(), size(data));
  for (Object o : {compressor, file, decompressor}) h.Destroy(o);
}

TEST_F(PresspackTest, GlobalMethodRecordsAsTheHostReadsThem) {
  const auto& methods = h.GlobalMethods();
  ASSERT_EQ(methods.size(), std::size(kGlobalDeclarations));
  for (size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(kGlobalDeclarations[i]);
    EXPECT_EQ(methods[i].declaration, kGlobalDeclarations[i]);
    EXPECT_NE(methods[i].function, nullptr);
    EXPECT_EQ(methods[i].setter, nullptr);
    EXPECT_EQ(methods[i].flags, std::optional<int32_t>(4));
    EXPECT_TRUE(methods[i].parsed.has_value()) << methods[i].parseError;
  }
  // A function of its own for each.
  for (size_t i = 0; i < methods.size(); ++i) {
    for (size_t j = i + 1; j < methods.size(); ++j) EXPECT_NE(methods[i].function, methods[j].function);
  }
}

// --- CompressZLibQRT ----------------------------------------------------------

// Small and large inputs, text and binary.
struct Input {
  const char* name;
  std::string bytes;
};
const std::vector<Input>& RoundTripInputs() {
  static const std::vector<Input> inputs = {
      {"one byte", test_data::OneByte()},
      {"short text", "hello, hello, hello; goodbye"},
      {"256 KiB random", RandomBytes(256 * 1024, 17)},
      {"150 KB English-like text", test_data::EnglishText(150000)},
      {"240 KB binary records", test_data::BinaryRecords(240000)},
  };
  return inputs;
}

class CompressLevel : public PresspackTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(CompressLevel, MatchesZlibAndComesBackWhole) {
  int32_t level = GetParam();
  for (const Input& input : RoundTripInputs()) {
    SCOPED_TRACE(input.name);
    Value packed = Compress(input.bytes, level);
    ASSERT_FALSE(packed.IsNil());
    EXPECT_EQ(h.Encoding(packed), standin::kEncodingUnknown);
    EXPECT_TRUE(h.Text(packed) == ZlibCompress(input.bytes, level)) << "differs from compress2";
    ExpectData(Decompress(packed, static_cast<int32_t>(input.bytes.size())), input.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, CompressLevel, ::testing::Range(-1, 10));

TEST_F(PresspackTest, CompressMatchesZlibForEveryShortLength) {
  // Short random inputs expand the most; the result must still fit.
  for (int32_t level : {0, 1, 9}) {
    for (size_t n = 0; n <= 80; ++n) {
      SCOPED_TRACE("level " + std::to_string(level) + ", length " + std::to_string(n));
      std::string input = RandomBytes(n, static_cast<uint32_t>(n));
      Value packed = Compress(input, level);
      ASSERT_FALSE(packed.IsNil());
      EXPECT_EQ(Hex(h.Text(packed)), Hex(ZlibCompress(input, level)));
    }
  }
}

TEST_F(PresspackTest, CompressKnownAnswers) {
  struct Case {
    std::string input;
    int32_t level;
    std::string expected;
  };
  const Case cases[] = {
      {"", 6, std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)},
      {"", -1, std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)},
      {"foo", 6, std::string("\x78\x9c\x4b\xcb\xcf\x07\x00\x02\x82\x01\x45", 11)},
      {"foo", 0, std::string("\x78\x01\x01\x03\x00\xfc\xff\x66\x6f\x6f\x02\x82\x01\x45", 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.input + "\" at level " + std::to_string(c.level));
    Value packed = Compress(c.input, c.level);
    ASSERT_FALSE(packed.IsNil());
    EXPECT_EQ(Hex(h.Text(packed)), Hex(c.expected));
  }
}

TEST_F(PresspackTest, DefaultLevelIsLevelSix) {
  const std::string& text = RoundTripInputs()[3].bytes;
  Value byDefault = Compress(text, -1);
  Value six = Compress(text, 6);
  Value one = Compress(text, 1);
  ASSERT_FALSE(byDefault.IsNil());
  ASSERT_FALSE(six.IsNil());
  ASSERT_FALSE(one.IsNil());
  EXPECT_TRUE(h.Text(byDefault) == h.Text(six));
  EXPECT_FALSE(h.Text(byDefault) == h.Text(one));  // levels do make a difference here
}

TEST_F(PresspackTest, CompressGivesNilForLevelsZlibRefusesAndForNil) {
  for (int32_t level : {10, -2, 100, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(Compress(std::string("some data to compress"), level).IsNil());
    EXPECT_TRUE(Compress(std::string(), level).IsNil());
  }
  EXPECT_TRUE(Compress(Value::Nil(), 6).IsNil());
  EXPECT_TRUE(Compress(Value::Nil(), -1).IsNil());
}

TEST_F(PresspackTest, EmptyInputCompressesToACompleteStreamThatDecompressesToNil) {
  for (int32_t level : {-1, 0, 9}) {
    SCOPED_TRACE(level);
    Value packed = Compress(std::string(), level);
    ASSERT_FALSE(packed.IsNil());
    std::string bytes = h.Text(packed);
    // zlib itself reads it as a whole stream of no data.
    char out[4];
    uLongf outLength = sizeof out;
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out), &outLength, BytesOf(bytes), bytes.size()), Z_OK);
    EXPECT_EQ(outLength, 0u);
    EXPECT_TRUE(Decompress(packed, 0).IsNil());
    EXPECT_TRUE(Decompress(packed, 1000).IsNil());
  }
}

// compress2 called directly with the room CompressZLibQRT has (len + len/8 + 12
// bytes): its bytes, or nothing where it fails.
std::optional<std::string> Compress2(const std::string& data, int32_t level) {
  uLongf length = data.size() + data.size() / 8 + 12;
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, BytesOf(data), data.size(), level) != Z_OK) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Inputs of three kinds, by seed: text that compresses well, bytes that do not
// (stored blocks), and long runs with a stray byte now and then (the longest
// matches).
std::string Sample(size_t n, uint32_t seed) {
  switch (seed % 3) {
    case 0: return Words(n, seed);
    case 1: return RandomBytes(n, seed);
    default: {
      std::string runs(n, 'r');
      std::string stray = RandomBytes(n / 997 + 1, seed);
      for (size_t i = 0; i < n; i += 997) runs[i] = stray[i / 997];
      return runs;
    }
  }
}

// Every accepted level and the refused ones around them.
std::vector<int32_t> LevelsFromMinus2To10() {
  std::vector<int32_t> levels;
  for (int32_t level = -2; level <= 10; ++level) levels.push_back(level);
  return levels;
}

// What is left of one call in the compressor that CompressZLibQRT keeps (its
// level, its window, its hash chains, a stream cut short) must not show in the
// next call's bytes.
TEST_F(PresspackTest, CompressGivesCompress2sBytesWhateverCallCameBefore) {
  struct Call {
    int32_t level;
    size_t size;
    uint32_t kind;
  };
  const size_t sizes[] = {1, 2, 5, 64, 259, 1000, 1024, 4096, 32768, 32769, 65536, 65537, 200000, 1 << 20};
  std::vector<Call> calls;
  for (int32_t level : LevelsFromMinus2To10()) {
    for (size_t size : sizes) {
      // Every kind of the short inputs; one kind, in turn, of the long ones.
      if (size < 65536) {
        for (uint32_t kind = 0; kind < 3; ++kind) calls.push_back({level, size, kind});
      } else {
        calls.push_back({level, size, static_cast<uint32_t>(level + 2 + size) % 3});
      }
    }
  }
  std::shuffle(calls.begin(), calls.end(), std::mt19937(20261222));

  std::string before = "nothing";
  for (const Call& c : calls) {
    std::string input = Sample(c.size, static_cast<uint32_t>(c.size * 3 + c.kind));
    std::string call = "level " + std::to_string(c.level) + ", " + std::to_string(c.size) +
                       " bytes of kind " + std::to_string(c.kind);
    SCOPED_TRACE(call + ", after " + before);
    std::optional<std::string> expected = Compress2(input, c.level);
    Value packed = Compress(input, c.level);
    if (expected.has_value()) {
      ASSERT_FALSE(packed.IsNil());
      ASSERT_TRUE(h.Text(packed) == *expected) << "differs from compress2";
    } else {
      ASSERT_TRUE(packed.IsNil());
    }
    before = call;
  }
}

TEST_F(PresspackTest, CompressGivesCompress2sBytesForEveryLevelAfterEveryLevel) {
  // First a call that fills the window and the hash chains, then a short one.
  const std::string first = Words(40000, 1) + RandomBytes(3000, 2);
  const std::string second = Words(3000, 3);
  for (int32_t a : LevelsFromMinus2To10()) {
    for (int32_t b : LevelsFromMinus2To10()) {
      SCOPED_TRACE("level " + std::to_string(b) + " after level " + std::to_string(a));
      for (const auto& [input, level] : {std::pair{&first, a}, std::pair{&second, b}}) {
        std::optional<std::string> expected = Compress2(*input, level);
        Value packed = Compress(*input, level);
        ASSERT_EQ(packed.IsNil(), !expected.has_value());
        if (expected.has_value()) ASSERT_EQ(Hex(h.Text(packed)), Hex(*expected));
      }
    }
  }
}

TEST_F(PresspackTest, CompressFromSeveralThreadsGivesCompress2sBytes) {
  // One long call holds the kept compressor while this thread compresses short
  // strings beside it: those find it in use and take compress2, or, if one of
  // them came first, the long call does. Either way every result must be
  // compress2's.
  const std::string longInput = Words(2 << 20, 4);
  const std::optional<std::string> longExpected = Compress2(longInput, 9);
  struct Short {
    std::string input;
    int32_t level;
    std::optional<std::string> expected;
  };
  std::vector<Short> shorts;
  for (int32_t level : LevelsFromMinus2To10()) {
    for (size_t size : {size_t{64}, size_t{1024}, size_t{5000}}) {
      std::string input = Sample(size, static_cast<uint32_t>(size) + static_cast<uint32_t>(level + 2));
      shorts.push_back({input, level, Compress2(input, level)});
    }
  }
  std::vector<Value> shortArgs;
  for (const Short& s : shorts) shortArgs.push_back(h.Str(s.input));
  Value longArg = h.Str(longInput);

  std::atomic<bool> started{false}, finished{false};
  Value longResult;
  std::thread worker([&] {
    started = true;
    longResult = Compress(longArg, 9);
    finished = true;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<std::pair<size_t, Value>> results;
  int besideTheLongCall = 0;
  for (size_t i = 0; !finished; ++i) {
    size_t which = i % shorts.size();
    results.emplace_back(which, Compress(shortArgs[which], shorts[which].level));
    if (!finished) ++besideTheLongCall;
  }
  worker.join();

  EXPECT_GT(besideTheLongCall, 0) << "the long call ended before a short one ran beside it";
  ASSERT_TRUE(longExpected.has_value());
  ASSERT_FALSE(longResult.IsNil());
  EXPECT_TRUE(h.Text(longResult) == *longExpected) << "the long call differs from compress2";
  for (const auto& [which, packed] : results) {
    const Short& s = shorts[which];
    SCOPED_TRACE("level " + std::to_string(s.level) + ", " + std::to_string(s.input.size()) + " bytes");
    ASSERT_EQ(packed.IsNil(), !s.expected.has_value());
    if (s.expected.has_value()) ASSERT_TRUE(h.Text(packed) == *s.expected) << "differs from compress2";
  }
  // And the kept compressor serves the next call as before.
  EXPECT_TRUE(h.Text(Compress(shorts[0].input, 6)) == *Compress2(shorts[0].input, 6));
}

// --- DecompressZLibQRT --------------------------------------------------------

TEST_F(PresspackTest, DecompressAllowsExactlySizePlus1024Bytes) {
  struct Case {
    size_t dataLength;
    int32_t size;
    bool whole;
  };
  const Case cases[] = {
      {5000, 3976, true},     {5000, 3975, false},   // the slack's boundary
      {1024, 0, true},        {1025, 0, false},      {1, 0, true},
      {1023, -1, true},       {1024, -1, false},
      {1, -1023, true},       {2, -1023, false},     {1, -1024, false},
      {300000, 300000, true}, {300000, 298976, true}, {300000, 298975, false},
      {10, 1000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("data " + std::to_string(c.dataLength) + ", size " + std::to_string(c.size));
    std::string data = Words(c.dataLength, static_cast<uint32_t>(c.dataLength));
    Value result = Decompress(ZlibCompress(data, 6), c.size);
    if (c.whole) {
      ExpectData(result, data);
    } else {
      EXPECT_TRUE(result.IsNil());
    }
  }
}

TEST_F(PresspackTest, DecompressOfLargeInputsCompressedByZlib) {
  for (const test_data::Sample& sample :
       {test_data::Sample{"text", test_data::EnglishText(150000, 2)},
        test_data::Sample{"records", test_data::BinaryRecords(1000000, 2)},
        test_data::Sample{"sparse runs", test_data::SparseRuns(500000, 2)}}) {
    SCOPED_TRACE(sample.name);
    const std::string& data = sample.bytes;
    ExpectData(Decompress(ZlibCompress(data, 9), static_cast<int32_t>(data.size())), data);
  }
}

TEST_F(PresspackTest, DecompressGivesNilForSizesBelowMinus1024) {
  // Below -1024 the capacity would be negative. Data of 2000 bytes would overrun
  // a wrapped-around buffer.
  std::string data = Words(2000, 5);
  std::string packed = ZlibCompress(data, 6);
  for (int32_t size : {-1025, -2000, -1000000, INT32_MIN, INT32_MIN + 1}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(Decompress(packed, size).IsNil());
  }
}

// A generous size estimate, up to the largest Integer, costs no buffer of that
// size: the buffer need not be larger than what the stream can decode to, so
// the data comes back on every target, also where a 32-bit process cannot have
// 800 MB or 2 GiB in one piece.
TEST_F(PresspackTest, DecompressWithAGenerousSizeGivesTheDataOnEveryTarget) {
  Value hi = Compress(std::string("hi"), 6);
  std::string data = Words(2000, 6);
  std::string packed = ZlibCompress(data, 6);
  for (int32_t size : {800000000, 2000000000, INT32_MAX - 1034, INT32_MAX - 1033, INT32_MAX}) {
    SCOPED_TRACE(size);
    ExpectData(Decompress(hi, size), "hi");
    ExpectData(Decompress(packed, size), data);
  }
}

// The most data a zlib stream of `length` bytes can decode to: its 2-byte header
// and 4-byte Adler-32 leave 8 * (length - 6) bits of deflate data, of which a
// block's header takes at least 3 and its end code 1; every other bit yields at
// most 129 bytes (a match of 258 bytes costs at least 2 bits). The plug-in sizes
// its buffer by this bound when it is below size + 1024.
uint64_t MostDataFrom(size_t length) {
  return length < 7 ? 0 : 129 * (8 * static_cast<uint64_t>(length - 6) - 4);
}

// Deflate's bits, first bit lowest; Huffman codes go highest bit first.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Put((value >> i) & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1);
  }
  std::string Bytes() const { return bytes_; }

 private:
  void Put(uint32_t bit) {
    if (used_ % 8 == 0) bytes_.push_back('\0');
    bytes_.back() = static_cast<char>(bytes_.back() | (bit << (used_ % 8)));
    ++used_;
  }
  std::string bytes_;
  size_t used_ = 0;
};

// The densest zlib stream there is: one dynamic block whose codes give the
// match of 258 bytes at distance 1 one bit of length code and one of distance
// code, so that each 2 bits decode to 258 bytes. A literal zero comes first (a
// match needs a byte to copy), and the end code last. `matches` copies, so
// 1 + 258 * matches zero bytes.
std::string DensestZlibStream(size_t matches) {
  BitWriter w;
  w.Bits(1, 1);   // the last block
  w.Bits(2, 2);   // with codes of its own
  w.Bits(29, 5);  // 286 literal/length code lengths,
  w.Bits(0, 5);   // 1 distance code length,
  w.Bits(14, 4);  // 18 code length code lengths, in deflate's order:
  const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  int codeLengthBits[19] = {};
  codeLengthBits[18] = 1;  // code "0": a run of 11 to 138 zero lengths
  codeLengthBits[1] = 2;   // code "10": length 1
  codeLengthBits[2] = 2;   // code "11": length 2
  for (int symbol : order) w.Bits(static_cast<uint32_t>(codeLengthBits[symbol]), 3);
  auto zeroLengths = [&](uint32_t run) {
    w.Code(0, 1);
    w.Bits(run - 11, 7);
  };
  w.Code(3, 2);      // literal 0 gets 2 bits,
  zeroLengths(138);  // literals 1..255 none,
  zeroLengths(117);
  w.Code(3, 2);      // the end code 2 bits,
  zeroLengths(28);   // lengths 3..257 none,
  w.Code(2, 2);      // length 258 1 bit,
  w.Code(2, 2);      // and distance 1 1 bit.
  // So literal 0 is "10", the end "11", length 258 "0" and distance 1 "0".
  w.Code(2, 2);
  for (size_t i = 0; i < matches; ++i) w.Code(0, 2);
  w.Code(3, 2);
  uint64_t length = 1 + 258 * static_cast<uint64_t>(matches);
  std::string zeros(1 << 20, '\0');
  uLong adler = adler32(0, Z_NULL, 0);
  for (uint64_t left = length; left > 0;) {
    uInt piece = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
    adler = adler32(adler, BytesOf(zeros), piece);
    left -= piece;
  }
  std::string stream = "\x78\x01" + w.Bytes();
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return stream;
}

// zlib's own one-shot decompression with all the room the data needs.
std::optional<std::string> ZlibUncompress(const std::string& stream, size_t length) {
  std::string out(length + 1, '\0');
  uLongf got = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got, BytesOf(stream),
                 static_cast<uLong>(stream.size())) != Z_OK) {
    return std::nullopt;
  }
  out.resize(got);
  return out;
}

// Sizing the buffer by that bound changes no answer: the densest streams zlib
// makes, and the densest that can be built by hand, decode within it, and come
// back whole with a size of the largest Integer, with exactly size + 1024 bytes
// allowed, and nil with one byte less, as before.
TEST_F(PresspackTest, NoStreamDecodesToMoreThanTheBufferBound) {
  auto expectAnswers = [&](const std::string& stream, const std::string& data) {
    EXPECT_LE(data.size(), MostDataFrom(stream.size())) << stream.size() << " bytes of stream";
    const auto length = static_cast<int32_t>(data.size());
    ExpectData(Decompress(stream, INT32_MAX), data);
    ExpectData(Decompress(stream, length - 1024), data);
    EXPECT_TRUE(Decompress(stream, length - 1025).IsNil());
  };

  // zlib at its densest: runs of one byte, every level and the strategies that
  // code long runs best.
  for (size_t length : {size_t{1}, size_t{258}, size_t{259}, size_t{1} << 16, size_t{1} << 22}) {
    for (int level : {1, 6, 9}) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_RLE, Z_FIXED}) {
        SCOPED_TRACE("zlib: " + std::to_string(length) + " zeros, level " + std::to_string(level) +
                     ", strategy " + std::to_string(strategy));
        const std::string data(length, '\0');
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS, 9, strategy), Z_OK);
        std::string packed(deflateBound(&z, static_cast<uLong>(length)), '\0');
        z.next_in = const_cast<Bytef*>(BytesOf(data));
        z.avail_in = static_cast<uInt>(length);
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.resize(z.total_out);
        deflateEnd(&z);
        expectAnswers(packed, data);
      }
    }
  }

  // By hand, with the densest coding deflate has. What it falls short of the
  // bound is its header alone, the same whatever its length: the bound grows by
  // 1032 bytes a byte of stream exactly as the densest data does.
  std::optional<uint64_t> shortfall;
  for (size_t matches : {size_t{2}, size_t{6}, size_t{1002}, size_t{60002}}) {
    SCOPED_TRACE("by hand: " + std::to_string(matches) + " matches");
    const std::string stream = DensestZlibStream(matches);
    const std::string data(1 + 258 * matches, '\0');
    std::optional<std::string> decoded = ZlibUncompress(stream, data.size());
    ASSERT_TRUE(decoded.has_value()) << "zlib refuses the stream";
    ASSERT_TRUE(*decoded == data) << "zlib decodes " << decoded->size() << " bytes";
    expectAnswers(stream, data);
    const uint64_t under = MostDataFrom(stream.size()) - data.size();
    if (shortfall) EXPECT_EQ(under, *shortfall);
    shortfall = under;
  }
  EXPECT_LT(*shortfall, 16384u);
}

TEST_F(PresspackTest, DecompressGivesNilForDataThatIsNoSoundZlibStream) {
  std::string data = Words(20000, 9);
  std::string packed = ZlibCompress(data, 6);
  auto flipped = [&](size_t at) {
    std::string s = packed;
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
  };

  // The same data without the zlib wrapper, and wrapped as gzip.
  auto deflateWith = [&](int windowBits) {
    return test_support::ZlibDeflate(data, 6, windowBits);
  };

  // A stream that needs a preset dictionary.
  std::string withDictionary;
  {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    const char dictionary[] = "deflate inflate window huffman";
    EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary), sizeof dictionary - 1), Z_OK);
    withDictionary.assign(deflateBound(&z, data.size()), '\0');
    z.next_in = const_cast<Bytef*>(BytesOf(data));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(withDictionary.data());
    z.avail_out = static_cast<uInt>(withDictionary.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    withDictionary.resize(z.total_out);
    deflateEnd(&z);
  }

  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain text", "this is not a zlib stream at all, just some text"},
      {"empty", ""},
      {"header only", packed.substr(0, 2)},
      {"last byte removed", packed.substr(0, packed.size() - 1)},
      {"checksum removed", packed.substr(0, packed.size() - 4)},
      {"cut in half", packed.substr(0, packed.size() / 2)},
      {"wrong Adler-32", flipped(packed.size() - 1)},
      {"damaged header", flipped(1)},
      {"damaged data", flipped(packed.size() / 2)},
      {"raw deflate", deflateWith(-15)},
      {"gzip", deflateWith(15 + 16)},
      {"preset dictionary", withDictionary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Decompress(c.bytes, static_cast<int32_t>(data.size()) + 100000).IsNil());
  }
  EXPECT_TRUE(Decompress(Value::Nil(), 1000).IsNil());
  // The sound stream itself does come back.
  ExpectData(Decompress(packed, static_cast<int32_t>(data.size())), data);
}

TEST_F(PresspackTest, NoResultWhenTheHostCannotMakeTheString) {
  std::string packed = ZlibCompress("some data", 6);
  h.FailBuildString(true);
  EXPECT_TRUE(Compress(std::string("some data"), 6).IsNil());
  EXPECT_TRUE(Decompress(packed, 9).IsNil());
  Object obj = h.NewObject("GZipFileQRT");
  EXPECT_TRUE(h.GetProperty(obj, "Version").IsNil());
  h.FailBuildString(false);
  ExpectData(Decompress(packed, 9), "some data");
}

TEST_F(PresspackTest, EachResultIsOneNewStringAndChecksumsBuildNone) {
  h.ClearCallLog();
  Value packed = Compress(std::string("foo"), 6);
  EXPECT_EQ(h.CallLog(), (std::vector<std::string>{"REALBuildString(11)", "REALSetStringEncoding(0xFFFF)"}));
  h.ClearCallLog();
  Decompress(packed, 3);
  EXPECT_EQ(h.CallLog(), (std::vector<std::string>{"REALBuildString(3)", "REALSetStringEncoding(0xFFFF)"}));

  std::string bytes = "123456789";
  Value block = h.NewMemoryBlock(bytes.data(), bytes.size());
  h.ClearCallLog();
  h.CallGlobal("CRC32StringQRT", {0, h.Str(bytes)});
  h.CallGlobal("Adler32StringQRT", {1, h.Str(bytes)});
  h.CallGlobal("CRC32MemoryQRT", {0, block, 0, 9});
  h.CallGlobal("Adler32MemoryQRT", {1, block, 0, 9});
  EXPECT_EQ(h.CallLog(), (std::vector<std::string>{"memoryBlockGetPtr", "memoryBlockGetPtr"}));
}

// --- checksums ----------------------------------------------------------------

enum class Sum { CRC32, Adler32 };

struct Vector {
  Sum sum;
  uint32_t start;
  std::string bytes;
  uint32_t expected;
  const char* name;
};

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

const std::vector<Vector>& PublishedVectors() {
  static const std::vector<Vector> vectors = {
      {Sum::CRC32, 0, "123456789", 0xCBF43926, "crc 123456789"},
      {Sum::CRC32, 0, "a", 0xE8B7BE43, "crc a"},
      {Sum::CRC32, 0, "abc", 0x352441C2, "crc abc"},
      {Sum::CRC32, 0, "penguin", 0xE5C1A120, "crc penguin"},
      {Sum::CRC32, 1, "penguin", 0x43B6AA94, "crc penguin from 1"},
      {Sum::CRC32, 0, "The quick brown fox jumps over the lazy dog", 0x414FA339, "crc fox"},
      {Sum::CRC32, 0, AllBytes(), 0x29058C73, "crc 00..FF"},
      {Sum::CRC32, 0, std::string(1024, '\0'), 0xEFB5AF2E, "crc 1024 zeros"},
      {Sum::Adler32, 1, "Wikipedia", 0x11E60398, "adler Wikipedia"},
      {Sum::Adler32, 1, "abc", 0x024D0127, "adler abc"},
      {Sum::Adler32, 1, "123456789", 0x091E01DE, "adler 123456789"},
      {Sum::Adler32, 1, "penguin", 0x0BD602F7, "adler penguin"},
      {Sum::Adler32, 0, "penguin", 0x0BCF02F6, "adler penguin from 0"},
      {Sum::Adler32, 1, std::string(5552, '\xff'), 0xF18F9B8C, "adler 5552 x FF"},
      {Sum::Adler32, 1, std::string(5553, '\xff'), 0x8E299C8B, "adler 5553 x FF"},
      {Sum::Adler32, 1, std::string(65536, '\xff'), 0x77970EF2, "adler 65536 x FF"},
  };
  return vectors;
}

const char* StringMethod(Sum sum) { return sum == Sum::CRC32 ? "CRC32StringQRT" : "Adler32StringQRT"; }
const char* MemoryMethod(Sum sum) { return sum == Sum::CRC32 ? "CRC32MemoryQRT" : "Adler32MemoryQRT"; }
const char* CommonMethod(Sum sum) { return sum == Sum::CRC32 ? "CRC32" : "Adler32"; }
uint32_t ZlibSum(Sum sum, uint32_t start, const std::string& s) {
  return sum == Sum::CRC32 ? ZlibCRC32(start, s) : ZlibAdler32(start, s);
}

// Running values to start from, negative ones among them. Every 32-bit value is a
// CRC-32, but an Adler-32 has both halves below 65521 (zlib reduces others even
// over no bytes), so only such values are taken for it.
std::vector<int32_t> StartValues(Sum sum) {
  if (sum == Sum::CRC32) return {0, 1, 12345, -1, INT32_MIN, INT32_MAX, AsHost(0xCBF43926)};
  return {1, 0, AsHost(0x0BD602F7), AsHost(0xF18F9B8C), INT32_MIN, AsHost(0xFFF0FFF0)};
}

class ChecksumTest : public PresspackTest {
 protected:
  int32_t OfString(Sum sum, int32_t start, const Value& buf) {
    return h.CallGlobal(StringMethod(sum), {start, buf}).AsInt();
  }
  int32_t OfMemory(Sum sum, int32_t start, const Value& block, int32_t offset, int32_t length) {
    return h.CallGlobal(MemoryMethod(sum), {start, block, offset, length}).AsInt();
  }
};

TEST_F(ChecksumTest, StringVariantsGivePublishedValues) {
  for (const Vector& v : PublishedVectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(OfString(v.sum, AsHost(v.start), h.Str(v.bytes)), AsHost(v.expected));
  }
}

TEST_F(ChecksumTest, MemoryVariantsGivePublishedValues) {
  for (const Vector& v : PublishedVectors()) {
    SCOPED_TRACE(v.name);
    // The bytes filling a block of their own, and in the middle of a larger one.
    std::string exact = v.bytes;
    EXPECT_EQ(OfMemory(v.sum, AsHost(v.start), h.NewMemoryBlock(exact.data(), exact.size()), 0,
                       static_cast<int32_t>(exact.size())),
              AsHost(v.expected));
    std::string padded = "\x01\x02\x03\x04\x05\x06\x07" + v.bytes + "trailing";
    EXPECT_EQ(OfMemory(v.sum, AsHost(v.start), h.NewMemoryBlock(padded.data(), padded.size()), 7,
                       static_cast<int32_t>(v.bytes.size())),
              AsHost(v.expected));
  }
}

TEST_F(ChecksumTest, ChainedInPiecesEqualsTheWhole) {
  std::string text = test_data::EnglishText(150000);
  // Uneven pieces, one of them empty.
  const size_t cuts[] = {0, 1, 700, 700, 5553, 40000, 40017, 99999, text.size()};
  Value block = h.NewMemoryBlock(text.data(), text.size());
  for (Sum sum : {Sum::CRC32, Sum::Adler32}) {
    SCOPED_TRACE(CommonMethod(sum));
    int32_t start = sum == Sum::CRC32 ? 0 : 1;
    int32_t byString = start, byMemory = start, mixed = start;
    bool sawNegative = false;
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
      std::string piece = text.substr(cuts[i], cuts[i + 1] - cuts[i]);
      byString = OfString(sum, byString, h.Str(piece));
      byMemory = OfMemory(sum, byMemory, block, static_cast<int32_t>(cuts[i]), static_cast<int32_t>(piece.size()));
      mixed = i % 2 == 0 ? OfString(sum, mixed, h.Str(piece))
                         : OfMemory(sum, mixed, block, static_cast<int32_t>(cuts[i]),
                                    static_cast<int32_t>(piece.size()));
      EXPECT_EQ(byString, AsHost(ZlibSum(sum, static_cast<uint32_t>(start), text.substr(0, cuts[i + 1]))));
      sawNegative = sawNegative || byString < 0;
    }
    int32_t whole = AsHost(ZlibSum(sum, static_cast<uint32_t>(start), text));
    EXPECT_EQ(byString, whole);
    EXPECT_EQ(byMemory, whole);
    EXPECT_EQ(mixed, whole);
    EXPECT_EQ(OfString(sum, start, h.Str(text)), whole);
    EXPECT_TRUE(sawNegative) << "no running value of 2^31 or more was passed back";
  }
}

TEST_F(ChecksumTest, ValuesOfTwoToThe31AndMoreContinueWhenPassedBack) {
  // CRC-32 of "penguin" is 0xE5C1A120, Adler-32 of 5552 x FF is 0xF18F9B8C.
  for (const Vector& v : {PublishedVectors()[3], PublishedVectors()[13]}) {
    SCOPED_TRACE(v.name);
    int32_t first = OfString(v.sum, AsHost(v.start), h.Str(v.bytes));
    ASSERT_LT(first, 0);
    EXPECT_EQ(OfString(v.sum, first, h.Str("more")), AsHost(ZlibSum(v.sum, v.expected, "more")));
    std::string more = "more";
    EXPECT_EQ(OfMemory(v.sum, first, h.NewMemoryBlock(more.data(), more.size()), 0, 4),
              AsHost(ZlibSum(v.sum, v.expected, "more")));
  }
}

TEST_F(ChecksumTest, NilOrEmptyStringKeepsTheStartValue) {
  for (Sum sum : {Sum::CRC32, Sum::Adler32}) {
    for (int32_t start : StartValues(sum)) {
      SCOPED_TRACE(std::string(StringMethod(sum)) + " from " + std::to_string(start));
      EXPECT_EQ(OfString(sum, start, Value::Nil()), start);
      EXPECT_EQ(OfString(sum, start, h.Str("")), start);
    }
  }
}

// A start value that is no Adler-32 state (a half of 65521 or more) is reduced
// by zlib's arithmetic even over no bytes, for nil as for "": both cross as a
// string of no bytes. zlib's own answer over no bytes is the one to match.
TEST_F(ChecksumTest, AnAdlerStartThatIsNoAdlerStateIsReducedOverNoBytes) {
  struct Case {
    uint32_t start;
    uint32_t reduced;
  };
  const Case cases[] = {
      {0xFFFF9B38, 0x000E9B38},  // the high half alone
      {0xFFFFFFFF, 0x000E000E},  // -1: both halves
      {0x0000FFF1, 0x00000000},  // the low half 65521 exactly
      {0xFFF1FFF0, 0x0000FFF0},  // the high half 65521 exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(std::string(reinterpret_cast<const char*>(&c.start), 4)));
    ASSERT_EQ(ZlibAdler32(c.start, ""), c.reduced);
    EXPECT_EQ(OfString(Sum::Adler32, AsHost(c.start), h.Str("")), AsHost(c.reduced));
    EXPECT_EQ(OfString(Sum::Adler32, AsHost(c.start), Value::Nil()), AsHost(c.reduced));
  }
}

TEST_F(ChecksumTest, NilBlockOrBlockWithoutAddressGivesTheInitialValue) {
  const std::pair<int32_t, int32_t> kStretches[] = {{0, 0}, {0, 10}, {5, 3}, {-3, 4}, {0, -1}, {0, INT32_MAX}};
  Value nil = Value::Nil();
  Value noAddress = h.NewMemoryBlock(nullptr, 64);
  for (Sum sum : {Sum::CRC32, Sum::Adler32}) {
    int32_t initial = sum == Sum::CRC32 ? 0 : 1;
    for (int32_t start : StartValues(sum)) {
      for (auto [offset, length] : kStretches) {
        SCOPED_TRACE(std::string(MemoryMethod(sum)) + " from " + std::to_string(start) + ", offset " +
                     std::to_string(offset) + ", length " + std::to_string(length));
        EXPECT_EQ(OfMemory(sum, start, nil, offset, length), initial);
        EXPECT_EQ(OfMemory(sum, start, noAddress, offset, length), initial);
      }
    }
  }
}

TEST_F(ChecksumTest, MemoryStretchThatReadsNothingKeepsTheStartValue) {
  // A heap block, so that a read before or past it is caught where it can be.
  const std::pair<int32_t, int32_t> kStretches[] = {{0, 0},  {64, 0}, {10, 0},  {-1, 4},     {-64, 64},
                                                     {0, -1}, {8, -8}, {-5, -5}, {2, INT32_MIN}};
  std::vector<char> bytes(64, 'x');
  Value block = h.NewMemoryBlock(bytes.data(), bytes.size());
  for (Sum sum : {Sum::CRC32, Sum::Adler32}) {
    for (int32_t start : StartValues(sum)) {
      for (auto [offset, length] : kStretches) {
        SCOPED_TRACE(std::string(MemoryMethod(sum)) + " from " + std::to_string(start) + ", offset " +
                     std::to_string(offset) + ", length " + std::to_string(length));
        EXPECT_EQ(OfMemory(sum, start, block, offset, length), start);
      }
    }
  }
}

// --- the members every class shares -------------------------------------------

class CommonMembers : public ChecksumTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CommonMembers, RecordsAsTheHostReadsThem) {
  const standin::ClassInfo& cls = h.GetClass(GetParam());
  for (const char* declaration : {"Adler32(start as integer, data as string) as integer",
                                  "CRC32(start as integer, data as string) as integer"}) {
    SCOPED_TRACE(declaration);
    const standin::MethodInfo* found = nullptr;
    for (const standin::MethodInfo& m : cls.methods) {
      if (m.declaration == declaration) found = &m;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found->function, nullptr);
    EXPECT_EQ(found->setter, nullptr);
    EXPECT_EQ(found->flags, std::optional<int32_t>(4));
  }
  const standin::PropertyInfo* version = cls.FindProperty("Version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->name, "Version");
  EXPECT_EQ(version->type, "String");
  EXPECT_EQ(version->flags, 6);
  EXPECT_NE(version->getter, nullptr);
  EXPECT_FALSE(version->HasStandardGetter());
  EXPECT_EQ(version->setter, nullptr);
  EXPECT_EQ(version->param, 0);
  EXPECT_EQ(version->zero0, 0u);
  EXPECT_EQ(version->zero28, 0u);
  EXPECT_EQ(version->zero32, 0u);
  EXPECT_EQ(version->zero36, 0u);
}

TEST_P(CommonMembers, ChecksumsGivePublishedValuesAndChain) {
  Object obj = h.NewObject(GetParam());
  for (const Vector& v : PublishedVectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(h.Call(obj, CommonMethod(v.sum), {AsHost(v.start), h.Str(v.bytes)}).AsInt(), AsHost(v.expected));
  }
  std::string text = test_data::EnglishText(11000, 3);
  for (Sum sum : {Sum::CRC32, Sum::Adler32}) {
    SCOPED_TRACE(CommonMethod(sum));
    uint32_t start = sum == Sum::CRC32 ? 0 : 1;
    int32_t running = AsHost(start);
    for (size_t at = 0; at < text.size(); at += 3001) {
      running = h.Call(obj, CommonMethod(sum), {running, h.Str(text.substr(at, 3001))}).AsInt();
    }
    EXPECT_EQ(running, AsHost(ZlibSum(sum, start, text)));
    // Continues a value begun by the global method, and the other way round.
    int32_t half = OfString(sum, AsHost(start), h.Str(text.substr(0, 5000)));
    int32_t rest = h.Call(obj, CommonMethod(sum), {half, h.Str(text.substr(5000))}).AsInt();
    EXPECT_EQ(rest, AsHost(ZlibSum(sum, start, text)));
  }
}

TEST_P(CommonMembers, NilOrEmptyStringKeepsTheStartValue) {
  Object obj = h.NewObject(GetParam());
  for (Sum sum : {Sum::CRC32, Sum::Adler32}) {
    for (int32_t start : StartValues(sum)) {
      SCOPED_TRACE(std::string(CommonMethod(sum)) + " from " + std::to_string(start));
      EXPECT_EQ(h.Call(obj, CommonMethod(sum), {start, Value::Nil()}).AsInt(), start);
      EXPECT_EQ(h.Call(obj, CommonMethod(sum), {start, h.Str("")}).AsInt(), start);
    }
  }
}

TEST_P(CommonMembers, VersionIsZlibsVersionInASCII) {
  Object obj = h.NewObject(GetParam());
  Value version = h.GetProperty(obj, "Version");
  ASSERT_FALSE(version.IsNil());
  EXPECT_EQ(h.Text(version), zlibVersion());
  EXPECT_EQ(h.Text(version), ZLIB_VERSION);
  EXPECT_EQ(h.Encoding(version), standin::kEncodingASCII);
  // Read again: a new string each time, the same text.
  Value again = h.GetProperty(obj, "Version");
  EXPECT_EQ(h.Text(again), zlibVersion());
}

INSTANTIATE_TEST_SUITE_P(EachClass, CommonMembers, ::testing::ValuesIn(kClassNames));

TEST_F(PresspackTest, CommonMembersAreOneFunctionEachAcrossTheClasses) {
  auto methodFunction = [&](const char* className, const char* prefix) -> standin::PluginFunction {
    for (const standin::MethodInfo& m : h.GetClass(className).methods) {
      if (m.declaration.rfind(prefix, 0) == 0) return m.function;
    }
    return nullptr;
  };
  auto versionGetter = [&](const char* className) -> standin::PluginFunction {
    const standin::PropertyInfo* p = h.GetClass(className).FindProperty("Version");
    return p != nullptr ? p->getter : nullptr;
  };
  for (const char* className : kClassNames) {
    SCOPED_TRACE(className);
    EXPECT_NE(methodFunction(className, "Adler32("), nullptr);
    EXPECT_EQ(methodFunction(className, "Adler32("), methodFunction(kClassNames[0], "Adler32("));
    EXPECT_EQ(methodFunction(className, "CRC32("), methodFunction(kClassNames[0], "CRC32("));
    EXPECT_NE(versionGetter(className), nullptr);
    EXPECT_EQ(versionGetter(className), versionGetter(kClassNames[0]));
  }
  EXPECT_NE(methodFunction(kClassNames[0], "Adler32("), methodFunction(kClassNames[0], "CRC32("));
}

// --- the corpus of real files, when it is there ------------------------------

class PresspackCorpus : public ChecksumTest {};

TEST_F(PresspackCorpus, EveryFileCompressesAsZlibDoesAndChecksumsAsZlibDoes) {
  SKIP_WITHOUT_CORPUS();
  test_support::ForEachCorpusFile([&](const std::string& data) {
    Value packed = Compress(data, 9);
    ASSERT_FALSE(packed.IsNil());
    EXPECT_TRUE(h.Text(packed) == ZlibCompress(data, 9)) << "differs from compress2";
    ExpectData(Decompress(packed, static_cast<int32_t>(data.size())), data);
    for (Sum sum : {Sum::CRC32, Sum::Adler32}) {
      uint32_t start = sum == Sum::CRC32 ? 0 : 1;
      EXPECT_EQ(OfString(sum, AsHost(start), h.Str(data)), AsHost(ZlibSum(sum, start, data)));
    }
  });
}

}  // namespace
