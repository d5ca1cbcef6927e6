// What the zip class stores for an entry deflated at Close since 1.3.0: libdeflate's
// raw deflate of the whole data at the entry's level (1 to 9 as they are), made
// here by libdeflate built from Debian's source, as the plug-in takes it.
#pragma once

#include <libdeflate.h>

#include <string>

namespace libdeflate_reference {

inline std::string RawDeflate(const std::string& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

}  // namespace libdeflate_reference
