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

// zlib's own reading of a gzip file with gzread in pieces of `piece` bytes.
struct ZlibReading {
  std::string bytes;
  int error = Z_OK;
};
inline ZlibReading GzreadAll(const std::filesystem::path& path, unsigned piece) {
  ZlibReading reading;
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return {"", Z_ERRNO};
  std::vector<char> buffer(piece);
  int got;
  while ((got = gzread(file, buffer.data(), piece)) > 0) reading.bytes.append(buffer.data(), static_cast<size_t>(got));
  gzerror(file, &reading.error);
  gzclose(file);
  return reading;
}

// The fault this suite pins, as it shows in zlib 1.2.13 itself: the first
// 16,523 bytes of a text, gzip level 6, cut so that zlib's 16 KiB reads give
// exactly 16,384 bytes and no error. The cut is searched for, from the longest
// down, with the zlib this program links; nullopt if that zlib has no such cut
// (a mended zlib).
struct CleanReadingCut {
  std::string data;       // the whole text
  std::string file;       // the gzip file, cut
  size_t zlibDelivers;    // what zlib's gzread delivers from it, with no error
  size_t decodable;       // what inflate decodes from it
};
inline std::optional<CleanReadingCut> FindCleanReadingCut(const std::filesystem::path& scratch) {
  const std::string data = test_data::EnglishText(16523, 1);
  const std::string whole = Gzip(data, 6);
  const std::vector<size_t> decodable = DecodableByPrefix(whole, data.size());
  const std::filesystem::path path = scratch / "search.gz";
  for (size_t cut = whole.size() - 1; cut > 0 && decodable[cut] >= 16384; --cut) {
    test_support::WriteFile(path, whole.substr(0, cut));
    ZlibReading reading = GzreadAll(path, 16384);
    if (reading.error == Z_OK && reading.bytes.size() < data.size()) {
      std::filesystem::remove(path);
      return CleanReadingCut{data, whole.substr(0, cut), reading.bytes.size(), decodable[cut]};
    }
  }
  std::filesystem::remove(path);
  return std::nullopt;
}

}  // namespace gzip_cut
