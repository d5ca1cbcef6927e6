// The fuzz input as an LZMA entry (zip method 14), read through ZipArchiveQRT. First
// the entry states 1 MiB (or the most its bytes can give) and is read in pieces, which
// gives what the stream decodes to before it ends or fails; then an archive that states
// exactly that (its size and CRC-32) is read whole by ReadEntry, in pieces of a few
// sizes, and by ExtractAll. The readings must agree: the same bytes, or the same
// failure with a Lasterror and a message; and no crash, leak or unbounded memory
// (the header names any dictionary, up to 4 GiB).
//
// Input: one byte whose lowest bit is the entry's general purpose bit 1 (an
// end-of-stream marker follows the data), then the entry's data as it is: the framing,
// the 5 property bytes, the LZMA1 stream.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fuzz_host.h"
#include "zip_entry_readings.h"

namespace {

namespace fs = std::filesystem;
namespace zer = zip_entry_readings;

// LZMA gives at most about 7,150 bytes per byte; OpenEntry may refuse a header.
constexpr zer::Method kLzma = {14, 7200, true};

const fs::path& Scratch() {
  static const fs::path path =
      fs::temp_directory_path() / ("zip-lzma-fuzz-" + std::to_string(getpid()));
  return path;
}

// 7-Zip's LZMA entry of `data` at `level`, with the end-of-stream marker or without:
// the fuzz input of it (the flags byte, then the entry's stored bytes), or nothing when
// 7z is not there (or stores the data as it is).
std::string SevenZip(const std::string& data, int level, bool marker) {
  const std::optional<zer::SevenZipEntry> entry = zer::SevenZip(
      data, std::string("-mm=LZMA:eos") + (marker ? "" : "=off") + " -mx=" + std::to_string(level),
      kLzma, fs::temp_directory_path() / ("zip-lzma-seed-" + std::to_string(getpid())));
  if (!entry) return "";
  return std::string(1, static_cast<char>(entry->flags & 2 ? 1 : 0)) + entry->stored;
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  // 7-Zip's streams of the samples, at two levels, with the marker and without.
  for (const std::string& sample : fuzz::SampleData()) {
    if (sample.size() > 70000) continue;
    for (int level : {1, 9}) {
      for (bool marker : {false, true}) {
        std::string input = SevenZip(sample, level, marker);
        if (!input.empty()) seeds.push_back(input);
      }
    }
  }
  // The empty stream with its marker, as CPython writes it for no data (LZMA SDK 9.4,
  // lc 3 lp 0 pb 2, a dictionary of 8 MiB), and a header naming 4 GiB before it.
  const std::string empty("\x00\x83\xff\xfb\xff\xff\xc0\x00\x00\x00", 10);
  seeds.push_back(std::string("\x01\x09\x04\x05\x00\x5d\x00\x00\x80\x00", 10) + empty);
  seeds.push_back(std::string("\x01\x09\x04\x05\x00\x5d\xff\xff\xff\xff", 10) + empty);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  standin::Host& h = fuzz::Presspack();
  fuzz::Input input(bytes, length);
  const uint16_t flags = (input.Take<uint8_t>() & 1) != 0 ? 2 : 0;
  zer::ReadEveryWay(h, Scratch(), kLzma, input.Rest(), flags);
  fuzz::Settle();
  return 0;
}
