// Gzip files cut short: making them and reading them with zlib called directly
// (the zlib this test program links, which is the one Debian installs), for the
// suites that check the plug-in's reading of such files.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_data.h"
#include "test_support.h"

namespace gzip_cut {

// One gzip member of `data` at `level`, as gzwrite makes it.
inline std::string Gzip(const std::string& data, int level) {
  return test_support::ZlibDeflate(data, level, 16 + MAX_WBITS);
}

// For every length n of the gzip file `file` (one member), how many bytes
// zlib's inflate decodes from its first n bytes: the most a reader of the file
// cut to n bytes can deliver.
inline std::vector<size_t> DecodableByPrefix(const std::string& file, size_t dataSize) {
  std::vector<size_t> decodable(file.size() + 1, 0);
  z_stream strm{};
  if (inflateInit2(&strm, 16 + MAX_WBITS) != Z_OK) return decodable;
  std::string out(dataSize + 1, '\0');
  strm.next_out = reinterpret_cast<Bytef*>(out.data());
  strm.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  for (size_t n = 1; n <= file.size(); ++n) {
    if (rc == Z_OK || rc == Z_BUF_ERROR) {
      strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + n - 1));
      strm.avail_in = 1;
      rc = inflate(&strm, Z_NO_FLUSH);
    }
    decodable[n] = strm.total_out;
  }
  inflateEnd(&strm);
  return decodable;
}

// zlib's own reading of a gzip file with gzread in pieces of `piece` bytes,
// with a gzip buffer of `buffer` bytes (0: zlib's own).
struct ZlibReading {
  std::string bytes;
  int error = Z_OK;
};
inline ZlibReading GzreadAll(const std::filesystem::path& path, unsigned piece,
                             unsigned buffer = 0) {
  ZlibReading reading;
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return {"", Z_ERRNO};
  if (buffer != 0) gzbuffer(file, buffer);
  std::vector<char> chunk(piece);
  int got;
  while ((got = gzread(file, chunk.data(), piece)) > 0)
    reading.bytes.append(chunk.data(), static_cast<size_t>(got));
  gzerror(file, &reading.error);
  gzclose(file);
  return reading;
}

// The fault this suite pins, as it shows in zlib 1.2.13 itself: a text gzipped
// at level 6 and cut so that zlib, reading in pieces as large as its output
// buffer, gives exactly one output buffer's bytes and no error. By default the
// first 16,523 bytes of a text with zlib's own buffer (16 KiB of output); with
// `buffer` given, a text 20,000 bytes longer than that buffer's output (twice
// `buffer`). The cut is searched for with the zlib this program links, among
// the cuts where inflate first decodes a whole output buffer; nullopt if that
// zlib has no such cut (a mended zlib).
struct CleanReadingCut {
  std::string data;       // the whole text
  std::string file;       // the gzip file, cut
  size_t zlibDelivers;    // what zlib's gzread delivers from it, with no error
  size_t decodable;       // what inflate decodes from it
};
inline std::optional<CleanReadingCut> FindCleanReadingCut(const std::filesystem::path& scratch,
                                                          unsigned buffer = 0) {
  const size_t output = buffer == 0 ? 16384 : 2 * static_cast<size_t>(buffer);
  const std::string data = test_data::EnglishText(buffer == 0 ? 16523 : output + 20000, 1);
  const std::string whole = Gzip(data, 6);
  const std::vector<size_t> decodable = DecodableByPrefix(whole, data.size());
  const std::filesystem::path path = scratch / "search.gz";
  size_t first = 1;
  while (first < whole.size() && decodable[first] < output) ++first;
  for (size_t cut = first; cut < whole.size() && cut < first + 2048; ++cut) {
    test_support::WriteFile(path, whole.substr(0, cut));
    ZlibReading reading = GzreadAll(path, static_cast<unsigned>(output), buffer);
    if (reading.error == Z_OK && reading.bytes.size() < data.size()) {
      std::filesystem::remove(path);
      return CleanReadingCut{data, whole.substr(0, cut), reading.bytes.size(), decodable[cut]};
    }
  }
  std::filesystem::remove(path);
  return std::nullopt;
}

}  // namespace gzip_cut
