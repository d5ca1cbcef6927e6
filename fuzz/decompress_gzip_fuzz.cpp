// DecompressGZipQRT on arbitrary bytes: the result is what zlib's inflate with
// gzip framing makes of them, member after member, when every member is whole
// and nothing but zero bytes follows the last one, and nil otherwise (and for
// no data). libdeflate decodes the members it takes, zlib the rest, so any
// difference between the two shows here.
//
// Input: the bytes themselves. The seeds are members of the sample data, alone,
// joined, padded, with header fields and cut.
#include "fuzz_host.h"
#include "inflate_reference.h"

namespace {

// A gzip member of `data` by zlib's deflate, with a header that names a file,
// carries a comment, an extra field and its own CRC-16 when asked.
std::string GzipMember(std::string_view data, int level, bool fields) {
  static char name[] = "seed.txt";
  static char comment[] = "a seed";
  static Bytef extra[] = {'S', 'D', 1, 0, 'x'};
  gz_header header = {};
  if (fields) {
    header.name = reinterpret_cast<Bytef*>(name);
    header.comment = reinterpret_cast<Bytef*>(comment);
    header.extra = extra;
    header.extra_len = sizeof extra;
    header.hcrc = 1;
  }
  return fuzz::ZlibDeflate(data, level, 15 + 16, Z_DEFAULT_STRATEGY, fields ? &header : nullptr);
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  int level = 1;
  for (const std::string& sample : fuzz::SampleData()) {
    std::string data = sample.substr(0, 20000);
    std::string member = GzipMember(data, level, level % 3 == 0);
    seeds.push_back(member);
    seeds.push_back(member + GzipMember(data.substr(0, 100), 9, true));
    seeds.push_back(member + std::string(7, '\0'));
    seeds.push_back(member.substr(0, member.size() - 3));
    level = level % 9 + 1;
  }
  seeds.push_back(GzipMember("", 6, false));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  std::string data(reinterpret_cast<const char*>(bytes), length);
  standin::Host& h = fuzz::Presspack();
  standin::Value result = h.CallGlobal("DecompressGZipQRT", {h.Str(data)});

  // Beyond half the largest block, the growing output may not be had: then nil
  // is as right as the data.
  const size_t sure = fuzz::kMaxAllocation / 2;
  fuzz::Gunzipped expected = fuzz::Gunzip(data, fuzz::kMaxAllocation);
  if (expected.overflow || (expected.whole && expected.data.size() > sure)) {
    FUZZ_CHECK(result.IsNil() || h.Text(result) == expected.data,
               "data differs from inflate's: " + fuzz::Preview(h.Text(result)));
  } else {
    fuzz::CheckDecompressed(h, result, expected.whole && !expected.data.empty(), expected.data,
                            [&] { return "nil for whole members of " + fuzz::Preview(expected.data); });
  }
  fuzz::Settle();
  return 0;
}
