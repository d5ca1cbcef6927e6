// DecompressZLibQRT on arbitrary bytes with an arbitrary size estimate: the
// result is what zlib's inflate makes of the bytes, when the stream is whole and
// its data fits in size + 1024 bytes, and nil otherwise, with a buffer no larger
// than the bytes can decode to.
//
// Input: a selector byte, size (32-bit), then the bytes. With the selector 0xFF the
// size goes in as it stands; otherwise it is folded into -2048..63487, where
// most streams of interest lie.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "fuzz_host.h"
#include "inflate_reference.h"

void FuzzSeeds(fuzz::Seeds& seeds) {
  for (const std::string& data : fuzz::SampleData()) {
    std::string packed = fuzz::ZlibCompress(data, 6);
    for (int32_t size : {static_cast<int32_t>(data.size()), 0, -1024}) {
      seeds.push_back(fuzz::Encoder().Put(uint8_t{0}).Put(size + 2048).Bytes(packed).str());
    }
  }
  std::string hello = fuzz::ZlibCompress("hello", 6);
  for (int32_t size : {INT32_MAX - 1034, INT32_MAX - 1033, INT32_MAX, -1025, INT32_MIN}) {
    seeds.push_back(fuzz::Encoder().Put(uint8_t{0xFF}).Put(size).Bytes(hello).str());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  fuzz::Input in(bytes, length);
  auto selector = in.Take<uint8_t>();
  auto size = in.Take<int32_t>();
  if (selector != 0xFF) size = static_cast<int32_t>(static_cast<uint32_t>(size) % 65536) - 2048;
  std::string data = in.Rest();

  standin::Host& h = fuzz::Presspack();
  standin::Value result = h.CallGlobal("DecompressZLibQRT", {h.Str(data), size});

  // The buffer holds size + 1024 bytes, or less where the bytes cannot decode to
  // that much: at most 1032 bytes a byte after zlib's 6 bytes of framing.
  int64_t most = data.size() < 7 ? 0 : 129 * (8 * (static_cast<int64_t>(data.size()) - 6) - 4);
  int64_t room = std::min(int64_t{size} + 1024, most);
  bool sizeUsable = size >= -1024 && room + 10 <= static_cast<int64_t>(fuzz::kMaxAllocation);
  size_t capacity = sizeUsable ? static_cast<size_t>(room) : 0;
  fuzz::Inflated expected = fuzz::Inflate(data, capacity);
  bool whole =
      sizeUsable && expected.code == Z_STREAM_END && !expected.overflow && !expected.data.empty();
  fuzz::CheckDecompressed(h, result, whole, expected.data, [&] {
    return "nil for a whole stream of " + fuzz::Preview(expected.data) + " with size " +
           std::to_string(size);
  });
  fuzz::Settle();
  return 0;
}
