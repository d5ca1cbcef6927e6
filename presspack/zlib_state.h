// What zlib's own state of a stream tells that zlib's interface does not: whether
// a compressor can still take a dictionary, and whether a decompressor waits for
// one. The stream classes decide by these, not by fields a host program may assign.
#pragma once

#include <zlib.h>

// Whether the open compressor's stream can still take a preset dictionary: a zlib
// or raw stream on which deflate has not run since deflateInit2 or deflateReset.
// deflate's first call, with data or without, moves zlib past its initial state
// (a zlib stream's header goes out then); a gzip stream is never in it.
bool DeflateTakesDictionary(const z_stream& stream);

// Whether inflate stopped on the open stream to wait for a preset dictionary (it
// answered Z_NEED_DICT, and no dictionary has been taken since): zlib then holds
// the Adler-32 of the one it asks for in `adler`.
bool InflateAwaitsDictionary(const z_stream& stream);
