// Members that every Presspack class carries with one function each: the methods
// Adler32 and CRC32 and the read-only property Version. None reads its object.
#pragma once

#include "host_interface.h"
#include "records.h"

// Adler32(start as integer, data as string) as integer: the running Adler-32 of
// start continued over data's bytes; start unchanged for a nil string.
int32_t CommonAdler32(HostObject object, int32_t start, HostString data);

// CRC32(start as integer, data as string) as integer: likewise for CRC-32.
int32_t CommonCRC32(HostObject object, int32_t start, HostString data);

// Version getter: zlib's version text, ASCII encoded.
HostString CommonVersionGetter(HostObject object);

// The record rows each class puts into its own tables.
#define COMMON_ADLER32_METHOD \
  {HOST_FUNCTION(CommonAdler32), nullptr, "Adler32(start as integer, data as string) as integer", kMethodFlags}
#define COMMON_CRC32_METHOD \
  {HOST_FUNCTION(CommonCRC32), nullptr, "CRC32(start as integer, data as string) as integer", kMethodFlags}
#define COMMON_VERSION_PROPERTY \
  {nullptr, "Version", "String", kPropertyFlags, HOST_FUNCTION(CommonVersionGetter), nullptr, 0, nullptr, nullptr, nullptr}

// Checksums cross the boundary as the same 32 bits both ways.
inline uint32_t ChecksumFromHost(int32_t value) { return static_cast<uint32_t>(value); }
inline int32_t ChecksumToHost(unsigned long value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}
