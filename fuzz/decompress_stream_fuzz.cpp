// ZLibDecompressQRT over arbitrary bytes given in arbitrary pieces, with
// GetOutput at arbitrary points (some of them while the host cannot make a
// string): the output fetched in all is what zlib's inflate makes of the bytes
// given all at once, and the stream ends with inflate's code.
//
// Input: a series of pieces, each a 16-bit length (0xFFF0 and up: 65536 or
// 65537, one past the input buffer), a byte whose bits say when to fetch the
// output, then that many bytes.
#include "fuzz_host.h"
#include "inflate_reference.h"
#include "stream_driver.h"

namespace {

fuzz::Encoder& Piece(fuzz::Encoder& e, std::string_view bytes, uint8_t fetches) {
  return e.Put(static_cast<uint16_t>(bytes.size())).Put(fetches).Bytes(bytes);
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  for (const std::string& data : fuzz::SampleData()) {
    std::string packed = fuzz::ZlibCompress(data, 6);
    fuzz::Encoder whole;
    Piece(whole, packed.substr(0, 65535), 0x55);
    seeds.push_back(whole.str());
    fuzz::Encoder pieces;
    for (size_t at = 0; at < packed.size(); at += 1000) {
      Piece(pieces, packed.substr(at, 1000), static_cast<uint8_t>(at / 1000 * 37));
    }
    seeds.push_back(pieces.str());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  fuzz::Input in(bytes, length);
  standin::Host& h = fuzz::Presspack();
  fuzz::StreamDriver s{h, h.NewObject("ZLibDecompressQRT"), {}};
  h.Call(s.obj, "InitZip");
  FUZZ_CHECK(s.Error() == Z_OK, "InitZip");

  std::string fed;  // every byte that SetInput took
  int32_t code = Z_OK;
  int steps = 0;
  // ProcessZip, fetching as the bits say, and always when the buffer is full;
  // a stall on a full buffer (the host could not take the output) is resolved
  // by fetching.
  auto process = [&](uint8_t& fetches) {
    code = (h.Call(s.obj, "ProcessZip"), s.Error());
    if (code == Z_BUF_ERROR && s.Int("OutputSize") == fuzz::kOutputBuffer) {
      s.Fetch();
      code = (h.Call(s.obj, "ProcessZip"), s.Error());
    }
    if (fetches & 1) s.Fetch((fetches & 0x80) != 0);
    if (s.Int("OutputSize") == fuzz::kOutputBuffer) s.Fetch();
    fetches = static_cast<uint8_t>((fetches >> 1) | (fetches << 7));
    ++steps;
  };

  while (!in.empty() && code == Z_OK) {
    auto raw = in.Take<uint16_t>();
    size_t size = raw >= 0xFFF0 ? size_t{65536} + raw % 2 : raw;
    auto fetches = in.Take<uint8_t>();
    std::string piece = in.TakeBytes(size);
    if (!s.SetInput(piece)) continue;
    fed += piece;
    while (s.Int("InputAvail") > 0 && code == Z_OK && steps < 100000) process(fetches);
  }
  // All input given: take what inflate still holds.
  uint8_t never = 0;
  for (int drained = 0; code == Z_OK && drained < 100; ++drained) {
    process(never);
    if (s.Int("OutputSize") == 0 && s.Int("InputAvail") == 0) break;
  }
  s.Fetch();
  // zlib returns Z_NEED_DICT without adding what it read to its counters.
  if (code != Z_NEED_DICT) {
    s.CheckTotals(fed.size() - static_cast<size_t>(s.Int("InputAvail")), s.output.size());
  }

  fuzz::Inflated expected = fuzz::Inflate(fed);
  if (expected.code == Z_STREAM_END) {
    FUZZ_CHECK(code == Z_STREAM_END, "a whole stream ended with " + std::to_string(code));
  } else if (expected.code == Z_OK || expected.code == Z_BUF_ERROR) {
    FUZZ_CHECK(code == Z_OK || code == Z_BUF_ERROR,
               "a stream cut short ended with " + std::to_string(code));
  } else {
    FUZZ_CHECK(code == expected.code, "inflate answered " + std::to_string(expected.code) +
                                          ", ProcessZip " + std::to_string(code));
  }
  FUZZ_CHECK(s.output == expected.data, "output " + fuzz::Preview(s.output) +
                                            " differs from inflate's " +
                                            fuzz::Preview(expected.data));
  h.Call(s.obj, "EndZip");
  FUZZ_CHECK(s.Error() == Z_OK, "EndZip answered " + std::to_string(s.Error()));
  h.Destroy(s.obj);
  fuzz::Settle();
  return 0;
}
