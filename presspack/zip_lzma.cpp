// Zip method 14 (LZMA): the algorithm records through which libzip reads and writes it,
// on liblzma's raw LZMA1 coder. libzip's table of methods names them (cmake/libzip.cmake).
//
// An entry's data is a header of 4 bytes (the version of the LZMA SDK that wrote it, 2
// bytes; the size of the properties, 2 bytes little-endian, always 5), the 5 property
// bytes (lc, lp and pb in one, (pb * 5 + lp) * 9 + lc; the dictionary size in four,
// little-endian), then raw LZMA1 data. General purpose bit 1 says that an end-of-stream
// marker ends the data; without it the data ends at the entry's uncompressed size.
//
// Reading: libzip hands the decoder the entry's size and flags (its `prepare`, added by
// our build) before each stream. With the size known the decoder is liblzma's LZMA1EXT
// held to exactly that many bytes, and a marker is taken only right after them, with or
// without bit 1: a stream that ends short, that goes on past the size with anything but
// the marker, or that has the marker earlier, is refused. So the decoder never gives more
// than the entry's size nor stops before it unnoticed; the CRC-32 of what it gave, and
// what follows the stream's end within the compressed size (left unread, as libzip does
// for deflate), are libzip's to check. Without a size (no zip entry lacks one) only a
// stream with a marker is read.
//
// Memory when reading: the dictionary the header names, but never more than the entry's
// size (no match reaches further back than the bytes already written), within the limit
// of one LZMA or XZ entry's decoder (ZIP_LZMA_DECODER_MEMLIMIT: 129 MiB); past it the
// entry fails with ZIP_ER_MEMORY before anything is allocated.
//
// Writing: liblzma's presets 0-9 (xz -0 .. -9, not "extreme": as slow again for no
// smaller output on text) as the level, an end-of-stream marker written and bit 1 set,
// as CPython's zipfile writes; the dictionary no larger than the data where its size is
// known, so that a small entry takes little memory.
#include <lzma.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include "zipint.h"
}

namespace {

constexpr zip_uint16_t kEndMarkerFlag = 0x0002;  // general purpose bit 1
constexpr uint32_t kHeaderSize = 4 + 5;          // the framing and LZMA1's properties
constexpr uint32_t kPropertiesSize = 5;
constexpr uint32_t kPropertiesMax = 9 * 5 * 5;   // lc 0-8, lp 0-4, pb 0-4

struct LzmaContext {
  zip_error_t* error;
  bool compress;
  bool endOfInput;
  bool coding;       // `stream` holds a coder (lzma_end is due)
  uint32_t preset;   // compressing: 0-9
  bool sizeKnown;    // what `prepare` learnt of the data
  bool endMarker;
  uint64_t size;
  uint8_t header[kHeaderSize];
  uint32_t headerDone;  // header bytes written, or gathered
  int failure;          // a ZIP_ER_ code to fail with at the next call: bytes came first
  lzma_stream stream;
};

void* Allocate(bool compress, int flags, zip_error_t* error) {
  if (compress && (flags < 0 || flags > 9)) {
    zip_error_set(error, ZIP_ER_INVAL, 0);
    return nullptr;
  }
  auto* c = static_cast<LzmaContext*>(std::calloc(1, sizeof(LzmaContext)));
  if (c == nullptr) {
    zip_error_set(error, ZIP_ER_MEMORY, 0);
    return nullptr;
  }
  c->error = error;
  c->compress = compress;
  c->preset = compress ? static_cast<uint32_t>(flags) : 0;
  return c;
}

void* CompressAllocate(zip_uint16_t, int flags, zip_error_t* error) {
  return Allocate(true, flags, error);
}

void* DecompressAllocate(zip_uint16_t, int, zip_error_t* error) {
  return Allocate(false, 0, error);
}

void EndCoding(LzmaContext* c) {
  if (c->coding) lzma_end(&c->stream);
  c->coding = false;
}

void Deallocate(void* context) {
  auto* c = static_cast<LzmaContext*>(context);
  EndCoding(c);
  std::free(c);
}

zip_uint16_t CompressFlags(void*) { return kEndMarkerFlag; }
zip_uint16_t DecompressFlags(void*) { return 0; }

bool Prepare(void* context, zip_stat_t* st, zip_file_attributes_t* attributes) {
  auto* c = static_cast<LzmaContext*>(context);
  c->sizeKnown = (st->valid & ZIP_STAT_SIZE) != 0;
  c->size = c->sizeKnown ? st->size : 0;
  c->endMarker = (attributes->valid & ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS) != 0 &&
                 (attributes->general_purpose_bit_flags & kEndMarkerFlag) != 0;
  return true;
}

bool Fail(LzmaContext* c, int code) {
  zip_error_set(c->error, code, 0);
  return false;
}

int CodeOf(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return ZIP_ER_MEMORY;
    case LZMA_DATA_ERROR:
    case LZMA_FORMAT_ERROR:
      return ZIP_ER_COMPRESSED_DATA;
    case LZMA_OPTIONS_ERROR:
      return ZIP_ER_COMPNOTSUPP;
    default:
      return ZIP_ER_INTERNAL;
  }
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The compressor of the level's preset and the header that goes before its output.
bool StartCompressor(LzmaContext* c) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, c->preset)) return Fail(c, ZIP_ER_INVAL);
  if (c->sizeKnown && c->size < options.dict_size) {
    uint32_t dictionary = LZMA_DICT_SIZE_MIN;
    while (dictionary < c->size) dictionary <<= 1;
    options.dict_size = dictionary;
  }
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret ret = lzma_raw_encoder(&c->stream, filters);
  if (ret != LZMA_OK) return Fail(c, CodeOf(ret));
  c->coding = true;
  c->header[0] = LZMA_VERSION_MAJOR;
  c->header[1] = LZMA_VERSION_MINOR;
  c->header[2] = kPropertiesSize;
  c->header[3] = 0;
  c->header[4] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
  Put32(c->header + 5, options.dict_size);
  return true;
}

bool Start(void* context) {
  auto* c = static_cast<LzmaContext*>(context);
  EndCoding(c);
  const lzma_stream fresh = LZMA_STREAM_INIT;
  c->stream = fresh;
  c->endOfInput = false;
  c->headerDone = 0;
  c->failure = 0;
  return c->compress ? StartCompressor(c) : true;
}

bool End(void* context) {
  EndCoding(static_cast<LzmaContext*>(context));
  return true;
}

bool Input(void* context, zip_uint8_t* data, zip_uint64_t length) {
  auto* c = static_cast<LzmaContext*>(context);
  if (length > SIZE_MAX) return Fail(c, ZIP_ER_INVAL);
  c->stream.next_in = data;
  c->stream.avail_in = static_cast<size_t>(length);
  return true;
}

void EndOfInput(void* context) { static_cast<LzmaContext*>(context)->endOfInput = true; }

zip_compression_status_t Compress(LzmaContext* c, zip_uint8_t* data, zip_uint64_t* length) {
  const size_t room = *length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(*length);
  size_t written = 0;
  if (c->headerDone < kHeaderSize) {
    written = kHeaderSize - c->headerDone < room ? kHeaderSize - c->headerDone : room;
    std::memcpy(data, c->header + c->headerDone, written);
    c->headerDone += static_cast<uint32_t>(written);
    if (written == room) {
      *length = written;
      return ZIP_COMPRESSION_OK;
    }
  }
  c->stream.next_out = data + written;
  c->stream.avail_out = room - written;
  const lzma_ret ret = lzma_code(&c->stream, c->endOfInput ? LZMA_FINISH : LZMA_RUN);
  *length = room - c->stream.avail_out;
  switch (ret) {
    case LZMA_STREAM_END:
      return ZIP_COMPRESSION_END;
    case LZMA_OK:
    case LZMA_BUF_ERROR:  // no progress: the input is used up
      if (c->stream.avail_out == 0 || (ret == LZMA_OK && c->stream.avail_in != 0)) {
        return ZIP_COMPRESSION_OK;
      }
      if (c->stream.avail_in == 0 && !c->endOfInput) return ZIP_COMPRESSION_NEED_DATA;
      break;
    default:
      break;
  }
  Fail(c, CodeOf(ret));
  return ZIP_COMPRESSION_ERROR;
}

// The decoder of the gathered header, for the entry's size as `prepare` gave it.
bool StartDecompressor(LzmaContext* c) {
  const uint8_t* h = c->header;
  if ((h[2] | h[3] << 8) != kPropertiesSize) return Fail(c, ZIP_ER_COMPRESSED_DATA);
  uint32_t properties = h[4];
  if (properties >= kPropertiesMax) return Fail(c, ZIP_ER_COMPRESSED_DATA);
  lzma_options_lzma options;
  std::memset(&options, 0, sizeof options);
  options.lc = properties % 9;
  properties /= 9;
  options.lp = properties % 5;
  options.pb = properties / 5;
  // liblzma decodes lc + lp up to 4, what every encoder's presets write; 7-Zip writes
  // more only when asked.
  if (options.lc + options.lp > LZMA_LCLP_MAX) return Fail(c, ZIP_ER_COMPNOTSUPP);
  options.dict_size = Get32(h + 5);
  if (c->sizeKnown) {
    if (c->size < options.dict_size) {
      options.dict_size = c->size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN
                                                       : static_cast<uint32_t>(c->size);
    }
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, c->size);
  } else if (c->endMarker) {
    lzma_set_ext_size(options, UINT64_MAX);
  } else {
    return Fail(c, ZIP_ER_INCONS);  // neither a size nor a marker: where would it end?
  }
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const uint64_t memory = lzma_raw_decoder_memusage(filters);
  if (memory == UINT64_MAX) return Fail(c, ZIP_ER_COMPNOTSUPP);
  if (memory > ZIP_LZMA_DECODER_MEMLIMIT) return Fail(c, ZIP_ER_MEMORY);
  const lzma_ret ret = lzma_raw_decoder(&c->stream, filters);
  if (ret != LZMA_OK) return Fail(c, CodeOf(ret));
  c->coding = true;
  return true;
}

// A failure after bytes were decoded is told at the next call: libzip drops the output
// of a call that fails, so every reader meets it after the same bytes, whatever its
// buffer. Input used up at the end of the entry's data is a stream cut short
// (ZIP_ER_EOF), also inside the header.
zip_compression_status_t Decompress(LzmaContext* c, zip_uint8_t* data, zip_uint64_t* length) {
  const size_t room = *length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(*length);
  *length = 0;
  if (c->failure != 0) {
    Fail(c, c->failure);
    return ZIP_COMPRESSION_ERROR;
  }
  if (!c->coding) {
    while (c->headerDone < kHeaderSize && c->stream.avail_in > 0) {
      c->header[c->headerDone++] = *c->stream.next_in++;
      --c->stream.avail_in;
    }
    if (c->headerDone < kHeaderSize) {
      if (!c->endOfInput) return ZIP_COMPRESSION_NEED_DATA;
      Fail(c, ZIP_ER_EOF);
      return ZIP_COMPRESSION_ERROR;
    }
    if (!StartDecompressor(c)) return ZIP_COMPRESSION_ERROR;
  }
  c->stream.next_out = data;
  c->stream.avail_out = room;
  const lzma_ret ret = lzma_code(&c->stream, LZMA_RUN);
  const size_t written = room - c->stream.avail_out;
  *length = written;
  int code;
  switch (ret) {
    case LZMA_STREAM_END:
      return ZIP_COMPRESSION_END;
    case LZMA_OK:
    case LZMA_BUF_ERROR:  // no progress: the input is used up
      if (c->stream.avail_out == 0 || (ret == LZMA_OK && c->stream.avail_in != 0)) {
        return ZIP_COMPRESSION_OK;
      }
      if (c->stream.avail_in != 0) {
        code = ZIP_ER_INTERNAL;
      } else if (!c->endOfInput) {
        return ZIP_COMPRESSION_NEED_DATA;
      } else {
        code = ZIP_ER_EOF;
      }
      break;
    default:
      code = CodeOf(ret);
      break;
  }
  if (written != 0) {
    c->failure = code;
    return ZIP_COMPRESSION_OK;
  }
  Fail(c, code);
  return ZIP_COMPRESSION_ERROR;
}

zip_compression_status_t Process(void* context, zip_uint8_t* data, zip_uint64_t* length) {
  auto* c = static_cast<LzmaContext*>(context);
  return c->compress ? Compress(c, data, length) : Decompress(c, data, length);
}

}  // namespace

// Hidden, as libzip's own records are (a DLL exports only what it is told to).
#if defined(_WIN32)
#define ZIP_LZMA_HIDDEN
#else
#define ZIP_LZMA_HIDDEN __attribute__((visibility("hidden")))
#endif
extern "C" {
ZIP_LZMA_HIDDEN zip_compression_algorithm_t zip_algorithm_lzma_compress = {
    CompressAllocate,  // allocate
    Deallocate,        // deallocate
    CompressFlags,     // general_purpose_bit_flags: bit 1, the marker written
    63,                // version_needed: 6.3, as the zip format says for LZMA
    Start,             // start
    End,               // end
    Input,             // input
    EndOfInput,        // end_of_input
    Process,           // process
    Prepare,           // prepare: the data's size, for the dictionary
};
ZIP_LZMA_HIDDEN zip_compression_algorithm_t zip_algorithm_lzma_decompress = {
    DecompressAllocate,  // allocate
    Deallocate,          // deallocate
    DecompressFlags,     // general_purpose_bit_flags
    63,                  // version_needed
    Start,               // start
    End,                 // end
    Input,               // input
    EndOfInput,          // end_of_input
    Process,             // process
    Prepare,             // prepare: the entry's size and bit 1
};
}
