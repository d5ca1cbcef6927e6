/* zlib's crc32 and adler32 for libzip's test programs: the plug-in's zlib build
   leaves them to the plug-in (cmake/zlib.cmake), whose answers are these. */
#include <zlib.h>

uLong zlib_crc32(uLong start, const Bytef* bytes, uInt length);
uLong zlib_adler32(uLong start, const Bytef* bytes, uInt length);

uLong crc32(uLong start, const Bytef* bytes, uInt length) {
  return zlib_crc32(start, bytes, length);
}

uLong adler32(uLong start, const Bytef* bytes, uInt length) {
  return zlib_adler32(start, bytes, length);
}
