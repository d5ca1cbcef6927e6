// DecompressZLibQRT, whose decoder is libdeflate with zlib behind it for what
// libdeflate refuses, against zlib's uncompress given the same room: any
// difference in the answer, nil or which bytes, is a finding. Where the one-shot
// target feeds arbitrary bytes, this one mostly feeds zlib's own streams of every
// strategy and window size with a few bytes changed, which reach the corners of
// the format (fixed and dynamic code tables, stored blocks, lone codes, long
// distances) where the two decoders could part.
//
// Input: a mode byte. Bit 0 clear: raw; a size (16-bit, signed, so sizes below
// -1024 come up too) and the stream. Bit 0 set: a recipe; bits 1-7 choose zlib's
// level, strategy (fixed codes, Huffman only, run lengths...) and window, then
// come the room relative to the data's length (-128..127), the number of byte
// changes (0-7), three bytes per change (position, xor mask), and the data that
// zlib compresses before the changes.
#include <zlib.h>

#include <optional>
#include <string>

#include "fuzz_host.h"

namespace {

constexpr int32_t kSlack = 1024;

// The zlib path's answer: uncompress into size + 1024 bytes of room; nil for
// sizes the call refuses, a failure, or empty data.
std::optional<std::string> ZlibAnswer(const std::string& stream, int32_t size) {
  if (size < -kSlack || size > (1 << 24)) return std::nullopt;
  uLongf length = static_cast<uLongf>(size + kSlack);
  std::string out(length + 1, '\0');
  int result = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                          reinterpret_cast<const Bytef*>(stream.data()),
                          static_cast<uLong>(stream.size()));
  if (result != Z_OK || length == 0) return std::nullopt;
  out.resize(length);
  return out;
}

std::string Deflate(const std::string& data, int level, int strategy, int windowBits) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) == Z_OK,
             "deflateInit2 failed");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  // Every strategy at a few levels and windows, unchanged and with one change.
  for (const std::string& data : fuzz::SampleData()) {
    const std::string piece = data.substr(0, 4000);
    for (uint8_t mode : {0x0D, 0x33, 0x55, 0x79, 0x8B, 0xC7}) {
      seeds.push_back(fuzz::Encoder().Put(mode).Put(int8_t{0}).Put(uint8_t{0}).Bytes(piece).str());
      seeds.push_back(fuzz::Encoder()
                          .Put(mode)
                          .Put(int8_t{0})
                          .Put(uint8_t{1})
                          .Put(uint16_t{5})
                          .Put(uint8_t{0x10})
                          .Bytes(piece)
                          .str());
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  fuzz::Input in(bytes, length);
  const auto mode = in.Take<uint8_t>();
  std::string stream;
  int32_t size = 0;
  if ((mode & 1) == 0) {
    size = in.Take<int16_t>();
    stream = in.Rest();
  } else {
    const int level = (mode >> 1) % 10;
    const int strategy = (mode >> 5) % 5;  // default, filtered, Huffman only, RLE, fixed
    const int windowBits = 9 + (mode >> 3) % 7;
    const int room = in.Take<int8_t>();
    const int changes = in.Take<uint8_t>() % 8;
    struct Change {
      uint16_t at;
      uint8_t mask;
    } change[8];
    for (int i = 0; i < changes; ++i) change[i] = {in.Take<uint16_t>(), in.Take<uint8_t>()};
    const std::string data = in.Rest();
    stream = Deflate(data, level, strategy, windowBits);
    for (int i = 0; i < changes; ++i) {
      stream[change[i].at % stream.size()] ^= static_cast<char>(change[i].mask);
    }
    size = static_cast<int32_t>(data.size()) - kSlack + room;
  }
  FUZZ_TRACE("stream " + fuzz::Preview(stream) + ", size " + std::to_string(size));

  standin::Host& h = fuzz::Presspack();
  standin::Value result = h.CallGlobal("DecompressZLibQRT", {h.Str(stream), size});
  const std::optional<std::string> zlib = ZlibAnswer(stream, size);
  if (zlib) {
    FUZZ_CHECK(!result.IsNil(), "nil where zlib decodes " + fuzz::Preview(*zlib) + ", size " +
                                    std::to_string(size) + ", stream " + fuzz::Preview(stream));
    FUZZ_CHECK(h.Text(result) == *zlib, "bytes differ from zlib's: " +
                                            fuzz::Preview(h.Text(result)) + " for stream " +
                                            fuzz::Preview(stream));
  } else {
    FUZZ_CHECK(result.IsNil(), "data where zlib gives nil: " + fuzz::Preview(h.Text(result)) +
                                   ", size " + std::to_string(size) + ", stream " +
                                   fuzz::Preview(stream));
  }
  fuzz::Settle();
  return 0;
}
