// The fuzz input as the compressed data of a Deflate64 entry (zip method 9), read
// through ZipArchiveQRT. First the entry states 1 MiB and is read in pieces, which
// gives what the stream decodes to before it ends or fails; then an archive that
// states exactly that (its size and CRC-32) is read whole by ReadEntry, in pieces of
// a few sizes, and by ExtractAll. The readings must agree: the same bytes, or the same
// failure with a Lasterror and a message; and no crash, leak or unbounded memory.
//
// Input: the entry's compressed data, as it is.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../tests/deflate64_streams.h"
#include "fuzz_host.h"
#include "zip_entry_readings.h"

namespace {

namespace fs = std::filesystem;
namespace d64 = deflate64_streams;
namespace zer = zip_entry_readings;

// Deflate64 gives at most 65538 bytes in 18 bits; OpenEntry opens every stream.
constexpr zer::Method kDeflate64 = {9, 29128, false};

const fs::path& Scratch() {
  static const fs::path path =
      fs::temp_directory_path() / ("deflate64-fuzz-" + std::to_string(getpid()));
  return path;
}

// 7-Zip's Deflate64 of `data` at `level`: the entry's stored bytes, or nothing when
// 7z is not there (or stores the data as it is).
std::string SevenZip(const std::string& data, int level) {
  const std::optional<zer::SevenZipEntry> entry =
      zer::SevenZip(data, "-mm=Deflate64 -mx=" + std::to_string(level), kDeflate64,
                    fs::temp_directory_path() / ("deflate64-seed-" + std::to_string(getpid())));
  return entry ? entry->stored : std::string();
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  // 7-Zip's streams of the samples, at two levels.
  for (const std::string& sample : fuzz::SampleData()) {
    if (sample.size() > 70000) continue;
    for (int level : {1, 9}) {
      std::string stream = SevenZip(sample, level);
      if (!stream.empty()) seeds.push_back(stream);
    }
  }
  // What 7-Zip never writes: long matches (code 285), distances up to 65536, a one-bit
  // distance code, stored and fixed blocks.
  {
    d64::Bits b;
    std::vector<d64::Symbol> s = d64::Literals("ab");
    s.push_back(d64::Match(65538, 2));
    s.push_back(d64::Match(3, 1, true));
    d64::Fixed(b, s, false);
    d64::DynamicBlock(b, s, true);
    seeds.push_back(b.Finish());
  }
  {
    d64::Bits b;
    std::string block(65535, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    d64::Stored(b, block, false);
    d64::DynamicBlock(b, {d64::Match(300, 65535), d64::Match(40, 40000), d64::Literal('z')},
                      true);
    seeds.push_back(b.Finish());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  standin::Host& h = fuzz::Presspack();
  const std::string stream(reinterpret_cast<const char*>(bytes), length);
  zer::ReadEveryWay(h, Scratch(), kDeflate64, stream, 0);
  fuzz::Settle();
  return 0;
}
