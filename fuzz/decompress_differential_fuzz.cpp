// Differential fuzzing of DecompressZLibQRT: the built plug-in (libdeflate, with
// zlib behind it for what libdeflate refuses) against zlib's uncompress given the
// same room. Any difference in the answer, nil or which bytes, stops the run.
//
// An input is either a raw stream or a recipe for a damaged one:
//   byte 0, bit 0 clear: raw. Bytes 1-2 are the size argument (a signed 16-bit
//     number, so sizes below -1024 and around small outputs both occur); the
//     rest is the stream.
//   bit 0 set: recipe. Bits 1-7 choose zlib's level, strategy (fixed codes,
//     Huffman only, run lengths...) and window; byte 1 the number of byte
//     changes (0-7), byte 2 the room (size + 1024) relative to the data's own
//     length, -128 to +127; then three bytes per change (position, xor mask);
//     the rest is the data, which zlib compresses before the changes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "standin_host.h"

namespace {

constexpr int32_t kSlack = 1024;

standin::Host& Presspack() {
  static standin::Host host = [] {
    standin::Options options;
    options.logServiceCalls = false;
    return standin::Host::Load(standin::PluginPath("Presspack"), options);
  }();
  return host;
}

// The zlib path's answer: uncompress into size + 1024 bytes of room; nil for
// sizes the call refuses, for any failure and for empty data.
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

std::string Compress(const std::string& data, int level, int strategy, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK) std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  if (n < 3) return 0;
  std::string stream;
  int32_t size = 0;
  if ((data[0] & 1) == 0) {
    size = static_cast<int16_t>(data[1] | (data[2] << 8));
    stream.assign(reinterpret_cast<const char*>(data + 3), n - 3);
  } else {
    const int level = (data[0] >> 1) % 10;
    const int strategy = (data[0] >> 5) % 5;  // default, filtered, Huffman only, RLE, fixed
    const int windowBits = 9 + (data[1] >> 3) % 7;
    const size_t changes = data[1] % 8;
    const int room = static_cast<int8_t>(data[2]);
    if (n < 3 + 3 * changes) return 0;
    const std::string plain(reinterpret_cast<const char*>(data + 3 + 3 * changes),
                            n - 3 - 3 * changes);
    stream = Compress(plain, level, strategy, windowBits);
    for (size_t i = 0; i < changes; ++i) {
      const uint8_t* change = data + 3 + 3 * i;
      stream[(change[0] | (change[1] << 8)) % stream.size()] ^= static_cast<char>(change[2]);
    }
    size = static_cast<int32_t>(plain.size()) - kSlack + room;
  }

  standin::Host& host = Presspack();
  standin::Value argument = host.Str(stream);
  standin::Value result = host.CallGlobal("DecompressZLibQRT", {argument, size});
  std::optional<std::string> plugin;
  if (!result.IsNil()) plugin = host.Text(result);
  host.FreeString(result);
  host.FreeString(argument);

  const std::optional<std::string> zlib = ZlibAnswer(stream, size);
  if (plugin != zlib) {
    std::fprintf(stderr, "DecompressZLibQRT differs from zlib for %zu stream bytes, size %d: "
                 "plug-in %s, zlib %s\n", stream.size(), size,
                 plugin ? (std::to_string(plugin->size()) + " bytes").c_str() : "nil",
                 zlib ? (std::to_string(zlib->size()) + " bytes").c_str() : "nil");
    std::abort();
  }
  return 0;
}
