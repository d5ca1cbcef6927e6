// zlib's inflate called directly: the reference that the plug-in's
// decompressors are held to.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace fuzz {

struct Inflated {
  int code = Z_OK;        // inflate's last answer: Z_STREAM_END for a whole stream
  std::string data;       // everything inflate produced, up to the end or the error
  bool overflow = false;  // the output went past the limit
};

// Inflates a zlib stream given all at once, stopping once the output exceeds
// `limit` bytes.
inline Inflated Inflate(std::string_view input, size_t limit = SIZE_MAX) {
  Inflated out;
  z_stream s = {};
  if (inflateInit(&s) != Z_OK) {
    out.code = Z_MEM_ERROR;
    return out;
  }
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  s.avail_in = static_cast<uInt>(input.size());
  char chunk[16384];
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(chunk);
    s.avail_out = sizeof chunk;
    out.code = inflate(&s, Z_NO_FLUSH);
    out.data.append(chunk, sizeof chunk - s.avail_out);
    if (out.data.size() > limit) {
      out.overflow = true;
      break;
    }
    if (out.code != Z_OK || (s.avail_out != 0 && s.avail_in == 0)) break;
  }
  inflateEnd(&s);
  return out;
}

}  // namespace fuzz
