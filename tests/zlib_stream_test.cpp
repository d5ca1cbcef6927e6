// ZLibCompressQRT and ZLibDecompressQRT through the stand-in host: their records,
// whole streams driven in the documented calling order and checked against zlib
// itself, the input and output bookkeeping, zlib's error codes and messages, and
// Close / destruction / a new InitZip on open streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Object;
using standin::Value;
using test_support::RandomBytes;
using test_support::ZlibCompress;

const char* const kCompressor = "ZLibCompressQRT";
const char* const kDecompressor = "ZLibDecompressQRT";
const char* const kBothClasses[] = {kCompressor, kDecompressor};
constexpr size_t kInputBufferSize = 65536;
constexpr int32_t kOutputBufferSize = 131072;

// --- zlib called directly, as the reference ---

std::string ZlibUncompress(const std::string& packed, size_t size) {
  uLongf length = static_cast<uLongf>(size);
  std::string out(size + 1, '\0');
  int result = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                          reinterpret_cast<const Bytef*>(packed.data()),
                          static_cast<uLong>(packed.size()));
  EXPECT_EQ(result, Z_OK);
  out.resize(length);
  return out;
}

int32_t Adler32Of(const std::string& data) {
  uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uInt>(data.size()));
  return static_cast<int32_t>(static_cast<uint32_t>(adler));
}

// What one inflate call over `bytes` answers, with ample output room.
struct InflateAnswer {
  int result;
  std::string message;  // empty when zlib has none
};
InflateAnswer ZlibInflateOnce(const std::string& bytes) {
  z_stream stream{};
  EXPECT_EQ(inflateInit(&stream), Z_OK);
  std::string out(kOutputBufferSize, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = kOutputBufferSize;
  InflateAnswer answer{inflate(&stream, Z_NO_FLUSH), stream.msg ? stream.msg : ""};
  inflateEnd(&stream);
  return answer;
}

// A few MiB of mixed data: English-like text, spreadsheet-like records,
// incompressible bytes, a long run of zeros and a short repeating pattern.
const std::string& MixedData() {
  static const std::string data = [] {
    std::string d = test_data::EnglishText(768000, 21);
    d += test_data::BinaryRecords(1000000, 22);
    d += RandomBytes(1 << 20, 11);
    d += std::string(300000, '\0');
    std::string pattern = RandomBytes(97, 12);
    for (int i = 0; i < 3000; ++i) d += pattern;
    return d;
  }();
  return data;
}

// 1 MiB of a short random pattern: many output buffers' worth that packs into
// one input buffer.
std::string RepeatedPattern(uint32_t seed) {
  const std::string pattern = RandomBytes(251, seed);
  std::string data;
  while (data.size() < (1u << 20)) data += pattern;
  return data;
}

// Where the stream record and the two buffer pointers sit in the instance data,
// found from the TotalInput record, which points at zlib's total_in.
struct StreamLayout {
  size_t stream;
  size_t state;
  size_t inputBuffer;
  size_t outputBuffer;
};
StreamLayout LayoutOf(const standin::ClassInfo& cls) {
  const standin::PropertyInfo* totalInput = cls.FindProperty("TotalInput");
  EXPECT_NE(totalInput, nullptr);
  size_t stream = static_cast<size_t>(totalInput->param) - offsetof(z_stream, total_in);
  return {stream, stream + offsetof(z_stream, state), stream + sizeof(z_stream),
          stream + sizeof(z_stream) + sizeof(void*)};
}

// --- the fixture: one load of Presspack and the calls every test makes ---

class ZLibStream : public ::testing::Test {
 protected:
  Host h = Host::Load(PRESSPACK_PLUGIN);

  void TearDown() override { test_support::ExpectHostClean(h); }

  int32_t Error(Object o) { return h.GetProperty(o, "Error").AsInt(); }
  int32_t Int(Object o, const char* method) { return h.Call(o, method).AsInt(); }
  int32_t InputAvail(Object o) { return Int(o, "InputAvail"); }
  int32_t OutputSize(Object o) { return Int(o, "OutputSize"); }
  bool SetInput(Object o, const std::string& bytes) {
    return h.Call(o, "SetInput", {h.Str(bytes)}).AsBool();
  }
  bool OutputIsNil(Object o) { return h.Call(o, "GetOutput").IsNil(); }
  Value ErrorMessage(Object o) { return h.GetProperty(o, "ErrorMessage"); }

  void* PointerAt(Object o, size_t offset) {
    std::span<uint8_t> data = h.InstanceData(o);
    EXPECT_LE(offset + sizeof(void*), data.size());
    void* p = nullptr;
    std::memcpy(&p, data.data() + offset, sizeof p);
    return p;
  }
  // zlib's state: there while a stream is open, and after EndZip kept for the
  // next InitZip until Close.
  bool HoldsZlibState(Object o) { return PointerAt(o, LayoutOf(h.ClassOf(o)).state) != nullptr; }

  // GetOutput, checked against OutputSize before and after; its bytes go to
  // `sink`. False when it gave nil.
  bool Fetch(Object o, std::string& sink) {
    int32_t size = OutputSize(o);
    Value out = h.Call(o, "GetOutput");
    if (out.IsNil()) {
      EXPECT_EQ(size, 0);
      return false;
    }
    EXPECT_EQ(h.Encoding(out), standin::kEncodingUnknown);
    std::string bytes = h.Text(out);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(size));
    EXPECT_EQ(OutputSize(o), 0);
    sink += bytes;
    return true;
  }

  // The compressor's calling order: InitZip; per piece SetInput, then
  // ProcessZip and GetOutput until InputAvail reads 0; then GetOutput, and
  // EndZip with GetOutput until Error reads 0.
  std::string CompressStream(Object o, const std::string& data, int level, size_t piece) {
    std::string out;
    h.Call(o, "InitZip", {level});
    EXPECT_EQ(Error(o), Z_OK);
    EXPECT_EQ(h.GetProperty(o, "CRC").AsInt(), 1);  // Adler-32 of nothing
    for (size_t pos = 0; pos < data.size(); pos += piece) {
      std::string part = data.substr(pos, piece);
      EXPECT_TRUE(SetInput(o, part));
      EXPECT_EQ(InputAvail(o), static_cast<int32_t>(part.size()));
      for (int round = 0; InputAvail(o) > 0; ++round) {
        if (round == 100) {
          ADD_FAILURE() << "input never consumed at " << pos;
          return out;
        }
        h.Call(o, "ProcessZip");
        EXPECT_EQ(Error(o), Z_OK);
        Fetch(o, out);
      }
    }
    Fetch(o, out);
    for (int round = 0;; ++round) {
      h.Call(o, "EndZip");
      int32_t error = Error(o);
      Fetch(o, out);
      if (error == Z_OK) break;
      EXPECT_EQ(error, Z_BUF_ERROR);
      if (error != Z_BUF_ERROR || round == 100) {
        ADD_FAILURE() << "EndZip never completed";
        break;
      }
    }
    return out;
  }

  // The decompressor's calling order: InitZip; per piece SetInput, then
  // ProcessZip and GetOutput until InputAvail reads 0; then ProcessZip and
  // GetOutput until Error reads 1; then EndZip.
  std::string DecompressStream(Object o, const std::string& packed, size_t piece) {
    std::string out;
    h.Call(o, "InitZip");
    EXPECT_EQ(Error(o), Z_OK);
    int32_t error = Z_OK;
    for (size_t pos = 0; pos < packed.size() && error == Z_OK; pos += piece) {
      EXPECT_TRUE(SetInput(o, packed.substr(pos, piece)));
      for (int round = 0; error == Z_OK && InputAvail(o) > 0; ++round) {
        if (round == 1000) {
          ADD_FAILURE() << "input never consumed at " << pos;
          return out;
        }
        h.Call(o, "ProcessZip");
        error = Error(o);
        Fetch(o, out);
      }
    }
    for (int round = 0; error == Z_OK; ++round) {
      if (round == 1000) {
        ADD_FAILURE() << "stream never ended";
        return out;
      }
      h.Call(o, "ProcessZip");
      error = Error(o);
      Fetch(o, out);
    }
    EXPECT_EQ(error, Z_STREAM_END);
    h.Call(o, "EndZip");
    EXPECT_EQ(Error(o), Z_OK);
    return out;
  }
};

// --- registration ---

struct PropertyRow {
  const char* name;
  const char* type;
  bool standard;  // both accessors the host's own
  int32_t param;  // for standard accessors
};

TEST_F(ZLibStream, ClassRecords) {
  const std::vector<standin::ClassInfo>& classes = h.Classes();
  ASSERT_GE(classes.size(), 3u);  // 1.0's three first; later releases' classes after them
  EXPECT_EQ(classes[0].name, kCompressor);
  EXPECT_EQ(classes[1].name, "GZipFileQRT");
  EXPECT_EQ(classes[2].name, kDecompressor);

  // The 32-bit layout is fixed; a 64-bit build keeps the fields in order at
  // its own offsets: Error, then zlib's z_stream at its alignment, then the two
  // buffer pointers.
  const int32_t stream = std::max<int32_t>(4, alignof(z_stream));
  const int32_t totalIn = stream + offsetof(z_stream, total_in);
  const int32_t totalOut = stream + offsetof(z_stream, total_out);
  const int32_t size = stream + sizeof(z_stream) + 2 * sizeof(void*);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(totalIn, 12);
    EXPECT_EQ(totalOut, 24);
    EXPECT_EQ(size, 68);
  }

  const char* const compressorMethods[] = {
      "Close", "ProcessZip", "EndZip", "InitZip(level as integer)",
      "SetInput(data as string) as boolean", "GetOutput as string", "InputAvail as integer",
      "OutputSize as integer", "Adler32(start as integer, data as string) as integer",
      "CRC32(start as integer, data as string) as integer", "FlushZip(mode as integer)",
      "InitZip2(level as integer, windowBits as integer, memLevel as integer, strategy as "
      "integer)",
      "SetDictionary(dict as string) as boolean"};
  std::vector<std::string> decompressorMethods(std::begin(compressorMethods),
                                               std::begin(compressorMethods) + 10);
  decompressorMethods[3] = "InitZip";
  decompressorMethods.push_back("InitZip2(windowBits as integer)");
  decompressorMethods.push_back("SetDictionary(dict as string) as boolean");
  const PropertyRow compressorProperties[] = {
      {"TotalInput", "Integer", true, totalIn}, {"TotalOutput", "Integer", true, totalOut},
      {"Error", "Integer", true, 0},            {"Version", "String", false, 0},
      {"ErrorMessage", "String", false, 0},     {"CRC", "Integer", false, 0}};
  const PropertyRow decompressorProperties[] = {
      {"TotalInput", "Integer", true, totalIn}, {"TotalOutput", "Integer", true, totalOut},
      {"Error", "Integer", true, 0},            {"ErrorMessage", "String", false, 0},
      {"Version", "String", false, 0},          {"DictionaryID", "Integer", false, 0}};

  struct Expected {
    const standin::ClassInfo& cls;
    std::vector<std::string> methods;
    std::vector<PropertyRow> properties;
  };
  const Expected expected[] = {
      {classes[0], {std::begin(compressorMethods), std::end(compressorMethods)},
       {std::begin(compressorProperties), std::end(compressorProperties)}},
      {classes[2], decompressorMethods,
       {std::begin(decompressorProperties), std::end(decompressorProperties)}}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.cls.name);
    EXPECT_EQ(e.cls.version, 9);
    EXPECT_EQ(e.cls.zero8, 0u);
    EXPECT_EQ(e.cls.instanceDataSize, size);
    EXPECT_EQ(e.cls.instanceDataOffsetInRecord, 0);
    EXPECT_NE(e.cls.constructor, nullptr);
    EXPECT_TRUE(e.cls.eventTableNil);
    EXPECT_FALSE(e.cls.constantTableNil);  // zlib's named values, in registered_api_test
    EXPECT_TRUE(e.cls.sharedMethodTableNil);
    EXPECT_EQ(e.cls.sharedMethodCount, 0);
    for (uintptr_t zero : e.cls.zero52) EXPECT_EQ(zero, 0u);
    EXPECT_EQ(e.cls.zero84, 0u);
    EXPECT_EQ(e.cls.zero88, 0u);
    EXPECT_EQ(e.cls.flags, 4);

    ASSERT_EQ(e.cls.methods.size(), e.methods.size());
    for (size_t i = 0; i < e.methods.size(); ++i) {
      const standin::MethodInfo& m = e.cls.methods[i];
      EXPECT_EQ(m.declaration, e.methods[i]);
      EXPECT_NE(m.function, nullptr) << m.declaration;
      EXPECT_EQ(m.setter, nullptr) << m.declaration;
      EXPECT_EQ(m.flags.value_or(-1), 4) << m.declaration;
      EXPECT_TRUE(m.parsed.has_value()) << m.parseError;
    }
    // Close is also the destructor; the common members are shared by the classes.
    EXPECT_EQ(e.cls.destructor, e.cls.methods[0].function);
    EXPECT_EQ(e.cls.methods[8].function, classes[0].methods[8].function);
    EXPECT_EQ(e.cls.methods[9].function, classes[0].methods[9].function);

    ASSERT_EQ(e.cls.properties.size(), e.properties.size());
    for (size_t i = 0; i < e.properties.size(); ++i) {
      const standin::PropertyInfo& p = e.cls.properties[i];
      const PropertyRow& row = e.properties[i];
      SCOPED_TRACE(row.name);
      EXPECT_EQ(p.zero0, 0u);
      EXPECT_EQ(p.name, row.name);
      EXPECT_EQ(p.type, row.type);
      EXPECT_EQ(p.flags, 6);
      EXPECT_EQ(p.HasStandardGetter(), row.standard);
      EXPECT_NE(p.getter, nullptr);
      if (row.standard) {
        EXPECT_TRUE(p.HasStandardSetter());
      } else {
        EXPECT_EQ(p.setter, nullptr);
      }
      EXPECT_EQ(p.param, row.param);
      EXPECT_EQ(p.zero28, 0u);
      EXPECT_EQ(p.zero32, 0u);
      EXPECT_EQ(p.zero36, 0u);
    }
  }
}

// The common members answer on stream objects as they do everywhere.
TEST_F(ZLibStream, CommonMembersOnBothClasses) {
  for (const char* name : kBothClasses) {
    SCOPED_TRACE(name);
    Object o = h.NewObject(name);
    Value version = h.GetProperty(o, "Version");
    EXPECT_EQ(h.Text(version), zlibVersion());
    EXPECT_EQ(h.Encoding(version), standin::kEncodingASCII);
    EXPECT_EQ(h.Call(o, "CRC32", {0, h.Str("123456789")}).AsInt(),
              static_cast<int32_t>(0xCBF43926u));
    EXPECT_EQ(h.Call(o, "Adler32", {1, h.Str("Wikipedia")}).AsInt(), 0x11E60398);
  }
}

// --- whole streams ---

struct RoundTripCase {
  const char* name;
  std::string (*data)();
  int level;
  size_t compressPiece;
  size_t decompressPiece;
};

std::string Text() { return test_data::EnglishText(150000); }
std::string TextStart() { return Text().substr(0, 3000); }
std::string OneByte() { return "x"; }
std::string Mixed() { return MixedData(); }

// Pieces of every size from 1 byte to the whole input buffer, so that the loops
// really loop; level 0 included, and the mixed data well past the output buffer.
const RoundTripCase kRoundTrips[] = {
    {"text, whole buffers, level 9",       Text,        9,  kInputBufferSize, kInputBufferSize},
    {"text, odd pieces, default level",    Text,        -1, 777,              313},
    {"text, level 0",                      Text,        0,  4093,             1000},
    {"mixed, whole buffers, level 6",      Mixed,       6,  kInputBufferSize, kInputBufferSize},
    {"mixed, odd pieces, level 1",         Mixed,       1,  4093,             40000},
    {"text start, one-byte pieces",        TextStart,   6,  1,                1},
    {"one byte",                           OneByte,     6,  1,                1},
};

TEST_F(ZLibStream, RoundTripsInTheCallingOrder) {
  // One object of each class serves every stream, one after another.
  Object compressor = h.NewObject(kCompressor);
  Object decompressor = h.NewObject(kDecompressor);
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    const std::string data = c.data();
    const std::string packed = CompressStream(compressor, data, c.level, c.compressPiece);
    EXPECT_EQ(Error(compressor), Z_OK);
    EXPECT_EQ(h.GetProperty(compressor, "TotalInput").AsInt(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(h.GetProperty(compressor, "TotalOutput").AsInt(),
              static_cast<int32_t>(packed.size()));
    EXPECT_EQ(h.GetProperty(compressor, "CRC").AsInt(), Adler32Of(data));
    if (c.level != 0) {
      // The same stream as zlib's one-shot compression: with Z_NO_FLUSH, how the
      // input arrives does not change deflate's output.
      EXPECT_TRUE(packed == ZlibCompress(data, c.level))
          << packed.size() << " bytes against " << ZlibCompress(data, c.level).size();
    } else {
      // zlib cuts stored blocks by the input at hand, so only the content is fixed
      // (CompressorLevelZeroBlocks).
      EXPECT_TRUE(ZlibUncompress(packed, data.size()) == data);
    }

    const std::string restored = DecompressStream(decompressor, packed, c.decompressPiece);
    EXPECT_EQ(restored.size(), data.size());
    EXPECT_TRUE(restored == data);
    EXPECT_EQ(h.GetProperty(decompressor, "TotalInput").AsInt(),
              static_cast<int32_t>(packed.size()));
    EXPECT_EQ(h.GetProperty(decompressor, "TotalOutput").AsInt(),
              static_cast<int32_t>(data.size()));

    Value oneShot = h.CallGlobal("DecompressZLibQRT",
                                 {h.Str(packed), static_cast<int32_t>(data.size())});
    EXPECT_TRUE(h.Text(oneShot) == data);
  }
}

TEST_F(ZLibStream, CompressorLevels) {
  const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
  Object o = h.NewObject(kCompressor);
  for (int level : {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(CompressStream(o, text, level, text.size()) == ZlibCompress(text, level));
  }
  // Level -1 is zlib's default, level 6.
  EXPECT_EQ(ZlibCompress(text, -1), ZlibCompress(text, 6));

  for (int level : {10, -2, 100}) {
    SCOPED_TRACE(level);
    h.Call(o, "InitZip", {level});
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    EXPECT_FALSE(HoldsZlibState(o));
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    h.Call(o, "EndZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
  }
}

// The sizes of the stored blocks in a level-0 zlib stream, read from their
// headers: after the 2-byte zlib header, each block is 1 byte of block type
// (stored blocks start on a byte), LEN and NLEN, then LEN bytes.
std::vector<size_t> StoredBlockSizes(const std::string& stream) {
  std::vector<size_t> sizes;
  size_t at = 2;
  while (at + 5 <= stream.size()) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(stream[i]); };
    const size_t length = byte(at + 1) | byte(at + 2) << 8;
    EXPECT_EQ(length ^ (byte(at + 3) | byte(at + 4) << 8), 0xFFFFu) << "NLEN at " << at;
    sizes.push_back(length);
    const bool last = byte(at) & 1;
    at += 5 + length;
    if (last) break;
  }
  EXPECT_EQ(at + 4, stream.size()) << "the Adler-32 follows the last block";
  return sizes;
}

// Level 0 through the class: zlib writes a stored block once the input it holds
// reaches its 32 KiB window, ending the block with the piece that got it there,
// and sends input of a whole block's size (65535 bytes) straight out, as the
// one-shot method does with all the input at once. So small pieces decide where
// the blocks end, and whole input buffers give the one-shot stream.
TEST_F(ZLibStream, CompressorLevelZeroBlocks) {
  Object o = h.NewObject(kCompressor);
  const std::string data = test_support::RandomBytes(300000, 21);
  for (size_t piece : {100, 1000, 4096}) {
    SCOPED_TRACE(piece);
    const std::string packed = CompressStream(o, data, 0, piece);
    const std::vector<size_t> blocks = StoredBlockSizes(packed);
    const size_t block = (32768 + piece - 1) / piece * piece;
    ASSERT_EQ(blocks.size(), (data.size() + block - 1) / block);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i], block) << "block " << i;
    EXPECT_TRUE(ZlibUncompress(packed, data.size()) == data);
    EXPECT_FALSE(packed == ZlibCompress(data, 0));
  }

  const std::string longer = test_support::RandomBytes(400000, 22);
  const std::string oneShot = h.Text(h.CallGlobal("CompressZLibQRT", {h.Str(longer), 0}));
  EXPECT_TRUE(oneShot == ZlibCompress(longer, 0));
  EXPECT_EQ(StoredBlockSizes(oneShot).front(), 65535u);
  EXPECT_TRUE(CompressStream(o, longer, 0, kInputBufferSize) == oneShot);
}

// A short text in one piece, the simplest use: a second EndZip finds no stream,
// and Close releases the state that the ended stream kept.
TEST_F(ZLibStream, CompressorShortTextAndSecondEndZip) {
  const std::string text = "penguin penguin penguin";
  Object o = h.NewObject(kCompressor);
  h.Call(o, "InitZip", {-1});
  ASSERT_TRUE(SetInput(o, text));
  h.Call(o, "ProcessZip");
  EXPECT_EQ(Error(o), Z_OK);
  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_OK);
  EXPECT_TRUE(HoldsZlibState(o));
  std::string packed;
  ASSERT_TRUE(Fetch(o, packed));
  EXPECT_EQ(packed, ZlibCompress(text, 6));
  EXPECT_EQ(h.Text(h.CallGlobal("DecompressZLibQRT", {h.Str(packed), 23})), text);
  EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), 23);
  EXPECT_EQ(h.GetProperty(o, "TotalOutput").AsInt(), static_cast<int32_t>(packed.size()));
  EXPECT_EQ(h.GetProperty(o, "CRC").AsInt(), Adler32Of(text));

  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_STREAM_ERROR);
  EXPECT_TRUE(OutputIsNil(o));
  h.Call(o, "ProcessZip");
  EXPECT_EQ(Error(o), Z_STREAM_ERROR);
  h.Call(o, "Close");
  EXPECT_FALSE(HoldsZlibState(o));
}

// Random data fills the output buffer without GetOutput. With no free byte,
// EndZip answers Z_BUF_ERROR and the stream stays open; GetOutput and EndZip
// again finish it, input left pending included.
TEST_F(ZLibStream, CompressorEndZipOnAFullBuffer) {
  const std::string data = RandomBytes(3 * kInputBufferSize, 21);
  Object o = h.NewObject(kCompressor);
  h.Call(o, "InitZip", {1});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(SetInput(o, data.substr(i * kInputBufferSize, kInputBufferSize)));
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), Z_OK);
  }
  ASSERT_EQ(OutputSize(o), kOutputBufferSize);
  ASSERT_GT(InputAvail(o), 0);

  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_BUF_ERROR);
  EXPECT_TRUE(HoldsZlibState(o));
  EXPECT_EQ(OutputSize(o), kOutputBufferSize);

  std::string packed;
  int endZips = 1;
  while (Error(o) != Z_OK && endZips < 10) {
    Fetch(o, packed);
    h.Call(o, "EndZip");
    ++endZips;
  }
  EXPECT_EQ(Error(o), Z_OK);
  Fetch(o, packed);
  EXPECT_EQ(InputAvail(o), 0);
  EXPECT_TRUE(packed == ZlibCompress(data, 1)) << packed.size() << " bytes";
  EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), static_cast<int32_t>(data.size()));
}

// The finishing step needs more room than is free: zlib fills the buffer and
// answers Z_OK. The stream must stay open, with Error Z_BUF_ERROR, so that
// nothing of it is lost.
TEST_F(ZLibStream, CompressorEndZipWhenTheFinishOverflows) {
  const std::string data = RandomBytes(2 * kInputBufferSize, 22);
  Object o = h.NewObject(kCompressor);
  h.Call(o, "InitZip", {6});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(SetInput(o, data.substr(i * kInputBufferSize, kInputBufferSize)));
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), Z_OK);
    ASSERT_EQ(InputAvail(o), 0);
  }
  const int32_t before = OutputSize(o);
  ASSERT_GT(before, 0);
  ASSERT_LT(before, kOutputBufferSize);

  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_BUF_ERROR);
  EXPECT_EQ(OutputSize(o), kOutputBufferSize);  // it wrote into the free part
  EXPECT_TRUE(HoldsZlibState(o));

  std::string packed;
  ASSERT_TRUE(Fetch(o, packed));
  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_OK);
  EXPECT_TRUE(Fetch(o, packed));
  EXPECT_TRUE(packed == ZlibCompress(data, 6)) << packed.size() << " bytes";
  EXPECT_EQ(h.GetProperty(o, "TotalOutput").AsInt(), static_cast<int32_t>(packed.size()));
  EXPECT_EQ(h.GetProperty(o, "CRC").AsInt(), Adler32Of(data));

  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_STREAM_ERROR);
}

// --- input and output bookkeeping ---

TEST_F(ZLibStream, SetInputLimits) {
  struct Case {
    const char* name;
    bool nil;
    size_t length;
    bool accepted;
  };
  const Case cases[] = {
      {"nil", true, 0, false},
      {"empty", false, 0, false},
      {"one byte", false, 1, true},
      {"the whole input buffer", false, kInputBufferSize, true},
      {"one byte more", false, kInputBufferSize + 1, false},
  };
  const std::string pending = "ten bytes!";
  for (const char* name : kBothClasses) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      Object o = h.NewObject(name);
      if (std::string(name) == kCompressor) {
        h.Call(o, "InitZip", {6});
      } else {
        h.Call(o, "InitZip");
      }
      ASSERT_TRUE(SetInput(o, pending));
      h.SetProperty(o, "Error", 77);  // SetInput never touches Error
      Value data = c.nil ? Value::Nil() : h.Str(RandomBytes(c.length, 5));
      EXPECT_EQ(h.Call(o, "SetInput", {data}).AsBool(), c.accepted);
      EXPECT_EQ(InputAvail(o), static_cast<int32_t>(c.accepted ? c.length : pending.size()));
      EXPECT_EQ(Error(o), 77);
      h.Destroy(o);
    }
  }
}

// New input replaces input not yet consumed, whether InitZip came before or after.
TEST_F(ZLibStream, PendingInputIsReplaced) {
  Object o = h.NewObject(kCompressor);
  ASSERT_TRUE(SetInput(o, "set before InitZip"));
  EXPECT_EQ(InputAvail(o), 18);
  h.Call(o, "InitZip", {6});
  EXPECT_EQ(InputAvail(o), 0);
  ASSERT_TRUE(SetInput(o, "dropped: never consumed"));
  ASSERT_TRUE(SetInput(o, "kept"));
  EXPECT_EQ(InputAvail(o), 4);
  h.Call(o, "ProcessZip");
  EXPECT_EQ(InputAvail(o), 0);
  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_OK);
  std::string packed;
  Fetch(o, packed);
  EXPECT_EQ(packed, ZlibCompress("kept", 6));
  EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), 4);
}

TEST_F(ZLibStream, OutputBookkeeping) {
  const std::string data = Text().substr(5000, 1000);
  const std::string packed = ZlibCompress(data, 9);
  Object o = h.NewObject(kDecompressor);
  h.Call(o, "InitZip");
  EXPECT_EQ(OutputSize(o), 0);
  EXPECT_TRUE(OutputIsNil(o));

  ASSERT_TRUE(SetInput(o, packed));
  h.Call(o, "ProcessZip");
  EXPECT_EQ(Error(o), Z_STREAM_END);
  EXPECT_EQ(InputAvail(o), 0);
  EXPECT_EQ(OutputSize(o), 1000);
  Value out = h.Call(o, "GetOutput");
  EXPECT_EQ(h.Text(out), data);
  EXPECT_EQ(h.Encoding(out), standin::kEncodingUnknown);
  EXPECT_EQ(OutputSize(o), 0);
  EXPECT_TRUE(OutputIsNil(o));
  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_OK);

  // A new stream on the same object starts at the front of the buffer, and
  // InitZip drops output that nobody fetched.
  h.Call(o, "InitZip");
  ASSERT_TRUE(SetInput(o, packed));
  h.Call(o, "ProcessZip");
  EXPECT_EQ(OutputSize(o), 1000);
  h.Call(o, "InitZip");
  EXPECT_EQ(OutputSize(o), 0);
  EXPECT_TRUE(OutputIsNil(o));
  EXPECT_EQ(h.GetProperty(o, "TotalOutput").AsInt(), 0);
}

// TotalInput and TotalOutput are zlib's counters on the host's own accessors:
// an assignment replaces the count, and zlib goes on adding to it.
TEST_F(ZLibStream, CountersCanBeAssigned) {
  Object o = h.NewObject(kCompressor);
  h.Call(o, "InitZip", {6});
  ASSERT_TRUE(SetInput(o, std::string(100, 'a')));
  h.Call(o, "ProcessZip");
  EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), 100);
  std::string earlier;
  Fetch(o, earlier);
  h.SetProperty(o, "TotalInput", 1000000);
  h.SetProperty(o, "TotalOutput", 5);
  ASSERT_TRUE(SetInput(o, std::string(50, 'b')));
  h.Call(o, "ProcessZip");
  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_OK);
  EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), 1000050);
  std::string later;
  ASSERT_TRUE(Fetch(o, later));
  EXPECT_EQ(h.GetProperty(o, "TotalOutput").AsInt(), 5 + static_cast<int32_t>(later.size()));
  EXPECT_EQ(earlier + later, ZlibCompress(std::string(100, 'a') + std::string(50, 'b'), 6));
}

// The host reads and writes 32 bits at each counter's offset, and zlib's counters
// are uLong: 32 bits wide on the Windows targets, 64 on 64-bit Linux. Started just
// below 2^32, a counter reads modulo 2^32 after the stream, on every target; where
// zlib's counter is wider, it has carried into the high half above the host's bits.
TEST_F(ZLibStream, CountersPast32BitsReadModulo2To32) {
  const std::string data = RandomBytes(100, 41);
  const std::string packed = ZlibCompress(data, 6);
  struct Case {
    const char* cls;
    const std::string& input;
    const std::string& output;
  };
  const Case cases[] = {{kCompressor, data, packed}, {kDecompressor, packed, data}};
  constexpr int32_t kInputStart = -16;   // 2^32 - 16 to the host's accessor
  constexpr int32_t kOutputStart = -2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const bool compressor = std::string(c.cls) == kCompressor;
    Object o = h.NewObject(c.cls);
    if (compressor) {
      h.Call(o, "InitZip", {6});
    } else {
      h.Call(o, "InitZip");
    }
    h.SetProperty(o, "TotalInput", kInputStart);
    h.SetProperty(o, "TotalOutput", kOutputStart);
    ASSERT_TRUE(SetInput(o, c.input));
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), compressor ? Z_OK : Z_STREAM_END);
    std::string out;
    if (compressor) h.Call(o, "EndZip");
    ASSERT_TRUE(Fetch(o, out));
    if (!compressor) h.Call(o, "EndZip");
    EXPECT_EQ(Error(o), Z_OK);
    EXPECT_TRUE(out == c.output);

    const struct {
      const char* name;
      int32_t start;
      size_t count;
    } counters[] = {{"TotalInput", kInputStart, c.input.size()},
                    {"TotalOutput", kOutputStart, c.output.size()}};
    for (const auto& counter : counters) {
      SCOPED_TRACE(counter.name);
      const uint64_t total = uint64_t{static_cast<uint32_t>(counter.start)} + counter.count;
      ASSERT_GT(total, uint64_t{UINT32_MAX});
      EXPECT_EQ(h.GetProperty(o, counter.name).AsInt(), static_cast<int32_t>(total));
      uLong zlibCounter = 0;
      const int32_t param = h.ClassOf(o).FindProperty(counter.name)->param;
      std::memcpy(&zlibCounter, h.InstanceData(o).data() + param, sizeof zlibCounter);
      EXPECT_EQ(uint64_t{zlibCounter}, sizeof(uLong) == 8 ? total : uint32_t(total));
    }
  }
}

// --- the decompressor ---

// 1 MiB that packs into a few KiB: ProcessZip stops each time the output buffer
// is full, with Error 0, and carries on after GetOutput.
TEST_F(ZLibStream, DecompressorOutputLargerThanTheBuffer) {
  const std::string data = RepeatedPattern(31);
  const std::string packed = ZlibCompress(data, 6);
  ASSERT_LE(packed.size(), kInputBufferSize);

  Object o = h.NewObject(kDecompressor);
  h.Call(o, "InitZip");
  ASSERT_TRUE(SetInput(o, packed));
  std::string out;
  int fullBuffers = 0;
  for (int round = 0; round < 100; ++round) {
    h.Call(o, "ProcessZip");
    int32_t error = Error(o);
    if (error == Z_STREAM_END) break;
    ASSERT_EQ(error, Z_OK);
    ASSERT_EQ(OutputSize(o), kOutputBufferSize);
    ++fullBuffers;
    Fetch(o, out);
  }
  EXPECT_EQ(Error(o), Z_STREAM_END);
  Fetch(o, out);
  EXPECT_GE(fullBuffers, 7);
  EXPECT_TRUE(out == data) << out.size() << " bytes";
  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_OK);
}

// EndZip ends the stream where it stands: input still pending is not inflated,
// so InputAvail keeps its count and TotalOutput does not move; the output
// fetched so far is all there is.
TEST_F(ZLibStream, DecompressorEndZipLeavesPendingInputUninflated) {
  const std::string data = RepeatedPattern(33);
  const std::string packed = ZlibCompress(data, 6);
  ASSERT_LE(packed.size(), kInputBufferSize);

  // Input never processed, and input left over when ProcessZip filled the
  // output buffer, which GetOutput then emptied so that room is not what stops
  // EndZip.
  for (bool processedOnce : {false, true}) {
    SCOPED_TRACE(processedOnce ? "mid-stream" : "before ProcessZip");
    Object o = h.NewObject(kDecompressor);
    h.Call(o, "InitZip");
    ASSERT_TRUE(SetInput(o, packed));
    std::string out;
    if (processedOnce) {
      h.Call(o, "ProcessZip");
      ASSERT_EQ(Error(o), Z_OK);
      ASSERT_EQ(OutputSize(o), kOutputBufferSize);
      ASSERT_TRUE(Fetch(o, out));
    }
    const int32_t pending = InputAvail(o);
    const int32_t totalIn = h.GetProperty(o, "TotalInput").AsInt();
    ASSERT_GT(pending, 0);
    EXPECT_EQ(totalIn, static_cast<int32_t>(packed.size()) - pending);

    h.Call(o, "EndZip");
    EXPECT_EQ(Error(o), Z_OK);
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);  // ended, its state kept for the next InitZip
    EXPECT_TRUE(HoldsZlibState(o));
    EXPECT_EQ(InputAvail(o), pending);
    EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), totalIn);
    EXPECT_EQ(h.GetProperty(o, "TotalOutput").AsInt(), static_cast<int32_t>(out.size()));
    EXPECT_EQ(OutputSize(o), 0);
    EXPECT_TRUE(OutputIsNil(o));
    EXPECT_TRUE(out == data.substr(0, out.size()));
  }
}

// When the host cannot make the string, GetOutput gives nil and keeps the
// output: OutputSize still shows it and a later GetOutput fetches it. Meanwhile
// a stream with a full buffer stalls with Z_BUF_ERROR instead of losing bytes.
TEST_F(ZLibStream, GetOutputKeepsTheOutputWhenTheHostMakesNoString) {
  const std::string data = RepeatedPattern(34);
  const std::string packed = ZlibCompress(data, 6);
  ASSERT_LE(packed.size(), kInputBufferSize);

  Object d = h.NewObject(kDecompressor);
  h.Call(d, "InitZip");
  ASSERT_TRUE(SetInput(d, packed));
  h.Call(d, "ProcessZip");
  ASSERT_EQ(Error(d), Z_OK);
  ASSERT_EQ(OutputSize(d), kOutputBufferSize);
  h.FailBuildString(true);
  EXPECT_TRUE(OutputIsNil(d));
  EXPECT_EQ(OutputSize(d), kOutputBufferSize);
  h.Call(d, "ProcessZip");
  EXPECT_EQ(Error(d), Z_BUF_ERROR);
  EXPECT_EQ(OutputSize(d), kOutputBufferSize);
  EXPECT_EQ(h.GetProperty(d, "TotalOutput").AsInt(), kOutputBufferSize);
  h.FailBuildString(false);
  std::string out;
  for (int round = 0; round < 100 && Error(d) != Z_STREAM_END; ++round) {
    Fetch(d, out);
    h.Call(d, "ProcessZip");
  }
  EXPECT_EQ(Error(d), Z_STREAM_END);
  Fetch(d, out);
  EXPECT_TRUE(out == data) << out.size() << " bytes";

  // A finished stream's output waits just the same.
  const std::string text = TextStart();
  Object c = h.NewObject(kCompressor);
  h.Call(c, "InitZip", {6});
  ASSERT_TRUE(SetInput(c, text));
  h.Call(c, "ProcessZip");
  h.Call(c, "EndZip");
  ASSERT_EQ(Error(c), Z_OK);
  const int32_t size = OutputSize(c);
  ASSERT_GT(size, 0);
  h.FailBuildString(true);
  EXPECT_TRUE(OutputIsNil(c));
  EXPECT_EQ(OutputSize(c), size);
  h.FailBuildString(false);
  std::string stream;
  ASSERT_TRUE(Fetch(c, stream));
  EXPECT_EQ(stream, ZlibCompress(text, 6));
}

// A stream made with a preset dictionary stops with Z_NEED_DICT, which the
// class passes on as 2; there is no way to give it the dictionary.
TEST_F(ZLibStream, DecompressorNeedsDictionary) {
  const std::string dictionary = "the quick brown fox jumps over the lazy dog";
  const std::string text = "the lazy dog jumps over the quick brown fox";
  z_stream stream{};
  ASSERT_EQ(deflateInit(&stream, 6), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())),
            Z_OK);
  std::string packed(256, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  ASSERT_EQ(ZlibInflateOnce(packed).result, Z_NEED_DICT);

  Object o = h.NewObject(kDecompressor);
  h.Call(o, "InitZip");
  ASSERT_TRUE(SetInput(o, packed));
  h.Call(o, "ProcessZip");
  EXPECT_EQ(Error(o), Z_NEED_DICT);
  EXPECT_TRUE(OutputIsNil(o));
  h.Call(o, "EndZip");
  EXPECT_EQ(Error(o), Z_OK);
}

// Damaged input: Error and ErrorMessage are zlib's own answers for the same bytes.
TEST_F(ZLibStream, DecompressorDamagedInput) {
  const std::string good = ZlibCompress(Text().substr(0, 20000), 6);
  std::string badBlock = good;
  badBlock[2] = static_cast<char>(0x07);  // first block: block type 3, which is invalid
  std::string badCheck = good;
  badCheck.back() = static_cast<char>(badCheck.back() ^ 0x01);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no zlib header", "this is not a zlib stream at all"},
      {"invalid block", badBlock},
      {"wrong Adler-32", badCheck},
  };
  Object o = h.NewObject(kDecompressor);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InflateAnswer zlib = ZlibInflateOnce(c.bytes);
    ASSERT_EQ(zlib.result, Z_DATA_ERROR);
    ASSERT_FALSE(zlib.message.empty());

    h.Call(o, "InitZip");
    EXPECT_TRUE(ErrorMessage(o).IsNil());  // zlib's initialisation clears it
    ASSERT_TRUE(SetInput(o, c.bytes));
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), Z_DATA_ERROR);
    Value message = ErrorMessage(o);
    EXPECT_EQ(h.Text(message), zlib.message);
    EXPECT_EQ(h.Encoding(message), standin::kEncodingMacRoman);
    std::string ignored;
    Fetch(o, ignored);
    h.Call(o, "EndZip");
    EXPECT_EQ(Error(o), Z_OK);
  }
  EXPECT_EQ(ZlibInflateOnce(cases[0].bytes).message, "incorrect header check");
}

// Damage in the middle of a stream is not always found where it lies: zlib may
// decode the damaged bytes into wrong data, even more data than the original,
// before Error reads -3. The output before the error is zlib's for the same
// bytes, and not the original's start: it must be thrown away.
TEST_F(ZLibStream, DecompressorOutputBeforeTheErrorCanBeWrong) {
  const std::string original = test_data::EnglishText(1500000, 5);
  std::string damaged = ZlibCompress(original, 6);
  for (size_t i = 0; i < 16; ++i) damaged[damaged.size() / 2 + i] ^= static_cast<char>(0xFF);

  std::string byZlib;  // zlib's inflate, all at once, up to its error
  z_stream z{};
  ASSERT_EQ(inflateInit(&z), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(damaged.data());
  z.avail_in = static_cast<uInt>(damaged.size());
  int code;
  do {
    char chunk[65536];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    code = inflate(&z, Z_NO_FLUSH);
    byZlib.append(chunk, sizeof chunk - z.avail_out);
  } while (code == Z_OK);
  inflateEnd(&z);
  ASSERT_EQ(code, Z_DATA_ERROR);

  Object o = h.NewObject(kDecompressor);
  h.Call(o, "InitZip");
  std::string out;
  int32_t error = Z_OK;
  for (size_t at = 0; at < damaged.size() && error == Z_OK; at += 65536) {
    ASSERT_TRUE(SetInput(o, damaged.substr(at, 65536)));
    do {
      h.Call(o, "ProcessZip");
      error = Error(o);
      Fetch(o, out);
    } while (error == Z_OK && (InputAvail(o) > 0 || OutputSize(o) > 0));
  }
  EXPECT_EQ(error, Z_DATA_ERROR);
  EXPECT_TRUE(out == byZlib) << out.size() << " bytes, zlib " << byZlib.size();
  size_t right = 0;
  while (right < out.size() && right < original.size() && out[right] == original[right]) ++right;
  EXPECT_LT(right, out.size()) << "all " << out.size() << " bytes before the error are right";
  EXPECT_GT(out.size(), original.size() / 2);
  h.Call(o, "EndZip");
  h.Destroy(o);
}

TEST_F(ZLibStream, ErrorMessageNilWhileZlibHasNone) {
  for (const char* name : kBothClasses) {
    SCOPED_TRACE(name);
    Object o = h.NewObject(name);
    EXPECT_TRUE(ErrorMessage(o).IsNil());
    bool compressor = std::string(name) == kCompressor;
    if (compressor) {
      h.Call(o, "InitZip", {6});
      ASSERT_TRUE(SetInput(o, "some text"));
    } else {
      h.Call(o, "InitZip");
      ASSERT_TRUE(SetInput(o, ZlibCompress("some text", 6)));
    }
    h.Call(o, "ProcessZip");
    EXPECT_GE(Error(o), 0);
    EXPECT_TRUE(ErrorMessage(o).IsNil());
    h.Call(o, "EndZip");
    EXPECT_EQ(Error(o), Z_OK);
    EXPECT_TRUE(ErrorMessage(o).IsNil());
  }
}

// --- before InitZip, Close, destruction ---

TEST_F(ZLibStream, CallsBeforeTheFirstInitZip) {
  for (const char* name : kBothClasses) {
    SCOPED_TRACE(name);
    Object o = h.NewObject(name);
    EXPECT_EQ(OutputSize(o), 0);
    EXPECT_TRUE(OutputIsNil(o));
    EXPECT_EQ(InputAvail(o), 0);
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    h.SetProperty(o, "Error", 0);
    h.Call(o, "EndZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    ASSERT_TRUE(SetInput(o, "early"));
    EXPECT_EQ(InputAvail(o), 5);
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    EXPECT_EQ(InputAvail(o), 5);
    EXPECT_EQ(OutputSize(o), 0);
    EXPECT_TRUE(OutputIsNil(o));
    EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), 0);
    EXPECT_TRUE(ErrorMessage(o).IsNil());
  }
}

// Close ends an open stream and releases both buffers; Error stays as it was;
// every call after it refuses without touching a buffer; Close and the host's
// destruction after it find nothing left to release.
TEST_F(ZLibStream, CloseThenDestruction) {
  for (const char* name : kBothClasses) {
    SCOPED_TRACE(name);
    const bool compressor = std::string(name) == kCompressor;
    Object o = h.NewObject(name);
    const StreamLayout layout = LayoutOf(h.ClassOf(o));
    EXPECT_NE(PointerAt(o, layout.inputBuffer), nullptr);
    EXPECT_NE(PointerAt(o, layout.outputBuffer), nullptr);
    if (compressor) {
      h.Call(o, "InitZip", {9});
      ASSERT_TRUE(SetInput(o, RandomBytes(60000, 41)));
    } else {
      h.Call(o, "InitZip");
      ASSERT_TRUE(SetInput(o, ZlibCompress(RandomBytes(60000, 41), 1).substr(0, 30000)));
    }
    h.Call(o, "ProcessZip");
    ASSERT_EQ(Error(o), Z_OK);
    ASSERT_TRUE(HoldsZlibState(o));
    ASSERT_GT(OutputSize(o), 0);
    const int32_t totalIn = h.GetProperty(o, "TotalInput").AsInt();
    h.SetProperty(o, "Error", -99);

    h.Call(o, "Close");
    EXPECT_FALSE(HoldsZlibState(o));
    EXPECT_EQ(PointerAt(o, layout.inputBuffer), nullptr);
    EXPECT_EQ(PointerAt(o, layout.outputBuffer), nullptr);
    EXPECT_EQ(Error(o), -99);
    EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), totalIn);

    EXPECT_EQ(OutputSize(o), 0);
    EXPECT_TRUE(OutputIsNil(o));
    EXPECT_EQ(InputAvail(o), 0);
    EXPECT_FALSE(SetInput(o, "more"));
    if (compressor) {
      h.Call(o, "InitZip", {6});
    } else {
      h.Call(o, "InitZip");
    }
    EXPECT_EQ(Error(o), Z_MEM_ERROR);
    EXPECT_FALSE(HoldsZlibState(o));
    h.Call(o, "ProcessZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    h.SetProperty(o, "Error", 0);
    h.Call(o, "EndZip");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);

    h.Call(o, "Close");
    EXPECT_EQ(Error(o), Z_STREAM_ERROR);
    h.Destroy(o);
    EXPECT_FALSE(h.IsAlive(o));
  }
}

// A new InitZip on an open stream starts afresh: nothing of the earlier stream
// reaches the new one (its zlib state is reset, or released where the new one
// needs another, which the sanitizer and valgrind runs watch).
TEST_F(ZLibStream, InitZipOnAnOpenStream) {
  const std::string first = RandomBytes(50000, 51);
  const std::string second = Text().substr(0, 50000);
  Object o = h.NewObject(kCompressor);
  h.Call(o, "InitZip", {9});
  ASSERT_TRUE(SetInput(o, first));
  h.Call(o, "ProcessZip");
  ASSERT_TRUE(HoldsZlibState(o));
  ASSERT_GT(OutputSize(o), 0);
  EXPECT_TRUE(CompressStream(o, second, 1, 7000) == ZlibCompress(second, 1));
  EXPECT_EQ(h.GetProperty(o, "TotalInput").AsInt(), 50000);

  Object d = h.NewObject(kDecompressor);
  h.Call(d, "InitZip");
  ASSERT_TRUE(SetInput(d, ZlibCompress(first, 6).substr(0, 20000)));
  h.Call(d, "ProcessZip");
  ASSERT_EQ(Error(d), Z_OK);
  ASSERT_TRUE(HoldsZlibState(d));
  EXPECT_TRUE(DecompressStream(d, ZlibCompress(second, 6), 9000) == second);
}

// A new stream on an object whose stream ended, or stopped midway, takes over
// zlib's state where it fits, rather than freeing it and making it anew: the
// compressor's of the same window and memory level, whatever the level; the
// decompressor's always. (That the streams are a new state's, byte for byte, is
// zlib_formats_test's.) A state freed and made anew can come back at the same
// address from the C library's allocator, so the plain builds see only some of
// these differ when it is; the sanitizer build, which hands no freed block out
// again soon, sees them all.
TEST_F(ZLibStream, ANewStreamTakesOverTheEndedOnesState) {
  const std::string text = Text().substr(0, 20000);
  Object c = h.NewObject(kCompressor);
  const size_t state = LayoutOf(h.ClassOf(c)).state;
  CompressStream(c, text, 6, 5000);
  void* const deflater = PointerAt(c, state);
  ASSERT_NE(deflater, nullptr);
  EXPECT_TRUE(CompressStream(c, text, 1, 5000) == ZlibCompress(text, 1));
  EXPECT_EQ(PointerAt(c, state), deflater);
  h.Call(c, "InitZip2", {9, 15, 8, 2});
  ASSERT_TRUE(SetInput(c, text));
  h.Call(c, "ProcessZip");
  h.Call(c, "InitZip", {6});  // midway
  EXPECT_EQ(PointerAt(c, state), deflater);

  Object d = h.NewObject(kDecompressor);
  const std::string packed = ZlibCompress(text, 6);
  EXPECT_TRUE(DecompressStream(d, packed, 7000) == text);
  void* const inflater = PointerAt(d, state);
  ASSERT_NE(inflater, nullptr);
  EXPECT_TRUE(DecompressStream(d, packed, 7000) == text);
  EXPECT_EQ(PointerAt(d, state), inflater);
  h.Call(d, "InitZip2", {-9});
  EXPECT_EQ(PointerAt(d, state), inflater);
  h.Destroy(c);
  h.Destroy(d);
}

// Objects destroyed by the host while their streams are open, each at another
// point of its stream, and some left for the host's own unloading to destroy.
TEST_F(ZLibStream, DestructionOfOpenStreams) {
  const std::string data = Text().substr(0, 40000);
  const std::string packed = ZlibCompress(data, 6);
  for (int i = 0; i < 20; ++i) {
    for (const char* name : kBothClasses) {
      const bool compressor = std::string(name) == kCompressor;
      Object o = h.NewObject(name);
      if (compressor) {
        h.Call(o, "InitZip", {i % 10});
      } else {
        h.Call(o, "InitZip");
      }
      ASSERT_EQ(Error(o), Z_OK);
      if (i % 4 != 0) {
        ASSERT_TRUE(SetInput(o, compressor ? data : packed.substr(0, 100 * i)));
        h.Call(o, "ProcessZip");
        ASSERT_EQ(Error(o), Z_OK);
      }
      ASSERT_TRUE(HoldsZlibState(o));
      if (i % 5 != 4) h.Destroy(o);
    }
  }
}

// The corpus of real files, when it is there: each through both classes in odd
// pieces, against zlib's own compression.
class ZLibStreamCorpus : public ZLibStream {};

TEST_F(ZLibStreamCorpus, EveryFileRoundTripsAsZlibCompressesIt) {
  SKIP_WITHOUT_CORPUS();
  Object compressor = h.NewObject(kCompressor);
  Object decompressor = h.NewObject(kDecompressor);
  test_support::ForEachCorpusFile([&](const std::string& data) {
    const std::string packed = CompressStream(compressor, data, 9, 4093);
    EXPECT_TRUE(packed == ZlibCompress(data, 9)) << "differs from compress2";
    EXPECT_TRUE(DecompressStream(decompressor, packed, 7001) == data) << "restored bytes differ";
  });
}

}  // namespace
