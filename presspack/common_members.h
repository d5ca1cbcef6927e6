// Members that every Presspack class carries with one function each: the methods
// Adler32 and CRC32 and the read-only property Version. None reads its object.
// Also the checksum arithmetic that the global checksum methods share with them.
#pragma once

#include <zlib.h>

#include "host_interface.h"
#include "records.h"

// zlib's running checksums, crc32 and adler32, share this shape.
using ChecksumFunction = uLong (*)(uLong start, const Bytef* bytes, uInt length);

// zlib's crc32 and adler32, answer for answer (null bytes included), computed by
// libdeflate's faster code wherever the two agree. zlib itself calls them too:
// its crc32 and adler32 are these, and its own code goes by the names below.
uLong CRC32Checksum(uLong start, const Bytef* bytes, uInt length);
uLong Adler32Checksum(uLong start, const Bytef* bytes, uInt length);

// zlib's own crc32 and adler32, renamed where zlib is built (cmake/zlib.cmake).
extern "C" uLong zlib_crc32(uLong start, const Bytef* bytes, uInt length);
extern "C" uLong zlib_adler32(uLong start, const Bytef* bytes, uInt length);

// Checksums cross the boundary as the same 32 bits both ways: a value of 2^31 or
// more is negative in the host, and passed back it continues the same checksum.
inline int32_t ChecksumToHost(uLong value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}
inline uLong ChecksumFromHost(int32_t value) { return static_cast<uint32_t>(value); }

// The running checksum `start` continued over a host string's bytes; a nil
// string reads as no bytes, so start comes back unchanged.
int32_t StringChecksum(ChecksumFunction checksum, int32_t start, HostString data);

// Adler32(start as integer, data as string) as integer.
int32_t CommonAdler32(HostObject object, int32_t start, HostString data);

// CRC32(start as integer, data as string) as integer.
int32_t CommonCRC32(HostObject object, int32_t start, HostString data);

// Version getter: zlib's version text, ASCII encoded.
HostString CommonVersionGetter(HostObject object);

// The rows each class puts into its own method and property tables.
#define COMMON_ADLER32_METHOD \
  {HOST_FUNCTION(CommonAdler32), nullptr, "Adler32(start as integer, data as string) as integer", kMethodFlags}
#define COMMON_CRC32_METHOD \
  {HOST_FUNCTION(CommonCRC32), nullptr, "CRC32(start as integer, data as string) as integer", kMethodFlags}
#define COMMON_VERSION_PROPERTY \
  {nullptr, "Version", "String", kPropertyFlags, HOST_FUNCTION(CommonVersionGetter), nullptr, 0, nullptr, nullptr, nullptr}

// zlib's named values as the classes declare them to host programs, each spelled
// once here with zlib's number; a class's constant table lists the rows that its
// members take or answer.
#define ZLIB_CONSTANT(declaration) {declaration, nullptr, nullptr}
// levels
#define CONST_NO_COMPRESSION      ZLIB_CONSTANT("kNoCompression = 0")
#define CONST_BEST_SPEED          ZLIB_CONSTANT("kBestSpeed = 1")
#define CONST_BEST_COMPRESSION    ZLIB_CONSTANT("kBestCompression = 9")
#define CONST_DEFAULT_COMPRESSION ZLIB_CONSTANT("kDefaultCompression = -1")
// strategies
#define CONST_FILTERED            ZLIB_CONSTANT("kFiltered = 1")
#define CONST_HUFFMAN_ONLY        ZLIB_CONSTANT("kHuffmanOnly = 2")
#define CONST_RLE                 ZLIB_CONSTANT("kRLE = 3")
#define CONST_FIXED               ZLIB_CONSTANT("kFixed = 4")
#define CONST_DEFAULT_STRATEGY    ZLIB_CONSTANT("kDefaultStrategy = 0")
// flush values
#define CONST_NO_FLUSH            ZLIB_CONSTANT("kNoFlush = 0")
#define CONST_SYNC_FLUSH          ZLIB_CONSTANT("kSyncFlush = 2")
#define CONST_FULL_FLUSH          ZLIB_CONSTANT("kFullFlush = 3")
#define CONST_FINISH              ZLIB_CONSTANT("kFinish = 4")
// window bits (the stream classes' InitZip2) and memory levels
#define CONST_FORMAT_ZLIB         ZLIB_CONSTANT("kFormatZlib = 15")
#define CONST_FORMAT_RAW          ZLIB_CONSTANT("kFormatRaw = -15")
#define CONST_FORMAT_GZIP         ZLIB_CONSTANT("kFormatGzip = 31")
#define CONST_FORMAT_AUTO         ZLIB_CONSTANT("kFormatAuto = 47")
#define CONST_DEFAULT_MEM_LEVEL   ZLIB_CONSTANT("kDefaultMemLevel = 8")
#define CONST_MAX_MEM_LEVEL       ZLIB_CONSTANT("kMaxMemLevel = 9")
// result codes
#define CONST_OK                  ZLIB_CONSTANT("kOK = 0")
#define CONST_STREAM_END          ZLIB_CONSTANT("kStreamEnd = 1")
#define CONST_NEED_DICT           ZLIB_CONSTANT("kNeedDict = 2")
#define CONST_ERRNO               ZLIB_CONSTANT("kErrNo = -1")
#define CONST_STREAM_ERROR        ZLIB_CONSTANT("kStreamError = -2")
#define CONST_DATA_ERROR          ZLIB_CONSTANT("kDataError = -3")
#define CONST_MEM_ERROR           ZLIB_CONSTANT("kMemError = -4")
#define CONST_BUF_ERROR           ZLIB_CONSTANT("kBufError = -5")
