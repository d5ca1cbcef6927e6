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

// Inflates a stream given all at once, in the form `windowBits` gives (a zlib
// stream by default), stopping once the output exceeds `limit` bytes. A raw
// stream starts with `dict`; any other takes it when the stream asks for one.
inline Inflated Inflate(std::string_view input, size_t limit = SIZE_MAX,
                        int windowBits = MAX_WBITS, std::string_view dict = {}) {
  Inflated out;
  z_stream s = {};
  if (inflateInit2(&s, windowBits) != Z_OK) {
    out.code = Z_MEM_ERROR;
    return out;
  }
  auto setDictionary = [&] {
    return inflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict.data()),
                                static_cast<uInt>(dict.size()));
  };
  if (windowBits < 0 && !dict.empty() && (out.code = setDictionary()) != Z_OK) {
    inflateEnd(&s);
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
    if (out.code == Z_NEED_DICT && !dict.empty()) {
      out.code = setDictionary();
      if (out.code == Z_OK) continue;
    }
    if (out.code != Z_OK || (s.avail_out != 0 && s.avail_in == 0)) break;
  }
  inflateEnd(&s);
  return out;
}

// What zlib's inflate with gzip framing makes of `input`, member after member,
// with zero bytes after the last member taken as padding: `whole` when every
// member is whole and nothing else follows; the output stops once it exceeds
// `limit` bytes.
struct Gunzipped {
  bool whole = false;
  std::string data;       // every member's data, up to the first fault
  bool overflow = false;  // the output went past the limit
};

inline Gunzipped Gunzip(std::string_view input, size_t limit = SIZE_MAX) {
  Gunzipped out;
  z_stream s = {};
  if (input.empty() || inflateInit2(&s, 15 + 16) != Z_OK) return out;
  size_t at = 0;
  bool whole = true;
  while (whole && input.find_first_not_of('\0', at) != std::string_view::npos) {
    inflateReset(&s);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + at));
    s.avail_in = static_cast<uInt>(input.size() - at);
    int code;
    char chunk[16384];
    for (;;) {
      s.next_out = reinterpret_cast<Bytef*>(chunk);
      s.avail_out = sizeof chunk;
      code = inflate(&s, Z_NO_FLUSH);
      out.data.append(chunk, sizeof chunk - s.avail_out);
      if (out.data.size() > limit) {
        out.overflow = true;
        inflateEnd(&s);
        return out;
      }
      // Room left and the input used up without the member's end: it was cut.
      if (code != Z_OK || (s.avail_in == 0 && s.avail_out != 0)) break;
    }
    whole = code == Z_STREAM_END;
    at = input.size() - s.avail_in;
  }
  inflateEnd(&s);
  out.whole = whole;
  return out;
}

}  // namespace fuzz
