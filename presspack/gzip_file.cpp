// GZipFileQRT: reading and writing gzip files through zlib's gzip file functions.
//
// Open(file, mode) as boolean      opens a folder item with a zlib mode text ("rb" for nil);
//                                  on Windows a path in UTF-8 by its Unicode name
// Close                            finishes and closes the file; also the destructor
// Write(data) / Read(count)        strings of bytes in and out
// WriteByte(value) / ReadByte      single bytes (WriteByte takes the low 8 bits)
// SetParameter(level, strategy)    compression level -1..9 and strategy 0..4 while writing
//                                  (a transparent file accepts valid values and ignores them)
// Flush(flush) / Rewind            zlib's gzflush and gzrewind
// Handle, Lasterror                fields at bytes 0 and 4, read and written by the host
// EOF, ErrorMessage, ErrorCode     zlib's end-of-input and error state; Lasterror untouched;
//                                  EOF also true once zlib reports damage in a file being read
// Position                         gztell / gzseek in the uncompressed data; while writing,
//                                  forward only, the gap written as zeros at once; -1 past
//                                  2^31 - 1, where moves still count from the true place
//
// Lasterror is 0 after success, -1 after a failure without a zlib code (and whenever
// a method finds no file open), or zlib's code. While no file is open and Lasterror is
// not 0, Open refuses until Close or a write of 0 to Lasterror.
//
// The zlib handle lives in a private field; Handle only shows a token of it. A file
// counts as open only while Handle still holds that token, so a host program that
// overwrites Handle cannot make the class hand zlib a bogus pointer: the class then
// acts as with no file open, and the file it still holds is closed (with its gzip
// trailer) by the next Open, by Close or by the destructor.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "bindings.h"
#include "common_members.h"
#include "global_memory.h"
#include "presspack_classes.h"
#include "registration.h"
#include "utf8_text.h"

namespace {

struct GZipFileData {
  int32_t handle;     // byte 0, Handle: token of `file`, 0 when no file is open
  int32_t lasterror;  // byte 4, Lasterror
  gzFile file;        // the handle gzopen gave, or nil
  bool writing;       // `file` was opened for writing (or appending)
  bool transparent;   // ...and is written as it stands, without gzip
  // The decoded bytes in zlib's buffer that ReadByte reads on its own, from
  // `byteNext` up to `byteEnd`, while Handle still shows `byteHandle`; zlib's
  // counters catch up in SettleBytesRead.
  const unsigned char* byteNext;
  const unsigned char* byteEnd;
  int32_t byteHandle;
};

static_assert(offsetof(GZipFileData, handle) == 0);
static_assert(offsetof(GZipFileData, lasterror) == 4);

constexpr int32_t kFailed = -1;  // a failure that zlib gives no code for

// zlib's gzip buffer size for a file opened for reading (gzbuffer), set before the
// first read: zlib takes three times this, an input buffer of this size and an output
// buffer twice as large. Chosen by measurement against zlib's own 8 KiB, with the same
// data read: on Linux 128 KiB reads text about 1.15x as fast with Read(65536) and 1.1x
// with ReadByte, incompressible data 1.13x, and 112 KiB reads as fast as 128 KiB while
// the buffers and zlib's state stay below 400 KB. On Windows (measured under Wine,
// zlib's reads and ours taken in turn) 16 KiB read random letters with Read at
// 1.00-1.05x in runs beside the other cases, where 32 KiB gave 0.94-0.98x, and text
// only 2% slower than 32 KiB; larger buffers read slower, and 8 KiB left ReadByte
// further behind zlib. ReadByte there is about zlib's speed with any of them,
// 0.93-1.07x from one process to the next. A file being written keeps zlib's own
// buffer: a larger one writes no faster, and zlib would cut level-0 output into other
// stored blocks than it does by default.
#if defined(_WIN32)
constexpr unsigned kGzipReadBufferSize = 16384;
#else
constexpr unsigned kGzipReadBufferSize = 114688;
#endif

// The 32-bit value that Handle shows for a zlib handle: the pointer itself where it
// fits, else its two halves folded; never 0, so an open file never looks closed.
int32_t HandleToken(gzFile file) {
  uintptr_t address = reinterpret_cast<uintptr_t>(file);
  uint32_t token = static_cast<uint32_t>(address);
  if constexpr (sizeof(uintptr_t) > sizeof(uint32_t)) {
    token ^= static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32);
  }
  return static_cast<int32_t>(token != 0 ? token : 1);
}

// The direction and transparency of a mode text, read as gzopen reads it: the
// last of r, w and a decides the direction, and T anywhere asks for plain output
// (which gzopen refuses for reading).
void ReadMode(GZipFileData* data, const char* mode) {
  data->writing = false;
  data->transparent = false;
  for (; *mode != '\0'; ++mode) {
    if (*mode == 'r') data->writing = false;
    if (*mode == 'w' || *mode == 'a') data->writing = true;
    if (*mode == 'T') data->transparent = true;
  }
}

// A folder opens for reading on Linux, and zlib then reads it as an empty file
// after a failing read; Windows refuses to open it. Checked only there.
bool IsFolder(const char* path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

// gzopen on the host's path. Windows reads gzopen's path in the ANSI code page;
// a path in UTF-8 with letters beyond ASCII would name another file there, so it
// goes to gzopen_w as UTF-16. Every other path goes to gzopen as it always did.
gzFile OpenPath(const char* path, const char* mode) {
#if defined(_WIN32)
  if (IsUtf8BeyondAscii(path)) {
    wchar_t* wide = NewWideText(path, true);
    if (wide == nullptr) return nullptr;
    gzFile opened = gzopen_w(wide, mode);
    GlobalFree(wide);
    return opened;
  }
#endif
  return gzopen(path, mode);
}

GZipFileData* DataOf(HostObject object) {
  return InstanceDataOf<GZipFileData>(object, GZipFileClass);
}

// Tells zlib how many of its buffered bytes ReadByte has taken, as zlib's gzgetc
// macro would have one at a time (the fields of gzFile_s that zlib.h shows for
// it), so that every other zlib call finds its buffer and position as they are.
void SettleBytesRead(GZipFileData* data) {
  if (data->byteNext == nullptr) return;
  gzFile file = data->file;
  unsigned taken = static_cast<unsigned>(data->byteNext - file->next);
  file->have -= taken;
  file->next += taken;
  file->pos += taken;
  data->byteNext = nullptr;
  data->byteEnd = nullptr;
}

// The open file, or nil when none is open or Handle no longer shows ours; zlib's
// state is settled first, for every caller is about to call zlib.
gzFile OpenFile(GZipFileData* data) {
  if (data->file == nullptr) return nullptr;
  SettleBytesRead(data);
  if (data->handle != HandleToken(data->file)) return nullptr;
  return data->file;
}

// Closes the file the class holds although Handle was overwritten; nobody asked for
// its outcome, so none is reported. The host's value in Handle stays.
void CloseOrphanedFile(GZipFileData* data) {
  if (data->file == nullptr || OpenFile(data) != nullptr) return;
  gzFile orphan = data->file;
  data->file = nullptr;
  gzclose(orphan);
}

// Clears the handle before zlib frees it, whatever gzclose answers. `file` came
// from OpenFile, which left ReadByte no bytes to take from zlib's buffer (as the
// OpenFile in CloseOrphanedFile does there).
int32_t CloseOpenFile(GZipFileData* data, gzFile file) {
  data->file = nullptr;
  data->handle = 0;
  return gzclose(file);
}

void GZipFileConstructor(HostObject) {}

bool GZipFileOpen(HostObject object, HostFolderItem file, HostString mode) {
  GZipFileData* data = DataOf(object);
  CloseOrphanedFile(data);
  if (gzFile open = OpenFile(data)) {
    data->lasterror = CloseOpenFile(data, open);
    if (data->lasterror != Z_OK) return false;
  }
  if (data->lasterror != 0) return false;
  data->lasterror = kFailed;
  const char* modeText = mode != nullptr ? HostStringBytes(mode) : "rb";
  if (file == nullptr) return false;
  HostString path = REALpathFromFolderItem(file);
  if (path == nullptr) return false;
  ReadMode(data, modeText);
  const char* pathText = HostStringBytes(path);
  gzFile opened = !data->writing && IsFolder(pathText) ? nullptr : OpenPath(pathText, modeText);
  REALUnlockString(path);
  if (opened == nullptr) return false;
  if (!data->writing) gzbuffer(opened, kGzipReadBufferSize);
  data->file = opened;
  data->handle = HandleToken(opened);
  data->lasterror = 0;
  return true;
}

void GZipFileClose(HostObject object) {
  GZipFileData* data = DataOf(object);
  CloseOrphanedFile(data);
  gzFile open = OpenFile(data);
  data->lasterror = open != nullptr ? CloseOpenFile(data, open) : 0;
}

void GZipFileWrite(HostObject object, HostString bytes) {
  GZipFileData* data = DataOf(object);
  data->lasterror = kFailed;
  gzFile open = OpenFile(data);
  if (open == nullptr || bytes == nullptr) return;
  unsigned length = static_cast<unsigned>(HostStringLength(bytes));
  if (gzwrite(open, HostStringBytes(bytes), length) == static_cast<int>(length)) {
    data->lasterror = 0;
  }
}

HostString GZipFileRead(HostObject object, int32_t count) {
  GZipFileData* data = DataOf(object);
  data->lasterror = kFailed;
  gzFile open = OpenFile(data);
  if (open == nullptr || count <= 0) return nullptr;
  void* buffer = GlobalAlloc(GPTR, static_cast<SIZE_T>(count));
  if (buffer == nullptr) return nullptr;
  HostString result = nullptr;
  int got = gzread(open, buffer, static_cast<unsigned>(count));
  if (got >= 0) {
    // gzread ends a file cut short like a clean end; only gzerror tells them apart.
    int code = Z_OK;
    gzerror(open, &code);
    if (got > 0) {
      result = NewHostString(buffer, got, kEncodingUnknown);
      // Bytes that no string could hold are lost; that must not read as the end.
      // A short read with zlib's error set ended at the cut: its bytes come, and
      // the cut shows now, not only in the next Read. A full read may leave
      // decoded bytes behind, so it waits for the read that takes the last.
      if (result != nullptr) data->lasterror = got < count ? code : 0;
    } else if (code == Z_OK) {
      data->lasterror = 0;
    }
  }
  GlobalFree(buffer);
  return result;
}

void GZipFileWriteByte(HostObject object, int32_t value) {
  GZipFileData* data = DataOf(object);
  data->lasterror = kFailed;
  gzFile open = OpenFile(data);
  if (open != nullptr && gzputc(open, value) != -1) data->lasterror = 0;
}

// DataOf for the calls made once per byte. Position-independent i386 code
// reaches the class record through a helper call that returns its own address,
// and that call measured as costly as the rest of ReadByte (1.5-2 ns); a call to
// the next instruction, popped at once, finds the same address at a third of the
// cost. It returns nowhere, which a shadow stack would refuse, but 32-bit Linux
// processes have none.
GZipFileData* ByteDataOf(HostObject object) {
#if defined(__i386__) && defined(__PIC__) && !defined(_WIN32)
  const char* got;
  int32_t offset;
  asm("call 1f\n1:\tpopl %0\n\taddl $_GLOBAL_OFFSET_TABLE_+(.-1b), %0" : "=r"(got));
  asm("movl GZipFileClass@GOTOFF+%c2(%1), %0"
      : "=r"(offset)
      : "r"(got), "i"(offsetof(ClassDefinition, instanceDataOffset)));
  return reinterpret_cast<GZipFileData*>(reinterpret_cast<char*>(object) + offset);
#else
  return DataOf(object);
#endif
}

// A host program calls ReadByte once per byte, so the call itself is most of its
// cost: while zlib's buffer holds decoded bytes, they are read here without
// zlib's counters, which SettleBytesRead brings up to date before the next zlib
// call. Only a Handle that still shows the file reads them.
[[gnu::noinline]] int32_t ReadByteThroughZlib(GZipFileData* data);

int32_t GZipFileReadByte(HostObject object) {
  GZipFileData* data = ByteDataOf(object);
  if (data->byteNext != data->byteEnd && data->handle == data->byteHandle) {
    data->lasterror = 0;
    return *data->byteNext++;
  }
  return ReadByteThroughZlib(data);
}

int32_t ReadByteThroughZlib(GZipFileData* data) {
  data->lasterror = kFailed;
  gzFile open = OpenFile(data);
  if (open == nullptr) return -1;
  int value = gzgetc(open);
  if (value == -1) return -1;
  data->lasterror = 0;
  data->byteNext = open->next;
  data->byteEnd = open->next + open->have;
  data->byteHandle = data->handle;
  return value;
}

void GZipFileSetParameter(HostObject object, int32_t level, int32_t strategy) {
  GZipFileData* data = DataOf(object);
  gzFile open = OpenFile(data);
  if (open == nullptr) {
    data->lasterror = kFailed;
    return;
  }
  // zlib accepts these and then fails every later write, losing the data.
  bool levelValid = level >= Z_DEFAULT_COMPRESSION && level <= Z_BEST_COMPRESSION;
  bool strategyValid = strategy >= Z_DEFAULT_STRATEGY && strategy <= Z_FIXED;
  if (!levelValid || !strategyValid) {
    data->lasterror = Z_STREAM_ERROR;
  } else if (data->transparent) {
    // Nothing to change, and zlib would call its compressor, which it never set up.
    data->lasterror = Z_OK;
  } else {
    data->lasterror = gzsetparams(open, level, strategy);
  }
}

void GZipFileFlush(HostObject object, int32_t flush) {
  GZipFileData* data = DataOf(object);
  gzFile open = OpenFile(data);
  data->lasterror = open != nullptr ? gzflush(open, flush) : kFailed;
}

void GZipFileRewind(HostObject object) {
  GZipFileData* data = DataOf(object);
  gzFile open = OpenFile(data);
  data->lasterror = open != nullptr ? gzrewind(open) : kFailed;
}

// True also once zlib reports an error on a file being read: gzeof stays 0 after
// damage, and a loop on EOF would spin. A cut file's Z_BUF_ERROR waits for gzeof,
// which rises once the bytes decoded before the cut have been read.
bool GZipFileEOFGetter(HostObject object) {
  GZipFileData* data = DataOf(object);
  gzFile open = OpenFile(data);
  if (open == nullptr || gzeof(open) == 1) return true;
  if (data->writing) return false;
  int code = Z_OK;
  gzerror(open, &code);
  return code != Z_OK && code != Z_BUF_ERROR;
}

HostString GZipFileErrorMessageGetter(HostObject object) {
  gzFile open = OpenFile(DataOf(object));
  if (open == nullptr) return nullptr;
  int code = Z_OK;
  const char* text = gzerror(open, &code);
  if (text == nullptr) return nullptr;
  int32_t length = 0;
  while (text[length] != '\0') ++length;
  return NewHostString(text, length, kEncodingASCII);
}

int32_t GZipFileErrorCodeGetter(HostObject object) {
  gzFile open = OpenFile(DataOf(object));
  if (open == nullptr) return -1;
  int code = Z_OK;
  gzerror(open, &code);
  return code;
}

// Offsets in the uncompressed data are 64 bits wide on every target: a zlib
// whose offsets are 32 bits wraps them past 2 GiB, and a move counted from a
// wrapped place lands 4 GiB away.
static_assert(sizeof(z_off64_t) == 8, "zlib without large-file support");

// An offset that no Integer holds reads -1, as zlib's own 32-bit gztell answers,
// not a wrapped value that looks valid.
int32_t GZipFilePositionGetter(HostObject object) {
  gzFile open = OpenFile(DataOf(object));
  if (open == nullptr) return -1;
  z_off64_t at = gztell64(open);
  return at >= 0 && at <= INT32_MAX ? static_cast<int32_t>(at) : -1;
}

// Writes `count` zero bytes, stopping at the first write zlib refuses.
void WriteZeros(gzFile file, int64_t count) {
  static constexpr char kZeros[4096] = {};
  while (count > 0) {
    unsigned piece = count < static_cast<int64_t>(sizeof kZeros) ? static_cast<unsigned>(count)
                                                                  : sizeof kZeros;
    if (gzwrite(file, kZeros, piece) != static_cast<int>(piece)) return;
    count -= piece;
  }
}

// A seek that zlib refuses shows only in a later reading of Position. Moves are
// counted from the true position, past 2 GiB too. While writing, a forward move
// writes its gap of zeros at once: zlib would leave it pending and fill it from a
// buffer that only gzwrite clears, so any other call coming first would put old
// heap bytes into the file. A backward move is refused, as zlib refuses it; past
// 2 GiB every move is one. While reading, a negative position is refused here:
// zlib refuses it too, but only after dropping a move still pending.
void GZipFilePositionSetter(HostObject object, int32_t, int32_t position) {
  GZipFileData* data = DataOf(object);
  gzFile open = OpenFile(data);
  if (open == nullptr) return;
  if (data->writing) {
    z_off64_t at = gztell64(open);
    if (at >= 0) WriteZeros(open, static_cast<int64_t>(position) - at);
  } else if (position >= 0) {
    gzseek64(open, position, SEEK_SET);
  }
}

// function                                 setter   declaration                                             flags
MethodDefinition gzipFileMethods[] = {
  {HOST_FUNCTION(GZipFileOpen),             nullptr, "Open(file as folderitem, mode as string) as boolean",  kMethodFlags},
  {HOST_FUNCTION(GZipFileClose),            nullptr, "Close",                                                kMethodFlags},
  {HOST_FUNCTION(GZipFileWrite),            nullptr, "Write(data as string)",                                kMethodFlags},
  {HOST_FUNCTION(GZipFileRead),             nullptr, "Read(data as integer) as string",                      kMethodFlags},
  {HOST_FUNCTION(GZipFileWriteByte),        nullptr, "WriteByte(data as integer)",                           kMethodFlags},
  {HOST_FUNCTION(GZipFileReadByte),         nullptr, "ReadByte as integer",                                  kMethodFlags},
  {HOST_FUNCTION(GZipFileSetParameter),     nullptr, "SetParameter(level as integer, strategy as integer)",  kMethodFlags},
  {HOST_FUNCTION(GZipFileFlush),            nullptr, "Flush(flush as integer)",                              kMethodFlags},
  {HOST_FUNCTION(GZipFileRewind),           nullptr, "Rewind",                                               kMethodFlags},
  COMMON_ADLER32_METHOD,
  COMMON_CRC32_METHOD,
};

// SetParameter's levels and strategies, Flush's values, and the codes that
// Lasterror and ErrorCode read.
ConstantDefinition gzipFileConstants[] = {
  CONST_NO_COMPRESSION, CONST_BEST_SPEED, CONST_BEST_COMPRESSION, CONST_DEFAULT_COMPRESSION,
  CONST_FILTERED, CONST_HUFFMAN_ONLY, CONST_RLE, CONST_FIXED, CONST_DEFAULT_STRATEGY,
  CONST_NO_FLUSH, CONST_SYNC_FLUSH, CONST_FULL_FLUSH, CONST_FINISH,
  CONST_OK, CONST_ERRNO, CONST_STREAM_ERROR, CONST_DATA_ERROR, CONST_MEM_ERROR, CONST_BUF_ERROR,
};

// reserved  name            type       flags           getter                                        setter                                    param                                reserved
PropertyDefinition gzipFileProperties[] = {
  {nullptr,  "Handle",       "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                       HOST_STANDARD_ACCESSOR,                   offsetof(GZipFileData, handle),      nullptr, nullptr, nullptr},
  {nullptr,  "Lasterror",    "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                       HOST_STANDARD_ACCESSOR,                   offsetof(GZipFileData, lasterror),   nullptr, nullptr, nullptr},
  COMMON_VERSION_PROPERTY,
  {nullptr,  "EOF",          "Boolean", kPropertyFlags, HOST_FUNCTION(GZipFileEOFGetter),             nullptr,                                  0,                                   nullptr, nullptr, nullptr},
  {nullptr,  "ErrorMessage", "String",  kPropertyFlags, HOST_FUNCTION(GZipFileErrorMessageGetter),    nullptr,                                  0,                                   nullptr, nullptr, nullptr},
  {nullptr,  "ErrorCode",    "Integer", kPropertyFlags, HOST_FUNCTION(GZipFileErrorCodeGetter),       nullptr,                                  0,                                   nullptr, nullptr, nullptr},
  {nullptr,  "Position",     "Integer", kPropertyFlags, HOST_FUNCTION(GZipFilePositionGetter),        HOST_FUNCTION(GZipFilePositionSetter),    0,                                   nullptr, nullptr, nullptr},
};

}  // namespace

ClassDefinition GZipFileClass = {
    .name = "GZipFileQRT",
    .instanceDataSize = sizeof(GZipFileData),
    .constructor = HOST_FUNCTION(GZipFileConstructor),
    .destructor = HOST_FUNCTION(GZipFileClose),
    .properties = gzipFileProperties,
    .propertyCount = RecordCount(gzipFileProperties),
    .methods = gzipFileMethods,
    .methodCount = RecordCount(gzipFileMethods),
    .constants = gzipFileConstants,
    .constantCount = RecordCount(gzipFileConstants),
};
