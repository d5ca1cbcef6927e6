// DecompressZLibQRT, whose decoder is libdeflate with zlib behind it for what
// libdeflate refuses, against zlib's uncompress given the same room: any
// difference in the answer, nil or which bytes, is a finding. Then the same
// stream through ZLibDecompressQRT in pieces against Debian's inflate (linked
// here, not the zlib inside the plug-in) driven with the same calls: the output,
// every ProcessZip's code, the message and the counters must be inflate's. Where the one-shot
// target feeds arbitrary bytes, this one mostly feeds zlib's own streams of every
// strategy and window size with a few bytes changed, which reach the corners of
// the format (fixed and dynamic code tables, stored blocks, lone codes, long
// distances) where the two decoders could part. The stream class also reads in
// its other forms, started with InitZip2: raw deflate, gzip members and either by
// the header, against inflateInit2 with the same window bits.
//
// Input: a mode byte. Bit 0 clear: raw; a size (16-bit, signed, so sizes below
// -1024 come up too) and the stream; bits 1-2 pick the stream class's form
// (InitZip, raw deflate, gzip, either by the header) and bits 3-5 its window.
// Bit 0 set: a recipe; bits 1-7 choose zlib's level, strategy (fixed codes,
// Huffman only, run lengths...) and window, then come the room relative to the
// data's length (-128..127; its low two bits pick the form the data is
// compressed in and read with, as above, and bit 2 a gzip member for the form
// by the header), the number of byte changes (0-7), three bytes per change
// (position, xor mask), and the data that zlib compresses before the changes.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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
  return fuzz::ZlibDeflate(data, level, windowBits, strategy);
}

// What a stream gave a host program: its output, each call's code, and at the
// end the message and counters.
struct Transcript {
  std::string output;
  std::vector<int> codes;
  std::string message;
  uint32_t totalIn = 0, totalOut = 0;
  bool operator==(const Transcript&) const = default;
};

constexpr size_t kInputBuffer = 65536;
constexpr uInt kOutputBuffer = 131072;
constexpr int kRounds = 1000;

// Debian's inflate as the class drives its own: each piece copied into a 64 KiB
// input buffer, ProcessZip and GetOutput until the piece is used or the stream
// ends or fails, then ProcessZip while it answers Z_OK, then EndZip. Started as
// InitZip starts it, or with InitZip2's window bits.
Transcript ZlibPieces(const std::string& stream, size_t piece, std::optional<int> windowBits) {
  Transcript t;
  z_stream z{};
  std::vector<Bytef> in(kInputBuffer), out(kOutputBuffer);
  t.codes.push_back(windowBits ? inflateInit2(&z, *windowBits) : inflateInit(&z));
  auto drain = [&] {
    t.output.append(reinterpret_cast<char*>(out.data()), kOutputBuffer - z.avail_out);
    z.next_out = out.data();
    z.avail_out = kOutputBuffer;
  };
  z.next_out = out.data();
  z.avail_out = kOutputBuffer;
  int code = Z_OK;
  for (size_t at = 0; at < stream.size() && code == Z_OK; at += piece) {
    const size_t n = std::min(piece, stream.size() - at);
    std::memcpy(in.data(), stream.data() + at, n);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      const uInt pending = z.avail_in;
      t.codes.push_back(code = inflate(&z, Z_NO_FLUSH));
      // The class counts the header that inflate reads before it asks for a
      // dictionary, which inflate's total_in leaves out.
      if (code == Z_NEED_DICT) z.total_in += pending - z.avail_in;
      drain();
    } while (z.avail_in > 0 && code == Z_OK);
  }
  for (int round = 0; round < kRounds && code == Z_OK; ++round) {
    t.codes.push_back(code = inflate(&z, Z_NO_FLUSH));
    drain();
  }
  t.message = z.msg != nullptr ? z.msg : "";
  t.totalIn = static_cast<uint32_t>(z.total_in);
  t.totalOut = static_cast<uint32_t>(z.total_out);
  t.codes.push_back(inflateEnd(&z));
  return t;
}

Transcript PluginPieces(standin::Host& h, const std::string& stream, size_t piece,
                        std::optional<int> windowBits) {
  Transcript t;
  standin::Object o = h.NewObject("ZLibDecompressQRT");
  auto error = [&] { return h.GetProperty(o, "Error").AsInt(); };
  auto fetch = [&] { t.output += h.Text(h.Call(o, "GetOutput")); };
  if (windowBits) {
    h.Call(o, "InitZip2", {*windowBits});
  } else {
    h.Call(o, "InitZip");
  }
  t.codes.push_back(error());
  int code = Z_OK;
  for (size_t at = 0; at < stream.size() && code == Z_OK; at += piece) {
    FUZZ_CHECK(h.Call(o, "SetInput", {h.Str(stream.substr(at, piece))}).AsBool(),
               "SetInput refused a piece");
    do {
      h.Call(o, "ProcessZip");
      t.codes.push_back(code = error());
      fetch();
    } while (h.Call(o, "InputAvail").AsInt() > 0 && code == Z_OK);
  }
  for (int round = 0; round < kRounds && code == Z_OK; ++round) {
    h.Call(o, "ProcessZip");
    t.codes.push_back(code = error());
    fetch();
  }
  t.message = h.Text(h.GetProperty(o, "ErrorMessage"));
  t.totalIn = static_cast<uint32_t>(h.GetProperty(o, "TotalInput").AsInt());
  t.totalOut = static_cast<uint32_t>(h.GetProperty(o, "TotalOutput").AsInt());
  h.Call(o, "EndZip");
  t.codes.push_back(error());
  h.Destroy(o);
  return t;
}

// InitZip2's window bits for a form and a window of 8 to 15 bits; nothing for
// InitZip.
std::optional<int> FormBits(int form, int window) {
  switch (form) {
    case 1: return -window;
    case 2: return 16 + window;
    case 3: return 32 + window;
    default: return std::nullopt;
  }
}

std::string Codes(const Transcript& t) {
  std::string s;
  for (int code : t.codes) s += std::to_string(code) + " ";
  return s + "\"" + t.message + "\" " + std::to_string(t.totalIn) + "/" +
         std::to_string(t.totalOut);
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  // Every strategy at a few levels and windows, unchanged and with one change.
  for (const std::string& data : fuzz::SampleData()) {
    const std::string piece = data.substr(0, 4000);
    for (uint8_t mode : {0x0D, 0x33, 0x55, 0x79, 0x8B, 0xC7}) {
      for (int8_t room : {0, 1, 2, 3, 7}) {  // room's low bits: each form
        seeds.push_back(fuzz::Encoder().Put(mode).Put(room).Put(uint8_t{0}).Bytes(piece).str());
      }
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
  std::optional<int> readBits;  // the stream class's start: InitZip, or InitZip2 with these
  if ((mode & 1) == 0) {
    size = in.Take<int16_t>();
    stream = in.Rest();
    readBits = FormBits((mode >> 1) % 4, 8 + (mode >> 3) % 8);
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
    const int form = static_cast<uint8_t>(room) % 4;
    const bool gzip = form == 2 || (form == 3 && (room & 4) != 0);
    stream = Deflate(data, level, strategy,
                     form == 1 ? -windowBits : gzip ? 16 + windowBits : windowBits);
    readBits = FormBits(form, windowBits);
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
  // The pieces' size comes from the size field: from 1 byte to the whole buffer.
  if (!stream.empty()) {
    const size_t piece = 1 + static_cast<uint16_t>(size) % kInputBuffer;
    const Transcript plugin = PluginPieces(h, stream, piece, readBits);
    const Transcript zlib = ZlibPieces(stream, piece, readBits);
    const std::string form = readBits ? "InitZip2(" + std::to_string(*readBits) + ")" : "InitZip";
    FUZZ_CHECK(plugin.output == zlib.output, "ZLibDecompressQRT after " + form + " in pieces of " +
                                                 std::to_string(piece) + " gave " +
                                                 fuzz::Preview(plugin.output) + ", inflate " +
                                                 fuzz::Preview(zlib.output));
    FUZZ_CHECK(plugin == zlib, "ZLibDecompressQRT after " + form + " in pieces of " +
                                   std::to_string(piece) +
                                   " answered " + Codes(plugin) + ", inflate " + Codes(zlib));
  }
  fuzz::Settle();
  return 0;
}
