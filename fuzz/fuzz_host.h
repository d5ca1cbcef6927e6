// What every fuzz target shares: Presspack loaded once in the stand-in host, the
// checks that close each input, a reader of the input's bytes, and seed inputs.
//
// A target is one file <name>_fuzz.cpp here that defines LLVMFuzzerTestOneInput
// and, to seed its corpus, may define
//   void FuzzSeeds(fuzz::Seeds& seeds);
// Run with FUZZ_WRITE_SEEDS=<folder>, a target writes its seeds there and exits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "standin_host.h"

namespace fuzz {

// The largest block that an allocation may have; larger ones fail, as memory
// runs out on the 32-bit targets long before 2 GiB, and allocating that much
// with AddressSanitizer takes long enough to stall the search.
inline constexpr size_t kMaxAllocation = size_t{64} << 20;

// The Presspack deliverable of this build, loaded at start-up.
standin::Host& Presspack();

// Ends one input: fails when the plug-in kept a host string it built or got,
// or misbehaved towards the host; then frees what the host held for the input.
void Settle();

// Reports a broken expectation and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);
// Fails with the message, which is only built when the check fails.
#define FUZZ_CHECK(ok, message)       \
  do {                                \
    if (!(ok)) ::fuzz::Fail(message); \
  } while (0)

// With FUZZ_TRACE set, targets tell each step on stderr (for reading a finding).
bool Tracing();
#define FUZZ_TRACE(message)                                                            \
  do {                                                                                 \
    if (::fuzz::Tracing()) std::fprintf(stderr, "%s\n", std::string(message).c_str()); \
  } while (0)

// A short printable picture of bytes for failure messages.
std::string Preview(std::string_view bytes);

// Reads an input front to back; past its end every value reads as zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t remaining() const { return size_ - pos_; }
  bool empty() const { return pos_ >= size_; }
  template <typename T>
  T Take() {
    unsigned char raw[sizeof(T)] = {};
    size_t n = std::min(sizeof(T), remaining());
    if (n > 0) std::memcpy(raw, data_ + pos_, n);
    pos_ += n;
    T value;
    std::memcpy(&value, raw, sizeof(T));  // little-endian targets
    return value;
  }
  std::string TakeBytes(size_t n) {
    n = std::min(n, remaining());
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  std::string Rest() { return TakeBytes(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Builds inputs in the layout that Input reads.
class Encoder {
 public:
  template <typename T>
  Encoder& Put(T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes_.append(raw, sizeof(T));
    return *this;
  }
  Encoder& Bytes(std::string_view b) {
    bytes_.append(b);
    return *this;
  }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

using Seeds = std::vector<std::string>;

// Data to build seeds from: the tests' samples of each kind in a few sizes, and
// the start of each corpus file when the corpus is present.
std::vector<std::string> SampleData();

// zlib's compress2 of data at level.
std::string ZlibCompress(std::string_view data, int level);

// zlib's deflate of data all at once, at level and strategy, in the framing that
// windowBits picks as for deflateInit2 (15 zlib, -15 raw, 15 + 16 gzip); a gzip
// member gets the fields of header, or zlib's plain header when there is none.
std::string ZlibDeflate(std::string_view data, int level, int windowBits, int strategy,
                        gz_header* header = nullptr);

// Holds a one-shot decompressor's `result` to zlib's answer: when `due`, the
// data `expected` as a string of encoding 0xFFFF (with nilMessage() the failure
// when nil comes instead); otherwise nil.
template <typename NilMessage>
void CheckDecompressed(standin::Host& h, const standin::Value& result, bool due,
                       const std::string& expected, NilMessage nilMessage) {
  if (due) {
    FUZZ_CHECK(!result.IsNil(), nilMessage());
    FUZZ_CHECK(h.Text(result) == expected,
               "data differs from inflate's: " + Preview(h.Text(result)));
    FUZZ_CHECK(h.Encoding(result) == standin::kEncodingUnknown, "encoding not 0xFFFF");
  } else {
    FUZZ_CHECK(result.IsNil(), "a result where none was due: " + Preview(h.Text(result)));
  }
}

}  // namespace fuzz

// Defined by a target that has seeds.
void FuzzSeeds(fuzz::Seeds& seeds) __attribute__((weak));
