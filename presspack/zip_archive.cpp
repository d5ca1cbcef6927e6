// ZipArchiveQRT: zip archives read, extracted, created and changed through libzip.
//
// Open(file, mode) as boolean     "r" read, "w" a new archive, "a" change an existing one
// Close / Discard                 write the changes (through a temporary file that then
//                                 replaces the archive) / drop them; Close is the destructor
// Count, Name, Size, ...          the entries, by index 0 .. Count - 1
// ReadEntry(index) as string      a whole entry, its size and CRC-32 checked
// OpenEntry / ReadPiece / ...     an entry in pieces, with fixed memory
// ExtractEntry / ExtractAll       entries into files, never outside the folder given
// AddString / AddFile / ...       changes, written at Close
//
// Lasterror is 0 after success, libzip's ZIP_ER_* code, or -1 for a refusal of the
// class's own; ErrorMessage says what went wrong (naming the entry), nil after success.
//
// Memory never grows with a size the archive claims: every reader refuses an entry
// whose stated size is not one its compressed data can give (deflate makes at most
// 1032 bytes per byte; stored data is its own size) or whose compressed data does not
// lie within the archive file, so a whole entry's buffer is made only for a size that
// can be; larger entries read in pieces of fixed size.
#include <libdeflate.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bindings.h"
#include "common_members.h"
#include "file_system.h"
#include "global_memory.h"
#include "kept_memory.h"
#include "presspack_classes.h"
#include "registration.h"
#include "secret_text.h"
#include "utf8_text.h"
#include "worker_pool.h"
#include "zip_name_clashes.h"
#include "zip_names.h"
#include "zip_parallel_extractor.h"
#include "zip_parallel_writer.h"
#include "zip_time.h"

// Where an entry's data starts (its local header's offset and length), as libzip
// reads it for itself (zip_file_get_offset.c): its public calls do not give it.
// 0, with `error` set, when the local header cannot be read.
extern "C" zip_uint64_t _zip_file_get_offset(const zip_t* archive, zip_uint64_t index,
                                             zip_error_t* error);

namespace {

// A block from GlobalAlloc and its size.
struct Buffer {
  char* bytes;
  size_t capacity;
};

struct ZipArchiveData {
  int32_t lasterror;         // byte 0, Lasterror
  zip_t* archive;            // nil while closed
  char mode;                 // 'r', 'w' or 'a' while open
  bool changed;              // an entry was added, deleted or renamed since Open
  bool limitSet;             // ExtractLimit was assigned; else the default
  bool entryEOF;             // EntryEOF
  double extractLimit;       // ExtractLimit when assigned
  char* message;             // ErrorMessage (GlobalAlloc), nil after success
  zip_source_t* source;      // the archive's file, kept while open for writing
  uint64_t archiveSize;      // the archive file's bytes at Open
  // The positions of the entries that are left: libzip keeps a deleted entry's
  // index, the host counts only what is left. Nil while nothing was deleted.
  uint64_t* live;
  uint64_t liveCount;
  uint64_t liveCapacity;
  // The entry that OpenEntry opened: its file, libzip's index of it, its stated size
  // and the bytes given so far.
  zip_file_t* openFile;
  uint64_t openEntry;
  uint64_t openSize;
  uint64_t openRead;
  libdeflate_decompressor* decompressor;  // made at the first whole read
  // ReadEntry's buffers for the compressed data and the data, kept between calls up
  // to kKeptBufferSize each: a fresh block of megabytes costs its page faults anew at
  // every entry, as much time as decoding it. When the archive closes they, and the
  // decompressor, go to the process's keeping (kept_memory.h) for the next archive.
  Buffer compressedBuffer;
  Buffer dataBuffer;
  TimeZone zone;  // the machine's time zone, read as extracting starts
  // SetPassword's password, for every encrypted entry (read) and every entry added
  // while it is set (written); SetEntryPassword's, by libzip's index of the entries
  // as opened (made at its first use, `entryPasswordCount` long). Each a block of its
  // own (secret_text.h), cleared with zeros when replaced and at Close.
  char* password;
  char** entryPasswords;
  uint64_t entryPasswordCount;
  bool encryptionSet;        // Encryption was assigned; else AES-256
  uint16_t encryption;       // Encryption when assigned: libzip's ZIP_EM_* number
  zip_source_t* readSource;  // the archive's file, kept while open for reading
  // Where the data of the entry last checked by OutsideArchive starts (its local
  // header read then), for the read that follows; `startOf` is libzip's index + 1, 0
  // for none.
  uint64_t startOf;
  uint64_t start;
  AddedList added;  // the entries added from strings and files, compressed at Close
  int32_t threads;  // Threads when assigned; else 0, the processors
};

static_assert(offsetof(ZipArchiveData, lasterror) == 0);

constexpr int32_t kRefused = -1;  // a refusal of the class's own: argument, name, limit
constexpr double kDefaultExtractLimit = 4294967296.0;  // 4 GiB
constexpr uint64_t kDeflateMaxRatio = 1032;  // deflate's most bytes of data per byte
constexpr uint64_t kDeflate64MaxRatio = 29128;  // Deflate64's: 65538 bytes in 18 bits
// LZMA's: a match of 273 bytes in 14 binary decisions, none of which takes less than
// 0.0218 bit (11-bit probabilities reach 2017/2048 at most), about 7,150 bytes per byte.
constexpr uint64_t kLzmaMaxRatio = 7200;
constexpr uint64_t kMaxHostStringLength = INT32_MAX;
constexpr size_t kPieceSize = 65536;  // extracting's buffer
// Info-ZIP's extra fields that give a name and a comment in UTF-8.
constexpr zip_uint16_t kUnicodePathExtra = 0x7075;
constexpr zip_uint16_t kUnicodeCommentExtra = 0x6375;
constexpr zip_uint16_t kAesExtra = 0x9901;  // WinZip's AES extra field

constexpr size_t kKeptBufferSize = 16 << 20;
// A block for an entry of up to kKeptBufferSize bytes, with the byte more that
// TakeBuffer adds.
constexpr size_t kKeptBlockMost = kKeptBufferSize + 1;
// The Unix modes of entries added from strings and of folders, as zip, CPython and
// 7-Zip store them: not writable by others, as libzip's 0666 and 0777 would be.
constexpr uint32_t kAddedFileMode = 0100644;
constexpr uint32_t kAddedFolderMode = 0040755;

// The block the process keeps of that kind, where the buffer has none.
void TakeKept(Buffer& buffer, KeptBlock kind) {
  if (buffer.bytes == nullptr) buffer.bytes = TakeKeptBlock(kind, buffer.capacity);
}

// `size` bytes of the buffer (one more than asked, so that 0 bytes get a block too);
// nil when no memory is had.
char* TakeBuffer(Buffer& buffer, KeptBlock kind, uint64_t size) {
  if (size >= SIZE_MAX) return nullptr;
  TakeKept(buffer, kind);
  if (buffer.bytes != nullptr && buffer.capacity > size) return buffer.bytes;
  if (buffer.bytes != nullptr) GlobalFree(buffer.bytes);
  buffer.bytes = static_cast<char*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size + 1)));
  buffer.capacity = buffer.bytes != nullptr ? static_cast<size_t>(size + 1) : 0;
  return buffer.bytes;
}

// Room for `size` bytes in the buffer (and one more), its first `keep` bytes kept;
// nil when no memory is had, the buffer then as it was.
char* GrowBuffer(Buffer& buffer, KeptBlock kind, uint64_t size, uint64_t keep) {
  if (keep == 0) TakeKept(buffer, kind);
  if (buffer.bytes != nullptr && buffer.capacity > size) return buffer.bytes;
  if (size >= SIZE_MAX) return nullptr;
  auto* bytes = static_cast<char*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size + 1)));
  if (bytes == nullptr) return nullptr;
  if (keep > 0) std::memcpy(bytes, buffer.bytes, static_cast<size_t>(keep));
  if (buffer.bytes != nullptr) GlobalFree(buffer.bytes);
  buffer.bytes = bytes;
  buffer.capacity = static_cast<size_t>(size + 1);
  return bytes;
}

// After a use: a large block goes, a small one stays for the next entry.
void DoneWithBuffer(Buffer& buffer, bool keep) {
  if (buffer.bytes == nullptr || (keep && buffer.capacity <= kKeptBlockMost)) return;
  GlobalFree(buffer.bytes);
  buffer.bytes = nullptr;
  buffer.capacity = 0;
}

ZipArchiveData* DataOf(HostObject object) {
  return InstanceDataOf<ZipArchiveData>(object, ZipArchiveClass);
}

// ---- results ----------------------------------------------------------------

// Lasterror 0 and no ErrorMessage: the state after success, and where a failure
// starts.
void ClearError(ZipArchiveData* data) {
  data->lasterror = 0;
  if (data->message != nullptr) GlobalFree(data->message);
  data->message = nullptr;
}

// Lasterror `code` and ErrorMessage `first` + `second` + `third` (nil parts skipped).
bool Fail(ZipArchiveData* data, int32_t code, const char* first, const char* second = nullptr,
          const char* third = nullptr) {
  ClearError(data);
  data->lasterror = code;
  const char* parts[] = {first, second, third};
  size_t length = 0;
  for (const char* part : parts) length += part != nullptr ? std::strlen(part) : 0;
  auto* text = static_cast<char*>(GlobalAlloc(GPTR, length + 1));
  if (text == nullptr) return false;
  size_t at = 0;
  for (const char* part : parts) {
    if (part == nullptr) continue;
    size_t n = std::strlen(part);
    std::memcpy(text + at, part, n);
    at += n;
  }
  data->message = text;
  return false;
}

// "entry \"name\": " + what (+ more), for the entry at libzip index `index`.
bool FailEntry(ZipArchiveData* data, int32_t code, uint64_t index, const char* what,
               const char* more = nullptr) {
  const char* name = data->archive != nullptr
                         ? zip_get_name(data->archive, index, ZIP_FL_ENC_GUESS) : nullptr;
  if (name == nullptr) return Fail(data, code, what, more);
  // "entry \"" + name + "\": " + what, in three parts.
  size_t length = std::strlen(name);
  auto* quoted = static_cast<char*>(GlobalAlloc(GPTR, length + 11));
  if (quoted == nullptr) return Fail(data, code, what, more);
  std::memcpy(quoted, "entry \"", 7);
  std::memcpy(quoted + 7, name, length);
  std::memcpy(quoted + 7 + length, "\": ", 3);
  Fail(data, code, quoted, what, more);
  GlobalFree(quoted);
  return false;
}

// libzip's code and text (its system error's text included).
bool FailWith(ZipArchiveData* data, zip_error_t* error, const char* before = nullptr) {
  int code = zip_error_code_zip(error);
  return Fail(data, code != 0 ? code : kRefused, before, zip_error_strerror(error));
}

bool FailEntryWith(ZipArchiveData* data, uint64_t index, zip_error_t* error) {
  int code = zip_error_code_zip(error);
  return FailEntry(data, code != 0 ? code : kRefused, index, zip_error_strerror(error));
}

bool FailNotOpen(ZipArchiveData* data) { return Fail(data, kRefused, "no archive is open"); }

// ---- entries by the host's index ------------------------------------------------

uint64_t EntryCount(ZipArchiveData* data) {
  if (data->archive == nullptr) return 0;
  if (data->live != nullptr) return data->liveCount;
  zip_int64_t count = zip_get_num_entries(data->archive, 0);
  return count > 0 ? static_cast<uint64_t>(count) : 0;
}

// libzip's index of the host's entry `index`; false (with Lasterror) for none.
bool EntryIndex(ZipArchiveData* data, int32_t index, uint64_t& entry) {
  if (data->archive == nullptr) return FailNotOpen(data);
  if (index < 0 || static_cast<uint64_t>(index) >= EntryCount(data)) {
    return Fail(data, kRefused, "no entry of that index");
  }
  entry = data->live != nullptr ? data->live[index] : static_cast<uint64_t>(index);
  return true;
}

// The host's index of libzip's `entry`, -1 for none (or deleted).
int32_t HostIndex(ZipArchiveData* data, uint64_t entry) {
  if (data->live == nullptr) {
    return entry < EntryCount(data) && entry <= INT32_MAX ? static_cast<int32_t>(entry) : -1;
  }
  uint64_t low = 0, high = data->liveCount;  // the positions are in increasing order
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    if (data->live[middle] < entry) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < data->liveCount && data->live[low] == entry && low <= INT32_MAX
             ? static_cast<int32_t>(low) : -1;
}

// Room for one more position in `live`, which is made at the first deletion.
bool MakeLiveRoom(ZipArchiveData* data) {
  if (data->live == nullptr) {
    uint64_t count = EntryCount(data);
    uint64_t capacity = count + 16;
    if (capacity > SIZE_MAX / sizeof(uint64_t)) return false;
    auto* live = static_cast<uint64_t*>(GlobalAlloc(GPTR, capacity * sizeof(uint64_t)));
    if (live == nullptr) return false;
    for (uint64_t i = 0; i < count; ++i) live[i] = i;
    data->live = live;
    data->liveCount = count;
    data->liveCapacity = capacity;
  }
  if (data->liveCount < data->liveCapacity) return true;
  uint64_t capacity = data->liveCapacity * 2;
  if (capacity > SIZE_MAX / sizeof(uint64_t)) return false;
  auto* live = static_cast<uint64_t*>(GlobalAlloc(GPTR, capacity * sizeof(uint64_t)));
  if (live == nullptr) return false;
  std::memcpy(live, data->live, data->liveCount * sizeof(uint64_t));
  GlobalFree(data->live);
  data->live = live;
  data->liveCapacity = capacity;
  return true;
}

bool Stat(ZipArchiveData* data, uint64_t entry, zip_stat_t& st) {
  zip_stat_init(&st);
  if (zip_stat_index(data->archive, entry, 0, &st) == 0) return true;
  return FailEntryWith(data, entry, zip_get_error(data->archive));
}

bool Encrypted(const zip_stat_t& st) {
  return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
}

// The bytes that encryption puts around an entry's compressed data: traditional
// encryption's 12-byte header; AES's salt (8, 12 or 16 bytes), its 2-byte password
// check and 10-byte authentication code.
uint64_t EncryptionBytes(const zip_stat_t& st) {
  if (!Encrypted(st)) return 0;
  switch (st.encryption_method) {
    case ZIP_EM_TRAD_PKWARE: return 12;
    case ZIP_EM_AES_128: return 8 + 12;
    case ZIP_EM_AES_192: return 12 + 12;
    case ZIP_EM_AES_256: return 16 + 12;
    default: return 0;
  }
}

// The most bytes of data one byte of a method's compressed data gives, where that
// bounds what a stated size may be; 0 where it does not (bzip2 and XZ give millions
// of bytes per byte of a run), whose data is read into a buffer that grows as it
// comes.
uint64_t MaxRatio(const zip_stat_t& st) {
  switch (st.comp_method) {
    case ZIP_CM_STORE: return 1;
    case ZIP_CM_DEFLATE: return kDeflateMaxRatio;
    case ZIP_CM_DEFLATE64: return kDeflate64MaxRatio;
    case ZIP_CM_LZMA: return kLzmaMaxRatio;
    default: return 0;
  }
}

// A stated size that the entry's compressed data can give, within the archive file:
// what a buffer of that size may be made for. For a method of no bound, true when
// the compressed data lies in the archive.
bool SizePlausible(ZipArchiveData* data, const zip_stat_t& st) {
  if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) return false;
  if (st.comp_size > data->archiveSize || st.comp_size < EncryptionBytes(st)) return false;
  uint64_t compressed = st.comp_size - EncryptionBytes(st);
  if (st.comp_method == ZIP_CM_STORE) return st.size == compressed;
  uint64_t ratio = MaxRatio(st);
  return ratio == 0 || st.size / ratio <= compressed;
}

// An entry whose data is the archive's as it was opened: libzip reads only those, and
// the stat values are the archive's own. Data added or replaced since has no CRC-32
// yet, and is never encrypted; an AES entry of the archive may state none (AE-2: its
// authentication code checks it).
bool Unchanged(ZipArchiveData* data, uint64_t entry, const zip_stat_t& st) {
  return data->mode != 'w' && ((st.valid & ZIP_STAT_CRC) || Encrypted(st)) &&
         zip_get_name(data->archive, entry, ZIP_FL_UNCHANGED) != nullptr;
}

// The password the entry (libzip's index) is read with: its own, else the archive's;
// nil for none.
const char* PasswordFor(ZipArchiveData* data, uint64_t entry) {
  if (data->entryPasswords != nullptr && entry < data->entryPasswordCount &&
      data->entryPasswords[entry] != nullptr) {
    return data->entryPasswords[entry];
  }
  return data->password;
}

// A host string as a password in a block of its own, in `copy`: nil for none (nil or
// empty). The bytes are the string's as they are (UTF-8 for a program's String), as
// bsdtar takes a password's. False for a zero byte, which no password
// of libzip's may hold, or for no memory.
bool CopyPassword(ZipArchiveData* data, HostString password, char*& copy) {
  copy = nullptr;
  size_t length = static_cast<uint32_t>(HostStringLength(password));
  if (length == 0) return true;
  const char* bytes = HostStringBytes(password);
  if (std::memchr(bytes, 0, length) != nullptr) {
    return Fail(data, kRefused, "a password cannot hold a zero byte");
  }
  copy = CopySecret(bytes, length);
  if (copy == nullptr) return Fail(data, ZIP_ER_MEMORY, "no memory for the password");
  return true;
}

// Every password the object holds, cleared: at Close, Discard and Open.
void ForgetPasswords(ZipArchiveData* data) {
  FreeSecret(data->password);
  if (data->entryPasswords != nullptr) {
    for (uint64_t i = 0; i < data->entryPasswordCount; ++i) FreeSecret(data->entryPasswords[i]);
    GlobalFree(data->entryPasswords);
  }
  data->entryPasswords = nullptr;
  data->entryPasswordCount = 0;
}

// The entry's data, decrypted with its password where it is encrypted: `flags`
// ZIP_FL_COMPRESSED for its compressed data.
zip_file_t* OpenEntryFile(ZipArchiveData* data, uint64_t entry, zip_flags_t flags) {
  return zip_fopen_index_encrypted(data->archive, entry, flags, PasswordFor(data, entry));
}

// Why the entry's local header, or `compressedSize` bytes of data after it, are not
// within the archive file as it was opened, with the code for it; nil when they are.
// A size or offset that points past the end is refused before anything is read (by
// every reader alike, and by Close, which copies the entry), whatever libzip would
// make of it.
const char* OutsideArchive(ZipArchiveData* data, uint64_t entry, uint64_t compressedSize,
                           int32_t& code) {
  zip_error_t error;
  zip_error_init(&error);
  uint64_t start = _zip_file_get_offset(data->archive, entry, &error);
  bool unread = start == 0 && zip_error_code_zip(&error) == ZIP_ER_READ;
  zip_error_fini(&error);
  data->startOf = start != 0 ? entry + 1 : 0;
  data->start = start;
  code = unread ? ZIP_ER_READ : ZIP_ER_INCONS;
  if (unread) return "its local header could not be read";
  if (start == 0 || start > data->archiveSize) return "its local header lies outside the archive";
  if (compressedSize > data->archiveSize - start) {
    return "its stated compressed size runs past the end of the archive";
  }
  return nullptr;
}

// Whether the entry's data may be read: the one rule of every reader. Entries that
// libzip cannot decode are refused before any byte is read ("never read wrong"
// rather than passing on data of a method or encryption not built in), an
// encrypted one without a password with a code of its own, so that a program can
// ask for one; and reading is of the archive as it was opened: data added or
// replaced since is only written at Close.
bool MayRead(ZipArchiveData* data, uint64_t entry, const zip_stat_t& st) {
  if (Encrypted(st) && !zip_encryption_method_supported(st.encryption_method, 0)) {
    return FailEntry(data, ZIP_ER_ENCRNOTSUPP, entry,
                     "encryption method not supported (only AES and traditional encryption are)");
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
    return FailEntry(data, ZIP_ER_COMPNOTSUPP, entry,
                     "compression method not supported (Method gives its number)");
  }
  if (Encrypted(st) && (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size < EncryptionBytes(st)) {
    return FailEntry(data, ZIP_ER_INCONS, entry,
                     "the encrypted data is shorter than its encryption's own bytes");
  }
  if (Encrypted(st) && PasswordFor(data, entry) == nullptr) {
    return FailEntry(data, ZIP_ER_NOPASSWD, entry,
                     "the entry is encrypted and no password was given (SetPassword)");
  }
  // libzip reads an entry of no compressed data as empty without checking its
  // CRC-32; no data has the CRC-32 0.
  if ((st.valid & ZIP_STAT_CRC) && (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size == 0 &&
      st.crc != 0) {
    return FailEntry(data, ZIP_ER_CRC, entry, "CRC error: the data is not what was stored");
  }
  if (!Unchanged(data, entry, st)) {
    return FailEntry(data, ZIP_ER_CHANGED, entry,
                     "an entry added or changed since Open reads only after Close");
  }
  int32_t code;
  if (const char* why = OutsideArchive(data, entry, st.comp_size, code)) {
    return FailEntry(data, code, entry, why);
  }
  // A stated size that its compressed data cannot give is refused by every reader
  // before it reads, rather than found by each in its own way (a whole read at once,
  // a piece's short end, the CRC-32 of the bytes there were).
  if (!SizePlausible(data, st)) {
    return FailEntry(data, ZIP_ER_INCONS, entry,
                     "the stated sizes do not fit the compressed data or the archive");
  }
  return true;
}

// A reading that failed on the entry's data, told as what it most likely is; false,
// as the failure it follows. Traditional encryption checks a password by one byte of
// its header, so that about one wrong password in 256 (in 128 where libzip takes the
// byte of either the time or the CRC-32) passes and decrypts to bytes that then fail
// the data's checks: as far as anyone can tell a wrong password (27). An AES entry's
// authentication code that does not match comes from libzip as a CRC error, and is
// named. An LZMA or XZ decoder past its memory limit comes as no memory.
bool TellReadFailure(ZipArchiveData* data, uint64_t entry) {
  int32_t code = data->lasterror;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(data->archive, entry, 0, &st) != 0) return false;
  bool dataFailed = code == ZIP_ER_CRC || code == ZIP_ER_ZLIB || code == ZIP_ER_INCONS ||
                    code == ZIP_ER_COMPRESSED_DATA;
  if (Encrypted(st) && st.encryption_method == ZIP_EM_TRAD_PKWARE && dataFailed) {
    return FailEntry(data, ZIP_ER_WRONGPASSWD, entry,
                     "Wrong password (the data did not decrypt to what was stored; "
                     "traditional encryption checks a password by one byte only), "
                     "or the data is damaged");
  }
  if (Encrypted(st) && code == ZIP_ER_CRC) {
    return FailEntry(data, ZIP_ER_CRC, entry,
                     "the data's authentication code (HMAC) or CRC-32 does not match: "
                     "the data was changed or damaged");
  }
  if (code == ZIP_ER_MEMORY && (st.comp_method == ZIP_CM_LZMA || st.comp_method == ZIP_CM_XZ)) {
    return FailEntry(data, ZIP_ER_MEMORY, entry,
                     "no memory for its decoder: an LZMA or XZ entry's decoder may take "
                     "129 MiB, and this one's dictionary asks for more");
  }
  return false;
}

void CloseOpenEntry(ZipArchiveData* data) {
  if (data->openFile == nullptr) return;
  zip_file_t* file = data->openFile;
  data->openFile = nullptr;
  data->entryEOF = false;
  zip_fclose(file);
}

// A symbolic link as Unix and macOS tools store one: the mode S_IFLNK in the upper
// half of the external attributes, the target as the entry's data.
bool IsSymbolicLink(ZipArchiveData* data, uint64_t entry) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(data->archive, entry, 0, &system, &attributes) != 0) {
    return false;
  }
  return (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) &&
         ((attributes >> 16) & 0170000) == 0120000;
}

// The rule of both extractors: extraction never makes a link, nor writes a link's
// target as a file; ReadEntry and the pieces give the target.
bool MayExtract(ZipArchiveData* data, uint64_t entry) {
  if (!IsSymbolicLink(data, entry)) return true;
  return FailEntry(data, kRefused, entry, "symbolic links are not extracted");
}

// The entry's MS-DOS date and time: as the archive states them, or as given since
// Open (libzip keeps the fields as they are: no time_t on the way). Lasterror stays.
bool EntryDosTime(ZipArchiveData* data, uint64_t entry, DosTime& dos) {
  return zip_file_get_dostime(data->archive, entry, 0, &dos.time, &dos.date) == 0;
}

// The entry's time as the file system keeps it: its wall clock read in the machine's
// time zone.
bool EntryUtc(ZipArchiveData* data, uint64_t entry, int64_t& utc) {
  DosTime dos;
  return EntryDosTime(data, entry, dos) &&
         UtcOfWallSeconds(data->zone, WallSecondsOfDos(dos), utc);
}

// An extracted file gets its entry's time where the file system takes one; a file
// without it still holds the entry's data.
void StampPart(ZipArchiveData* data, uint64_t entry, PartFile& part) {
  int64_t utc;
  if (EntryUtc(data, entry, utc)) SetPartTime(part, utc);
}

// The entry's name as the name rule reads it: the text that Name gives, the bytes as
// stored (libzip's text ends at a zero byte) and what the archive says of them.
bool ReadEntryName(ZipArchiveData* data, uint64_t entry, EntryName& name) {
  name.text = zip_get_name(data->archive, entry, ZIP_FL_ENC_GUESS);
  zip_uint32_t length = 0;
  int utf8 = 0;
  const zip_uint8_t* stored = name.text == nullptr ? nullptr
      : zip_get_name_bytes(data->archive, entry, 0, &length, &utf8);
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (stored == nullptr ||
      zip_file_get_external_attributes(data->archive, entry, 0, &system, &attributes) != 0) {
    return FailEntryWith(data, entry, zip_get_error(data->archive));
  }
  name.stored = reinterpret_cast<const char*>(stored);
  name.storedLength = length;
  name.utf8 = utf8 != 0;
  name.madeOnWindows = MadeOnWindows(system);
  return true;
}

// A folder entry, as IsFolder and every reader and extraction take it.
bool EntryIsFolder(ZipArchiveData* data, uint64_t entry) {
  EntryName name;
  return ReadEntryName(data, entry, name) && IsFolderName(name);
}

// The permission bits an extracted file is made with, before the umask takes its
// part, as unzip, 7-Zip and bsdtar give them: the entry's own where it states Unix
// ones (so an executable stays one), 0444 for an entry of another system marked
// read-only (MS-DOS's attribute bit), else 0666.
uint32_t ExtractedPermissions(ZipArchiveData* data, uint64_t entry) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(data->archive, entry, 0, &system, &attributes) != 0) {
    return 0666;
  }
  if (system == ZIP_OPSYS_UNIX) {
    uint32_t permissions = (attributes >> 16) & 0777;
    return permissions != 0 ? permissions : 0666;
  }
  return (attributes & 0x01) ? 0444 : 0666;
}

// ---- reading -------------------------------------------------------------------

// Reads up to `length` bytes of an open entry file into `out`; -1 on error (with
// Lasterror set), else the bytes read, fewer only at the end. A byte beyond the
// stated size is an error at once, so no read goes on past what the entry claims.
int64_t ReadEntryBytes(ZipArchiveData* data, zip_file_t* file, uint64_t entry,
                       uint64_t statedSize, uint64_t& done, void* out, uint64_t length) {
  uint64_t got = 0;
  while (got < length) {
    zip_int64_t n = zip_fread(file, static_cast<char*>(out) + got, length - got);
    if (n < 0) {
      FailEntryWith(data, entry, zip_file_get_error(file));
      return -1;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
    if (done + got > statedSize) {
      FailEntry(data, ZIP_ER_INCONS, entry, "the data is longer than the entry's stated size");
      return -1;
    }
  }
  done += got;
  if (got < length && done != statedSize) {
    FailEntry(data, ZIP_ER_INCONS, entry, "the data is shorter than the entry's stated size");
    return -1;
  }
  return static_cast<int64_t>(got);
}

// Checks that an entry file read up to its stated size has nothing more: libzip
// checks its CRC-32 at this read.
bool ReadEntryEnd(ZipArchiveData* data, zip_file_t* file, uint64_t entry) {
  char extra;
  zip_int64_t n = zip_fread(file, &extra, 1);
  if (n < 0) return FailEntryWith(data, entry, zip_file_get_error(file));
  if (n > 0) {
    return FailEntry(data, ZIP_ER_INCONS, entry, "the data is longer than the entry's stated size");
  }
  return true;
}

// Whether the entry's whole data may be decoded at once by libdeflate (deflate) or
// taken as it is (stored): every other method goes through libzip.
bool FastMethod(const zip_stat_t& st) {
  return st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE;
}

// Reads the `size` bytes of an entry's compressed data (decrypted) into `in`, then
// once past them, where libzip checks what it checks at the end: an AES entry's
// authentication code.
bool ReadCompressed(ZipArchiveData* data, zip_file_t* file, uint64_t entry, char* in,
                    uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    zip_int64_t n = zip_fread(file, in + got, size - got);
    if (n < 0) return FailEntryWith(data, entry, zip_file_get_error(file));
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  if (got != size) return FailEntry(data, ZIP_ER_EOF, entry, "the compressed data is cut short");
  char extra;
  zip_int64_t n = zip_fread(file, &extra, 1);
  if (n < 0) return FailEntryWith(data, entry, zip_file_get_error(file));
  if (n > 0) {
    return FailEntry(data, ZIP_ER_INCONS, entry, "the compressed data is longer than stated");
  }
  return true;
}

// Where the entry's data starts in the archive's file: as OutsideArchive found it
// for this entry, else its local header read for it; 0, with `error`, where it
// cannot be read.
uint64_t DataStart(ZipArchiveData* data, uint64_t entry, zip_error_t* error) {
  if (data->startOf == entry + 1) return data->start;
  return _zip_file_get_offset(data->archive, entry, error);
}

// `size` bytes of the archive's file from `start` into `in`, where the file is open
// for reading: how many were read, or -1. libzip's reader (zip_fopen_index) reads
// the local header again and reads through its layers, three file calls more an
// entry, each a trip into Wine's own code on win32.
zip_int64_t ReadArchiveFile(ZipArchiveData* data, uint64_t start, char* in, uint64_t size) {
  zip_source_t* source = data->readSource;
  return zip_source_seek(source, static_cast<zip_int64_t>(start), SEEK_SET) == 0
             ? zip_source_read(source, in, size) : -1;
}

// An unencrypted entry's `size` bytes of compressed data into `in`, read from the
// archive's file at the data's offset, where the file is open for reading.
bool ReadStored(ZipArchiveData* data, uint64_t entry, char* in, uint64_t size) {
  zip_error_t error;
  zip_error_init(&error);
  uint64_t start = DataStart(data, entry, &error);
  if (start == 0) FailEntryWith(data, entry, &error);
  zip_error_fini(&error);
  if (start == 0) return false;
  zip_int64_t n = ReadArchiveFile(data, start, in, size);
  if (n < 0) return FailEntryWith(data, entry, zip_source_error(data->readSource));
  if (static_cast<uint64_t>(n) != size) {  // the file cut since Open: as libzip says it
    zip_error_t cut;
    zip_error_init_with_code(&cut, ZIP_ER_EOF);
    FailEntryWith(data, entry, &cut);
    zip_error_fini(&cut);
    return false;
  }
  return true;
}

// An entry's data decoded at once by libdeflate, into `out` of its stated size, when
// the entry is one of the archive as opened, deflated or stored (and decrypted by
// libzip where it is encrypted): true with the data whole and checked; false, with
// Lasterror 0, for whatever is left to libzip (another method, or libdeflate
// refusing a stream that zlib may take), or with Lasterror set.
bool ReadWholeFast(ZipArchiveData* data, uint64_t entry, const zip_stat_t& st, char* out) {
  if (st.comp_size > SIZE_MAX || !FastMethod(st)) return false;
  uint64_t compressed = st.comp_size - EncryptionBytes(st);  // SizePlausible: no less
  bool direct = data->readSource != nullptr && !Encrypted(st);
  zip_file_t* file = direct ? nullptr : OpenEntryFile(data, entry, ZIP_FL_COMPRESSED);
  if (!direct && file == nullptr) {
    return FailEntryWith(data, entry, zip_get_error(data->archive));
  }
  bool stored = st.comp_method == ZIP_CM_STORE;
  char* in = stored ? out
                     : TakeBuffer(data->compressedBuffer, KeptBlock::kCompressed, compressed);
  bool whole = false;
  if (in == nullptr) {
    Fail(data, ZIP_ER_MEMORY, "no memory for the entry's data");
  } else if (direct ? ReadStored(data, entry, in, compressed)
                    : ReadCompressed(data, file, entry, in, compressed)) {
    if (stored) {
      whole = true;
    } else {
      if (data->decompressor == nullptr) data->decompressor = TakeKeptDecompressor();
      if (data->decompressor == nullptr) data->decompressor = libdeflate_alloc_decompressor();
      size_t produced = 0;
      libdeflate_result result = data->decompressor == nullptr ? LIBDEFLATE_BAD_DATA
          : libdeflate_deflate_decompress(data->decompressor, in, compressed, out, st.size,
                                          &produced);
      if (result == LIBDEFLATE_SUCCESS && produced == st.size) {
        whole = true;
      } else if (result == LIBDEFLATE_SUCCESS || result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        FailEntry(data, ZIP_ER_INCONS, entry,
                  result == LIBDEFLATE_SUCCESS
                      ? "the data is shorter than the entry's stated size"
                      : "the data is longer than the entry's stated size");
      }
    }
  }
  if (in != nullptr && in != out) DoneWithBuffer(data->compressedBuffer, true);
  if (file != nullptr) zip_fclose(file);
  if (whole) {
    uLong crc = 0;
    for (uint64_t at = 0; at < st.size;) {
      uint64_t piece = st.size - at > 0x40000000 ? 0x40000000 : st.size - at;
      crc = CRC32Checksum(crc, reinterpret_cast<const Bytef*>(out + at), static_cast<uInt>(piece));
      at += piece;
    }
    if ((st.valid & ZIP_STAT_CRC) && crc != st.crc) {
      return FailEntry(data, ZIP_ER_CRC, entry, "CRC error: the data is not what was stored");
    }
  }
  return whole;
}

// `size` bytes at `bytes` as the file `name` (`length` bytes) of `folder`, through a
// temporary file that takes its place once written.
bool WriteWholeFile(ZipArchiveData* data, uint64_t entry, const Folder& folder, const char* name,
                    size_t length, const char* bytes, uint64_t size) {
  PartFile part;
  if (!CreatePart(folder, part, ExtractedPermissions(data, entry))) {
    return FailEntry(data, ZIP_ER_TMPOPEN, entry, "no temporary file could be made beside the file");
  }
  bool written = WritePart(part, bytes, static_cast<size_t>(size));
  if (written) StampPart(data, entry, part);
  bool placed = FinishPart(folder, part, name, length, written);
  if (!written) return FailEntry(data, ZIP_ER_WRITE, entry, "the file could not be written");
  if (!placed) return FailEntry(data, ZIP_ER_RENAME, entry, "the file could not be put in its place");
  return true;
}

// An entry that fits the kept buffer, decoded whole (by libdeflate where it takes the
// data) and written at once: true when written; false with Lasterror 0 for what this
// way leaves to WriteEntryInPieces (too large, an impossible stated size, a stream
// libdeflate refuses), or with Lasterror set.
bool WriteEntryAtOnce(ZipArchiveData* data, uint64_t entry, const zip_stat_t& st,
                      const Folder& folder, const char* name, size_t length) {
  ClearError(data);
  if (st.size == 0 || st.size > kKeptBufferSize || !FastMethod(st) || !SizePlausible(data, st)) {
    return false;
  }
  char* out = TakeBuffer(data->dataBuffer, KeptBlock::kData, st.size);
  if (out == nullptr) return false;
  bool whole = ReadWholeFast(data, entry, st, out) &&
               WriteWholeFile(data, entry, folder, name, length, out, st.size);
  DoneWithBuffer(data->dataBuffer, true);
  return whole;
}

// The entry decoded in pieces of kPieceSize into a temporary file that takes its
// place once the entry is whole and checked: fixed memory for any size.
bool WriteEntryInPieces(ZipArchiveData* data, uint64_t entry, const zip_stat_t& st,
                        const Folder& folder, const char* name, size_t length) {
  zip_file_t* file = OpenEntryFile(data, entry, 0);
  if (file == nullptr) return FailEntryWith(data, entry, zip_get_error(data->archive));
  PartFile part;
  void* buffer = GlobalAlloc(GMEM_FIXED, kPieceSize);
  bool whole = false;
  if (buffer == nullptr) {
    Fail(data, ZIP_ER_MEMORY, "no memory to extract with");
  } else if (!CreatePart(folder, part, ExtractedPermissions(data, entry))) {
    FailEntry(data, ZIP_ER_TMPOPEN, entry, "no temporary file could be made beside the file");
  } else {
    uint64_t done = 0;
    for (;;) {
      int64_t n = ReadEntryBytes(data, file, entry, st.size, done, buffer, kPieceSize);
      if (n < 0) break;
      if (n > 0 && !WritePart(part, buffer, static_cast<size_t>(n))) {
        FailEntry(data, ZIP_ER_WRITE, entry, "the file could not be written");
        break;
      }
      if (static_cast<uint64_t>(n) < kPieceSize || done == st.size) {
        whole = ReadEntryEnd(data, file, entry);
        break;
      }
    }
    if (whole) StampPart(data, entry, part);
    if (!FinishPart(folder, part, name, length, whole) && whole) {
      whole = FailEntry(data, ZIP_ER_RENAME, entry, "the file could not be put in its place");
    }
  }
  if (buffer != nullptr) GlobalFree(buffer);
  zip_fclose(file);
  return whole;
}

// What extraction may still write: ExtractLimit, counted down as entries are
// written, when there is one.
struct Budget {
  bool limited;
  double left;
};

// Writes the entry into the file `name` (`length` bytes) of `folder`, through a
// temporary file that takes its place once the entry is whole and checked.
bool WriteEntryFile(ZipArchiveData* data, uint64_t entry, const zip_stat_t& st,
                    const Folder& folder, const char* name, size_t length, Budget& budget) {
  if (!(st.valid & ZIP_STAT_SIZE)) return FailEntry(data, ZIP_ER_INCONS, entry, "no stated size");
  if (budget.limited && static_cast<double>(st.size) > budget.left) {
    return FailEntry(data, kRefused, entry, "writing it would pass ExtractLimit");
  }
  bool whole = WriteEntryAtOnce(data, entry, st, folder, name, length);
  if (!whole && data->lasterror == 0) {
    whole = WriteEntryInPieces(data, entry, st, folder, name, length);
  }
  if (!whole) TellReadFailure(data, entry);
  if (whole && budget.limited) budget.left -= static_cast<double>(st.size);
  return whole;
}

// ---- the class -----------------------------------------------------------------

void ZipArchiveConstructor(HostObject) {}

void ForgetArchive(ZipArchiveData* data) {
  CloseOpenEntry(data);
  data->archive = nullptr;
  data->mode = 0;
  data->changed = false;
  data->archiveSize = 0;
  data->startOf = data->start = 0;
  if (data->live != nullptr) GlobalFree(data->live);
  data->live = nullptr;
  data->liveCount = data->liveCapacity = 0;
  // For the next archive that reads, of this object or another.
  KeepDecompressor(data->decompressor);
  data->decompressor = nullptr;
  KeepBlock(KeptBlock::kCompressed, data->compressedBuffer.bytes, data->compressedBuffer.capacity,
            kKeptBlockMost);
  KeepBlock(KeptBlock::kData, data->dataBuffer.bytes, data->dataBuffer.capacity, kKeptBlockMost);
  data->compressedBuffer = data->dataBuffer = Buffer{};
  if (data->source != nullptr) zip_source_free(data->source);
  data->source = nullptr;
  if (data->readSource != nullptr) zip_source_free(data->readSource);
  data->readSource = nullptr;
  ForgetPasswords(data);
}

// Close's failure: libzip's code and text; for an archive that changed since Open,
// what happened in words.
bool FailWrite(ZipArchiveData* data, zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_CHANGED) {
    return Fail(data, ZIP_ER_CHANGED,
                "the archive was not written: the file changed since Open (another object or "
                "program wrote it), and is kept as that one left it");
  }
  return FailWith(data, error, "the archive was not written: ");
}

// An archive of no entries: its 22-byte end record, written through the archive's
// own source as libzip writes any archive (a temporary file, flushed, that then
// takes the name of the file opened while that is still there unchanged). libzip
// removes the file instead.
bool WriteEmptyArchive(ZipArchiveData* data, zip_source_t* source) {
  static const char kEndRecord[22] = {'P', 'K', 5, 6};
  bool begun = zip_source_begin_write(source) == 0;
  bool written = begun &&
                 zip_source_write(source, kEndRecord, sizeof kEndRecord) == sizeof kEndRecord &&
                 zip_source_commit_write(source) == 0;
  if (!written) {
    // A copy of the source's error: libzip never frees the text that
    // zip_error_strerror makes of a source's own.
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, zip_error_code_zip(zip_source_error(source)),
                  zip_error_code_system(zip_source_error(source)));
    FailWrite(data, &error);
    zip_error_fini(&error);
    if (begun) zip_source_rollback_write(source);
  }
  return written;
}

// Threads as assigned, or the processors this process may use, up to kMaxThreads.
int32_t ThreadsOf(ZipArchiveData* data) {
  if (data->threads != 0) return data->threads;
  int processors = ProcessorCount();
  return processors < kMaxThreads ? processors : kMaxThreads;
}

// Writes a changed archive; the archive is closed afterwards whatever the outcome.
bool WriteAndClose(ZipArchiveData* data, zip_t* archive, bool writing, bool empty,
                   zip_source_t* source);

uint64_t LiveEntry(ZipArchiveData* data, uint64_t i);

// Before a changed archive is written: every entry that Close takes from the old
// archive has its local header there, and the data it copies (that of an entry not
// replaced) within the file; else Close would fail halfway, on what libzip met there.
bool KeptEntriesWithin(ZipArchiveData* data) {
  uint64_t count = EntryCount(data);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t entry = LiveEntry(data, i);
    zip_stat_t st;
    if (zip_get_name(data->archive, entry, ZIP_FL_UNCHANGED) == nullptr) continue;  // added
    if (!Stat(data, entry, st)) return false;
    int32_t code;
    const char* why = OutsideArchive(data, entry, Unchanged(data, entry, st) ? st.comp_size : 0,
                                     code);
    if (why != nullptr) return FailEntry(data, code, entry, why, "; the archive was not written");
  }
  return true;
}

bool CloseArchive(ZipArchiveData* data) {
  zip_t* archive = data->archive;
  if (archive == nullptr) {
    ForgetPasswords(data);
    ClearError(data);
    return true;
  }
  CloseOpenEntry(data);
  bool writing = data->mode == 'w' || (data->mode == 'a' && data->changed);
  bool empty = EntryCount(data) == 0;
  zip_source_t* source = data->source;
  data->source = nullptr;
  if (writing && !empty && data->mode == 'a' && !KeptEntriesWithin(data)) {
    ForgetArchive(data);
    zip_discard(archive);
    if (source != nullptr) zip_source_free(source);
    return false;
  }
  ForgetArchive(data);
  bool closed = WriteAndClose(data, archive, writing, empty, source);
  if (source != nullptr) zip_source_free(source);
  return closed;
}

bool WriteAndClose(ZipArchiveData* data, zip_t* archive, bool writing, bool empty,
                   zip_source_t* source) {
  if (!writing) {
    zip_discard(archive);
    ClearError(data);
    return true;
  }
  if (empty) {
    bool written = source != nullptr ? WriteEmptyArchive(data, source)
                                     : Fail(data, kRefused, "the archive's file is lost");
    zip_discard(archive);
    if (written) ClearError(data);
    return written;
  }
  // The entries added from strings and files compressed ahead by the workers,
  // while libzip writes the archive.
  zip_int64_t entries = zip_get_num_entries(archive, 0);
  ParallelWriter* writer = StartParallelWriter(data->added, ThreadsOf(data),
                                               entries > 0 ? static_cast<uint64_t>(entries) : 0);
  int closed = zip_close(archive);
  FinishParallelWriter(writer);
  if (closed == 0) {
    ClearError(data);
    return true;
  }
  FailWrite(data, zip_get_error(archive));
  zip_discard(archive);
  return false;
}

// A copy of a host string's text, zero-terminated, in a block from GlobalAlloc.
char* CopyText(HostString text) {
  size_t length = static_cast<uint32_t>(HostStringLength(text));
  auto* copy = static_cast<char*>(GlobalAlloc(GMEM_FIXED, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, HostStringBytes(text), length);
  copy[length] = 0;
  return copy;
}

// The folder item's path, in a block from GlobalAlloc that the caller frees; nullptr with the
// failure reported when there is no file, no path or no memory.
char* PathOf(ZipArchiveData* data, HostFolderItem file) {
  if (file == nullptr) {
    Fail(data, kRefused, "no file given");
    return nullptr;
  }
  HostString pathString = REALpathFromFolderItem(file);
  if (pathString == nullptr) {
    Fail(data, kRefused, "the file has no path");
    return nullptr;
  }
  char* path = CopyText(pathString);
  REALUnlockString(pathString);
  if (path == nullptr) Fail(data, ZIP_ER_MEMORY, "no memory for the path");
  return path;
}

bool ZipArchiveOpen(HostObject object, HostFolderItem file, HostString mode) {
  ZipArchiveData* data = DataOf(object);
  if (data->archive != nullptr && !CloseArchive(data)) return false;
  const char* modeText = HostStringBytes(mode);
  int flags;
  if (HostStringLength(mode) != 1) {
    flags = -1;
  } else if (std::strcmp(modeText, "r") == 0) {
    flags = ZIP_RDONLY;
  } else if (std::strcmp(modeText, "w") == 0) {
    flags = ZIP_CREATE | ZIP_TRUNCATE;
  } else if (std::strcmp(modeText, "a") == 0) {
    flags = 0;
  } else {
    flags = -1;
  }
  if (flags < 0) return Fail(data, kRefused, "the mode must be \"r\", \"w\" or \"a\"");
  char* path = PathOf(data, file);
  if (path == nullptr) return false;
  zip_error_t error;
  zip_error_init(&error);
  // A file that this user may not write is refused before Close would replace it.
  if (int refusal = flags != ZIP_RDONLY ? WriteRefusal(path) : 0) {
    GlobalFree(path);
    zip_error_set(&error, ZIP_ER_OPEN, refusal);
    FailWith(data, &error, "the archive may not be changed: ");
    zip_error_fini(&error);
    return false;
  }
  zip_source_t* source = PathSource(path, &error);
  GlobalFree(path);
  zip_stat_t st;
  zip_stat_init(&st);
  if (source != nullptr && flags != (ZIP_CREATE | ZIP_TRUNCATE) && zip_source_stat(source, &st) == 0 &&
      (st.valid & ZIP_STAT_SIZE)) {
    data->archiveSize = st.size;
  }
  zip_t* archive = source != nullptr ? zip_open_from_source(source, flags, &error) : nullptr;
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    data->archiveSize = 0;
    // libzip takes only a regular file (a source it can seek in and, for "w", write)
    // and names the rest by what it lacks: "Operation not supported", "Read-only".
    int code = zip_error_code_zip(&error);
    if (source != nullptr && (code == ZIP_ER_OPNOTSUPP || code == ZIP_ER_RDONLY)) {
      Fail(data, ZIP_ER_OPEN,
           "the archive could not be opened: it is a folder, or no regular file");
      zip_error_fini(&error);
      return false;
    }
    FailWith(data, &error, "the archive could not be opened: ");
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  data->archive = archive;
  data->mode = modeText[0];
  zip_source_keep(source);
  if (data->mode != 'r') {
    data->source = source;
  } else {
    data->readSource = source;
  }
  ClearError(data);
  return true;
}

void ZipArchiveClose(HostObject object) { CloseArchive(DataOf(object)); }

void ZipArchiveDestructor(HostObject object) {
  ZipArchiveData* data = DataOf(object);
  CloseArchive(data);
  ClearError(data);
}

void ZipArchiveDiscard(HostObject object) {
  ZipArchiveData* data = DataOf(object);
  zip_t* archive = data->archive;
  ForgetArchive(data);
  if (archive != nullptr) zip_discard(archive);
  ClearError(data);
}

int32_t ZipArchiveCountGetter(HostObject object) {
  uint64_t count = EntryCount(DataOf(object));
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

HostString ZipArchiveName(HostObject object, int32_t index) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  if (!EntryIndex(data, index, entry)) return nullptr;
  const char* name = zip_get_name(data->archive, entry, ZIP_FL_ENC_GUESS);
  if (name == nullptr) {
    FailEntryWith(data, entry, zip_get_error(data->archive));
    return nullptr;
  }
  ClearError(data);
  return NewHostString(name, static_cast<int32_t>(std::strlen(name)), kEncodingUTF8);
}

// The entry's stat for the members that list it; false for a bad index.
bool StatOf(ZipArchiveData* data, int32_t index, uint64_t& entry, zip_stat_t& st) {
  if (!EntryIndex(data, index, entry) || !Stat(data, entry, st)) return false;
  ClearError(data);
  return true;
}

double ZipArchiveSize(HostObject object, int32_t index) {
  uint64_t entry;
  zip_stat_t st;
  if (!StatOf(DataOf(object), index, entry, st)) return -1;
  return (st.valid & ZIP_STAT_SIZE) ? static_cast<double>(st.size) : -1;
}

double ZipArchiveCompressedSize(HostObject object, int32_t index) {
  uint64_t entry;
  zip_stat_t st;
  if (!StatOf(DataOf(object), index, entry, st)) return -1;
  return (st.valid & ZIP_STAT_COMP_SIZE) && Unchanged(DataOf(object), entry, st)
             ? static_cast<double>(st.comp_size) : -1;
}

int32_t ZipArchiveCRC(HostObject object, int32_t index) {
  uint64_t entry;
  zip_stat_t st;
  if (!StatOf(DataOf(object), index, entry, st)) return 0;
  return (st.valid & ZIP_STAT_CRC) ? ChecksumToHost(st.crc) : 0;
}

int32_t ZipArchiveMethod(HostObject object, int32_t index) {
  uint64_t entry;
  zip_stat_t st;
  if (!StatOf(DataOf(object), index, entry, st)) return -1;
  if (!(st.valid & ZIP_STAT_COMP_METHOD)) return -1;
  return st.comp_method;
}

// The entry's time as the host's Date.TotalSeconds reads a date of that wall clock,
// from the stored MS-DOS fields themselves: zip times are local times without a
// zone, and a time_t, 32 bits on some targets, would end in 2038.
double ZipArchiveModificationTime(HostObject object, int32_t index) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  if (!EntryIndex(data, index, entry)) return -1;
  DosTime dos;
  if (!EntryDosTime(data, entry, dos)) {
    FailEntryWith(data, entry, zip_get_error(data->archive));
    return -1;
  }
  ClearError(data);
  return static_cast<double>(WallSecondsOfDos(dos) + kHostEpochOffset);
}

bool ZipArchiveIsFolder(HostObject object, int32_t index) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  if (!EntryIndex(data, index, entry)) return false;
  bool folder = EntryIsFolder(data, entry);
  ClearError(data);
  return folder;
}

bool ZipArchiveIsLink(HostObject object, int32_t index) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  if (!EntryIndex(data, index, entry)) return false;
  ClearError(data);
  return IsSymbolicLink(data, entry);
}

bool ZipArchiveIsEncrypted(HostObject object, int32_t index) {
  uint64_t entry;
  zip_stat_t st;
  if (!StatOf(DataOf(object), index, entry, st)) return false;
  return Encrypted(st);
}

int32_t ZipArchiveIndexOf(HostObject object, HostString name) {
  ZipArchiveData* data = DataOf(object);
  if (data->archive == nullptr) {
    FailNotOpen(data);
    return -1;
  }
  ClearError(data);
  if (name == nullptr) return -1;
  const char* text = HostStringBytes(name);
  if (std::strlen(text) != static_cast<uint32_t>(HostStringLength(name))) return -1;
  zip_int64_t entry = zip_name_locate(data->archive, text, ZIP_FL_ENC_GUESS);
  return entry < 0 ? -1 : HostIndex(data, static_cast<uint64_t>(entry));
}

// The host's entry `index` for a reader of its data: libzip's index and stat of it,
// once MayRead allows it and it is no folder (a folder's data is never read, by any
// reader, whatever the entry holds).
bool EntryToRead(ZipArchiveData* data, int32_t index, uint64_t& entry, zip_stat_t& st) {
  if (!StatOf(data, index, entry, st) || !MayRead(data, entry, st)) return false;
  if (EntryIsFolder(data, entry)) {
    return FailEntry(data, kRefused, entry, "a folder has no data");
  }
  return true;
}

// An entry of stated size 0, still read, so that data where none is stated, or a
// wrong CRC-32, shows: true when it holds nothing.
bool ReadEmptyEntry(ZipArchiveData* data, uint64_t entry) {
  zip_file_t* file = OpenEntryFile(data, entry, 0);
  if (file == nullptr) return FailEntryWith(data, entry, zip_get_error(data->archive));
  bool empty = ReadEntryEnd(data, file, entry);
  zip_fclose(file);
  return empty;
}

// The entry's data into `out`, of its stated size: by libdeflate at once where it
// takes the stream, else by libzip with zlib, which then decides.
bool ReadWholeEntry(ZipArchiveData* data, uint64_t entry, const zip_stat_t& st, char* out) {
  ClearError(data);
  if (ReadWholeFast(data, entry, st, out)) return true;
  if (data->lasterror != 0) return false;
  zip_file_t* file = OpenEntryFile(data, entry, 0);
  if (file == nullptr) return FailEntryWith(data, entry, zip_get_error(data->archive));
  uint64_t done = 0;
  bool whole = ReadEntryBytes(data, file, entry, st.size, done, out, st.size) >= 0 &&
               ReadEntryEnd(data, file, entry);
  zip_fclose(file);
  return whole;
}

// The entry's whole data, of its stated size, into the data buffer. For a method
// whose stated size its compressed data bounds, the buffer is made for that size;
// for the others (bzip2, XZ) it grows as the data comes, from at most 16 MiB,
// so that memory follows the bytes the data gives, never the size it states.
bool ReadWholeData(ZipArchiveData* data, uint64_t entry, const zip_stat_t& st) {
  if (MaxRatio(st) != 0) {
    char* out = TakeBuffer(data->dataBuffer, KeptBlock::kData, st.size);
    if (out == nullptr) {
      return FailEntry(data, ZIP_ER_MEMORY, entry, "no memory for the entry's data");
    }
    return ReadWholeEntry(data, entry, st, out);
  }
  ClearError(data);
  zip_file_t* file = OpenEntryFile(data, entry, 0);
  if (file == nullptr) return FailEntryWith(data, entry, zip_get_error(data->archive));
  uint64_t done = 0;
  uint64_t room = st.size < kKeptBufferSize ? st.size : kKeptBufferSize;
  bool whole = true;
  while (whole && done < st.size) {
    char* out = GrowBuffer(data->dataBuffer, KeptBlock::kData, room, done);
    if (out == nullptr) {
      whole = FailEntry(data, ZIP_ER_MEMORY, entry, "no memory for the entry's data");
    } else {
      whole = ReadEntryBytes(data, file, entry, st.size, done, out + done, room - done) >= 0;
      room = room > st.size / 2 ? st.size : room * 2;
    }
  }
  whole = whole && ReadEntryEnd(data, file, entry);
  zip_fclose(file);
  return whole;
}

HostString ZipArchiveReadEntry(HostObject object, int32_t index) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  zip_stat_t st;
  if (!EntryToRead(data, index, entry, st)) return nullptr;
  if (st.size > kMaxHostStringLength) {
    FailEntry(data, kRefused, entry, "the entry is larger than a string holds; read it in pieces");
    return nullptr;
  }
  if (st.size == 0) {
    if (ReadEmptyEntry(data, entry)) ClearError(data);
    return nullptr;
  }
  HostString result = nullptr;
  if (!ReadWholeData(data, entry, st)) {
    TellReadFailure(data, entry);
  } else {
    result = NewHostString(data->dataBuffer.bytes, static_cast<int32_t>(st.size),
                           kEncodingUnknown);
    if (result != nullptr) {
      ClearError(data);
    } else {
      FailEntry(data, ZIP_ER_MEMORY, entry, "no string could be made of the data");
    }
  }
  DoneWithBuffer(data->dataBuffer, true);
  return result;
}

bool ZipArchiveOpenEntry(HostObject object, int32_t index) {
  ZipArchiveData* data = DataOf(object);
  CloseOpenEntry(data);
  uint64_t entry;
  zip_stat_t st;
  if (!EntryToRead(data, index, entry, st)) return false;
  if (!(st.valid & ZIP_STAT_SIZE)) return FailEntry(data, ZIP_ER_INCONS, entry, "no stated size");
  zip_file_t* file = OpenEntryFile(data, entry, 0);
  if (file == nullptr) return FailEntryWith(data, entry, zip_get_error(data->archive));
  data->openFile = file;
  data->openEntry = entry;
  data->openSize = st.size;
  data->openRead = 0;
  data->entryEOF = false;
  ClearError(data);
  return true;
}

// The next piece of the open entry, up to `count` bytes; nil at its end, where its
// size and CRC-32 were checked (Lasterror 0 when they held), and on any error.
// EntryEOF turns true with the piece that reaches the stated size once the end is
// checked, so a loop on EntryEOF reads no nil piece.
HostString ZipArchiveReadPiece(HostObject object, int32_t count) {
  ZipArchiveData* data = DataOf(object);
  if (data->openFile == nullptr) {
    Fail(data, kRefused, data->archive == nullptr ? "no archive is open" : "no entry is open");
    return nullptr;
  }
  if (count <= 0) {
    Fail(data, kRefused, "the count must be 1 or more");
    return nullptr;
  }
  if (data->entryEOF) {
    ClearError(data);
    return nullptr;
  }
  uint64_t left = data->openSize - data->openRead;
  uint64_t wanted = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  void* buffer = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(wanted));
  if (buffer == nullptr) {
    Fail(data, ZIP_ER_MEMORY, "no memory for the piece");
    return nullptr;
  }
  HostString result = nullptr;
  int64_t got = wanted == 0 ? 0 : ReadEntryBytes(data, data->openFile, data->openEntry,
                                                   data->openSize, data->openRead, buffer,
                                                   wanted);
  if (got >= 0 && data->openRead == data->openSize) {
    if (ReadEntryEnd(data, data->openFile, data->openEntry)) {
      data->entryEOF = true;
    } else {
      got = -1;
    }
  }
  if (got < 0) TellReadFailure(data, data->openEntry);
  if (got > 0) {
    result = NewHostString(buffer, static_cast<int32_t>(got), kEncodingUnknown);
    if (result != nullptr) {
      ClearError(data);
    } else {
      Fail(data, ZIP_ER_MEMORY, "no string could be made of the piece");
    }
  } else if (got == 0) {
    ClearError(data);
  }
  GlobalFree(buffer);
  return result;
}

void ZipArchiveCloseEntry(HostObject object) {
  ZipArchiveData* data = DataOf(object);
  CloseOpenEntry(data);
  ClearError(data);
}

bool ZipArchiveEntryEOFGetter(HostObject object) {
  ZipArchiveData* data = DataOf(object);
  return data->openFile == nullptr || data->entryEOF;
}

// ExtractLimit as assigned, or the default.
double ExtractLimitOf(ZipArchiveData* data) {
  return data->limitSet ? data->extractLimit : kDefaultExtractLimit;
}

// What ExtractAll and ExtractEntry may write: ExtractLimit, where it is not 0.
Budget ExtractBudget(ZipArchiveData* data) {
  double limit = ExtractLimitOf(data);
  return Budget{limit != 0, limit};
}

bool ZipArchiveExtractEntry(HostObject object, int32_t index, HostFolderItem file) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  zip_stat_t st;
  EntryName entryName;
  if (!EntryToRead(data, index, entry, st) || !MayExtract(data, entry) ||
      !ReadEntryName(data, entry, entryName)) {
    return false;
  }
  if (const char* why = NameDamage(entryName)) return FailEntry(data, kRefused, entry, why);
  char* path = PathOf(data, file);
  if (path == nullptr) return false;
  Folder folder;
  const char* name = nullptr;
  bool done;
  if (!OpenParentFolder(path, folder, name)) {
    done = Fail(data, ZIP_ER_OPEN, "the file's folder could not be opened");
  } else {
    Budget budget = ExtractBudget(data);
    ReadTimeZone(data->zone);
    done = WriteEntryFile(data, entry, st, folder, name, std::strlen(name), budget);
    CloseFolder(folder);
  }
  GlobalFree(path);
  if (done) ClearError(data);
  return done;
}

// libzip's index of the host's entry `i`, which is known to exist.
uint64_t LiveEntry(ZipArchiveData* data, uint64_t i) {
  return data->live != nullptr ? data->live[i] : i;
}

// A refusal that names two entries: "entry \"name\": " + `before` + "entry \"other\"" +
// `after`.
bool FailEntries(ZipArchiveData* data, uint64_t entry, const char* before, uint64_t other,
                 const char* after) {
  const char* otherName = zip_get_name(data->archive, other, ZIP_FL_ENC_GUESS);
  if (otherName == nullptr) otherName = "";
  size_t length = std::strlen(before) + std::strlen(otherName) + std::strlen(after) + 9;
  auto* what = static_cast<char*>(GlobalAlloc(GPTR, length));
  if (what == nullptr) return FailEntry(data, kRefused, entry, before);
  const char* parts[] = {before, "entry \"", otherName, "\"", after};
  size_t at = 0;
  for (const char* part : parts) {
    std::memcpy(what + at, part, std::strlen(part));
    at += std::strlen(part);
  }
  FailEntry(data, kRefused, entry, what);
  GlobalFree(what);
  return false;
}

// No two entries written to one place: two entries of one name once the file system
// reads it, one of them a file, or a file where another entry needs a folder.
bool CheckNoClash(ZipArchiveData* data, const ExtractedName* names, uint64_t count) {
  NameClash clash;
  ClashSearch search = FindNameClash(names, static_cast<size_t>(count), clash);
  if (search == ClashSearch::kNoMemory) return Fail(data, ZIP_ER_MEMORY, "no memory for the names");
  if (search == ClashSearch::kNone) return true;
  uint64_t file = LiveEntry(data, clash.file);
  uint64_t other = LiveEntry(data, clash.other);
  if (clash.onTheWay) return FailEntries(data, file, "a file where ", other, " needs a folder");
  if (clash.file > clash.other) return FailEntries(data, file, "lands where ", other, " does");
  return FailEntries(data, other, "lands where ", file, " does");
}

// Where a Unicode Path extra names the entry, the name written is the extra's; the
// stored one, which other tools write, must pass the rule too: why it does not, or nil.
const char* StoredNameRefusal(ZipArchiveData* data, uint64_t entry, const EntryName& name) {
  const char* stored = zip_get_name(data->archive, entry, ZIP_FL_ENC_RAW);
  if (stored == nullptr || std::strcmp(stored, name.text) == 0) return nullptr;
  EntryName raw = name;
  raw.text = stored;
  return NameRefusal(raw);
}

// Each encrypted entry's password, by the check at the start of its data (for AES, a
// key made from it: a millisecond or two each), for ExtractAll to find a wrong one
// before anything is written.
bool CheckPasswords(ZipArchiveData* data) {
  uint64_t count = EntryCount(data);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t entry = LiveEntry(data, i);
    zip_stat_t st;
    if (!Stat(data, entry, st)) return false;
    if (!Encrypted(st) || EntryIsFolder(data, entry)) continue;
    zip_file_t* file = OpenEntryFile(data, entry, ZIP_FL_COMPRESSED);
    if (file == nullptr) return FailEntryWith(data, entry, zip_get_error(data->archive));
    zip_fclose(file);
  }
  return true;
}

// ExtractAll's checks of every entry before anything is written: its name, a link,
// whether it may be read, the stated sizes together against the limit, no two
// entries written to one place, and the passwords.
bool CheckEveryEntry(ZipArchiveData* data, const Budget& budget) {
  uint64_t count = EntryCount(data);
  if (count > SIZE_MAX / sizeof(ExtractedName)) {
    return Fail(data, ZIP_ER_MEMORY, "no memory for the names");
  }
  auto* names = static_cast<ExtractedName*>(
      GlobalAlloc(GMEM_FIXED, static_cast<size_t>(count) * sizeof(ExtractedName) + 1));
  if (names == nullptr) return Fail(data, ZIP_ER_MEMORY, "no memory for the names");
  double stated = 0;
  bool checked = true;
  for (uint64_t i = 0; checked && i < count; ++i) {
    uint64_t entry = LiveEntry(data, i);
    EntryName name;
    zip_stat_t st;
    if (!ReadEntryName(data, entry, name)) {
      checked = false;
    } else if (const char* why = NameRefusal(name)) {
      checked = FailEntry(data, kRefused, entry, why);
    } else if (const char* stored = StoredNameRefusal(data, entry, name)) {
      checked = FailEntry(data, kRefused, entry, "its stored name, without its Unicode Path: ",
                          stored);
    } else if (!MayExtract(data, entry)) {
      checked = false;
    } else if (!Stat(data, entry, st) || !MayRead(data, entry, st)) {
      checked = false;
    } else {
      names[i] = ExtractedName{name.text, IsFolderName(name)};
      if (!names[i].folder) stated += static_cast<double>(st.size);
      if (budget.limited && stated > budget.left) {
        checked = FailEntry(data, kRefused, entry, "the entries' stated sizes pass ExtractLimit");
      }
    }
  }
  checked = checked && CheckNoClash(data, names, count);
  GlobalFree(names);
  return checked && CheckPasswords(data);
}

// One entry, its name already checked, under `base`: the folders on its way entered,
// then its file written, or its folder made.
bool ExtractInto(ZipArchiveData* data, const Folder& base, uint64_t entry, Budget& budget) {
  EntryName name;
  zip_stat_t st;
  if (!ReadEntryName(data, entry, name) || !Stat(data, entry, st)) return false;
  bool folderEntry = IsFolderName(name);
  Folder folder;
  NamePart part;
  bool entered = EnterFoldersOf(base, name.text, folderEntry, folder, part);
  bool done;
  if (!entered) {
    done = FailEntry(data, ZIP_ER_OPEN, entry,
                     "its folder could not be made (or a symbolic link is in the way)");
  } else {
    done = folderEntry ||
           WriteEntryFile(data, entry, st, folder, part.bytes, part.length, budget);
  }
  CloseFolder(folder);
  return done;
}

// ExtractAll's entries as the parallel extractor asks for them: the class's side, in
// the calling thread.
struct Extraction {
  ZipArchiveData* data;
  const Folder* base;
  Budget* budget;
};

// An entry that the extractor may decode: a file of the archive as opened, stored or
// deflated, unencrypted, of a plausible stated size, counted against the limit now,
// as WriteEntryFile counts what it writes; or a folder entry, whose folder it makes
// (ExtractInto's way with it).
bool PlanExtraction(void* context, uint64_t i, ExtractPlan& plan) {
  auto* x = static_cast<Extraction*>(context);
  ZipArchiveData* data = x->data;
  uint64_t entry = LiveEntry(data, i);
  EntryName name;
  zip_stat_t st;
  if (!ReadEntryName(data, entry, name) || !Stat(data, entry, st)) return false;
  plan.way = ExtractWay::kHere;
  if (IsFolderName(name)) {
    plan.way = ExtractWay::kFolder;
    plan.name = name.text;
    return true;
  }
  if (Encrypted(st) || !(st.valid & ZIP_STAT_SIZE) || !FastMethod(st) ||
      !SizePlausible(data, st) || (x->budget->limited &&
                                   static_cast<double>(st.size) > x->budget->left)) {
    return true;
  }
  plan.name = name.text;
  plan.deflated = st.comp_method == ZIP_CM_DEFLATE;
  plan.size = st.size;
  plan.compressedSize = st.comp_size;
  plan.crcKnown = (st.valid & ZIP_STAT_CRC) != 0;
  plan.crc = st.crc;
  plan.timed = EntryUtc(data, entry, plan.utc);
  plan.permissions = ExtractedPermissions(data, entry);
  plan.way = ExtractWay::kDecode;
  if (x->budget->limited) x->budget->left -= static_cast<double>(st.size);
  return true;
}

// The entry's compressed data, read from the archive's file at the data's offset
// where the file is open for reading, else through libzip's reader.
bool ReadForExtraction(void* context, uint64_t i, char* into, uint64_t size) {
  auto* x = static_cast<Extraction*>(context);
  if (x->data->readSource != nullptr) {
    zip_error_t error;
    zip_error_init(&error);
    uint64_t start = DataStart(x->data, LiveEntry(x->data, i), &error);
    zip_error_fini(&error);
    return start != 0 &&
           ReadArchiveFile(x->data, start, into, size) == static_cast<zip_int64_t>(size);
  }
  zip_file_t* file = zip_fopen_index(x->data->archive, LiveEntry(x->data, i), ZIP_FL_COMPRESSED);
  if (file == nullptr) return false;
  uint64_t got = 0;
  while (got < size) {
    zip_int64_t n = zip_fread(file, into + got, size - got);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  zip_fclose(file);
  return got == size;
}

bool ExtractHere(void* context, uint64_t i) {
  auto* x = static_cast<Extraction*>(context);
  return ExtractInto(x->data, *x->base, LiveEntry(x->data, i), *x->budget);
}

// What a worker met, told as the serial path tells it.
void FailExtraction(void* context, uint64_t i, ExtractFailure why) {
  auto* x = static_cast<Extraction*>(context);
  uint64_t entry = LiveEntry(x->data, i);
  struct Told {
    int32_t code;
    const char* what;
  };
  static const Told kTold[] = {
    {ZIP_ER_OPEN, "its folder could not be made (or a symbolic link is in the way)"},  // kFolder
    {ZIP_ER_TMPOPEN, "no temporary file could be made beside the file"},              // kTemporary
    {ZIP_ER_WRITE, "the file could not be written"},                                  // kWrite
    {ZIP_ER_RENAME, "the file could not be put in its place"},                        // kRename
    {ZIP_ER_INCONS, "the data is shorter than the entry's stated size"},              // kShorter
    {ZIP_ER_INCONS, "the data is longer than the entry's stated size"},               // kLonger
    {ZIP_ER_CRC, "CRC error: the data is not what was stored"},                       // kCrc
  };
  const Told& told = kTold[static_cast<int>(why)];
  FailEntry(x->data, told.code, entry, told.what);
}

// Every entry under `base` in its order, decoded and written by up to Threads threads.
bool ExtractEveryEntry(ZipArchiveData* data, const Folder& base, Budget& budget) {
  Extraction extraction{data, &base, &budget};
  ExtractClient client{&extraction, EntryCount(data), PlanExtraction, ReadForExtraction,
                       ExtractHere, FailExtraction};
  return ExtractInOrder(base, ThreadsOf(data), client);
}

// Each folder entry's folder under `base` given the entry's time, once every entry is
// written: writing in a folder changes its time. Where the file system takes none,
// the folder stays as it is.
void StampFolders(ZipArchiveData* data, const Folder& base) {
  uint64_t count = EntryCount(data);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t entry = LiveEntry(data, i);
    EntryName name;
    int64_t utc;
    if (!ReadEntryName(data, entry, name) || !IsFolderName(name) ||
        !EntryUtc(data, entry, utc)) {
      continue;
    }
    Folder folder;
    NamePart part;
    if (EnterFoldersOf(base, name.text, true, folder, part)) SetFolderTime(folder, utc);
    CloseFolder(folder);
  }
}

// Every entry into `folder`. All entries are checked first, so that a refusal writes
// nothing; then they are written in their order, each file through a temporary file
// beside it, and last each folder entry's folder gets its time. An error or the limit
// stops it: the entries written so far stay, the one being written is removed.
bool ZipArchiveExtractAll(HostObject object, HostFolderItem target) {
  ZipArchiveData* data = DataOf(object);
  if (data->archive == nullptr) return FailNotOpen(data);
  if (target == nullptr) return Fail(data, kRefused, "no folder given");
  Budget budget = ExtractBudget(data);
  if (!CheckEveryEntry(data, budget)) return false;
  ReadTimeZone(data->zone);
  HostString pathString = REALpathFromFolderItem(target);
  if (pathString == nullptr) return Fail(data, kRefused, "the folder has no path");
  Folder base;
  bool opened = OpenFolder(HostStringBytes(pathString), base);
  REALUnlockString(pathString);
  if (!opened) return Fail(data, ZIP_ER_OPEN, "the folder could not be opened");
  bool done = ExtractEveryEntry(data, base, budget);
  if (done) StampFolders(data, base);
  CloseFolder(base);
  if (done) ClearError(data);
  return done;
}

// Where a change goes: an archive open to be written or changed.
bool Writable(ZipArchiveData* data) {
  if (data->archive == nullptr) return FailNotOpen(data);
  if (data->mode == 'r') return Fail(data, ZIP_ER_RDONLY, "the archive is open for reading only");
  return true;
}

// A name for a new entry: valid UTF-8 (stored with the UTF-8 flag where it is more
// than ASCII), not empty, holding no zero byte, and of at most 65,535 bytes (a zip
// header's 16-bit length), a folder's with the '/' that AddFolder adds.
bool EntryNameValid(ZipArchiveData* data, HostString name, bool folder = false) {
  size_t length = static_cast<uint32_t>(HostStringLength(name));
  const char* text = HostStringBytes(name);
  if (length == 0) return Fail(data, kRefused, "the name is empty");
  if (std::strlen(text) != length) return Fail(data, kRefused, "the name holds a zero byte");
  size_t stored = folder && text[length - 1] != '/' ? length + 1 : length;
  if (stored > UINT16_MAX) return Fail(data, kRefused, "the name is longer than 65,535 bytes");
  if (!IsUtf8(text, length)) return Fail(data, kRefused, "the name is not UTF-8");
  return true;
}

// The entry's Unix type and permission bits `mode` in its external attributes, over
// MS-DOS's folder or read-only bit, as Info-ZIP zip stores them.
bool SetUnixMode(ZipArchiveData* data, uint64_t entry, uint32_t mode) {
  zip_uint32_t dos = (mode & 0170000) == 0040000 ? 0x10 : (mode & 0200) ? 0 : 0x01;
  zip_uint32_t attributes = mode << 16 | dos;
  if (zip_file_set_external_attributes(data->archive, entry, 0, ZIP_OPSYS_UNIX, attributes) == 0) {
    return true;
  }
  return FailEntryWith(data, entry, zip_get_error(data->archive));
}

// An entry of the archive whose data was replaced keeps what belongs to its name (its
// stored bytes, a Unicode Path or Comment extra, its comment); its other extra fields
// describe the old data (times, owner) and go with it, and the old encryption goes
// (libzip would try to encrypt the new data with it, and fail Close), its AES extra
// dropped by libzip with it: the new data is encrypted as every added entry is, with
// the password set when it is added, or not at all. Fields of a local
// header that cannot be read stay: Close refuses such an entry anyway, naming it.
bool ForgetOldData(ZipArchiveData* data, uint64_t entry) {
  if (zip_file_set_encryption(data->archive, entry, ZIP_EM_NONE, nullptr) != 0) return false;
  const zip_flags_t headers[] = {ZIP_FL_CENTRAL, ZIP_FL_LOCAL};
  for (zip_flags_t header : headers) {
    zip_int16_t count = zip_file_extra_fields_count(data->archive, entry, header);
    for (zip_int16_t i = 0; i < count;) {
      zip_uint16_t id = 0;
      if (zip_file_extra_field_get(data->archive, entry, static_cast<zip_uint16_t>(i), &id,
                                   nullptr, header) == nullptr) {
        break;
      }
      if (id == kUnicodePathExtra || id == kUnicodeCommentExtra || id == kAesExtra) {
        ++i;
      } else if (zip_file_extra_field_delete(data->archive, entry, static_cast<zip_uint16_t>(i),
                                             header) != 0) {
        break;
      } else {
        --count;
      }
    }
  }
  return true;
}

// How an entry is compressed: libzip's method and the level it is given.
struct Compression {
  zip_int32_t method;
  zip_uint32_t level;
};

// The compression of an entry added at `level` (-1 .. 9) with `method` (Method's
// numbers), each level in its method's own sense: deflate 1-9 as zlib's, -1 its 6,
// 0 stored (as the members without a method take it); bzip2 1-9 its block size in
// units of 100 kB, -1 its 9; LZMA and XZ 0-9 xz's presets (XZ's through libzip, which
// takes each "extreme"), -1 their 6. False, with the failure, for what this build does
// not write.
bool CompressionFor(ZipArchiveData* data, int32_t level, int32_t method, Compression& c) {
  if (level < -1 || level > 9) return Fail(data, kRefused, "the level must be -1 to 9");
  zip_uint32_t given = static_cast<zip_uint32_t>(level);
  switch (method) {
    case ZIP_CM_STORE:
      c = {ZIP_CM_STORE, 0};
      break;
    case ZIP_CM_DEFLATE:
      c = level == 0 ? Compression{ZIP_CM_STORE, 0}
                     : Compression{ZIP_CM_DEFLATE, level < 0 ? 6 : given};
      break;
    case ZIP_CM_BZIP2:
      if (level == 0) return Fail(data, kRefused, "bzip2 takes the levels 1 to 9 (or -1)");
      c = {ZIP_CM_BZIP2, level < 0 ? 9 : given};
      break;
    case ZIP_CM_LZMA:
    case ZIP_CM_XZ:
      c = {method, level < 0 ? 6 : given};
      break;
    case ZIP_CM_DEFLATE64:
      return Fail(data, ZIP_ER_COMPNOTSUPP,
                  "Deflate64 is read, not written (no tool prefers it): choose deflate");
    default:
      return Fail(data, kRefused,
                  "the method must be kMethodStored, kMethodDeflate, kMethodBZip2, kMethodLZMA "
                  "or kMethodXZ");
  }
  if (!zip_compression_method_supported(c.method, 1)) {
    return Fail(data, ZIP_ER_COMPNOTSUPP, "this build does not write that compression method");
  }
  return true;
}

// An empty entry of XZ is stored: 7-Zip takes an XZ stream of no data (its 32 bytes)
// for data after the end, and there is nothing to compress.
void StoreWhenEmpty(Compression& compression, uint64_t size) {
  if (size == 0 && compression.method == ZIP_CM_XZ) compression = {ZIP_CM_STORE, 0};
}

// Encryption as assigned, or AES-256.
zip_uint16_t EncryptionOf(ZipArchiveData* data) {
  return data->encryptionSet ? data->encryption : ZIP_EM_AES_256;
}

// The entry libzip adds from `source` (which it owns from here on, also on failure),
// compressed so and encrypted with the password where one is set; `mode` the entry's
// Unix type and permission bits, `dos` its time.
bool AddedEntry(ZipArchiveData* data, HostString name, zip_source_t* source,
                const Compression& compression, uint32_t mode, DosTime dos) {
  zip_int64_t entry = zip_file_add(data->archive, HostStringBytes(name), source,
                                   ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (entry < 0) {
    zip_source_free(source);
    return FailWith(data, zip_get_error(data->archive));
  }
  data->changed = true;
  SetLastAddedIndex(data->added, static_cast<uint64_t>(entry));
  if (zip_get_name(data->archive, static_cast<uint64_t>(entry), ZIP_FL_UNCHANGED) != nullptr &&
      !ForgetOldData(data, static_cast<uint64_t>(entry))) {
    return FailEntryWith(data, static_cast<uint64_t>(entry), zip_get_error(data->archive));
  }
  uint64_t added = static_cast<uint64_t>(entry);
  if (zip_set_file_compression(data->archive, added, compression.method, compression.level) != 0 ||
      zip_file_set_dostime(data->archive, added, dos.time, dos.date, 0) != 0) {
    return FailWith(data, zip_get_error(data->archive));
  }
  zip_uint16_t encryption = data->password != nullptr ? EncryptionOf(data) : ZIP_EM_NONE;
  if (zip_file_set_encryption(data->archive, added, encryption,
                              encryption != ZIP_EM_NONE ? data->password : nullptr) != 0) {
    return FailWith(data, zip_get_error(data->archive));
  }
  if (!SetUnixMode(data, static_cast<uint64_t>(entry), mode)) return false;
  if (data->live != nullptr && HostIndex(data, static_cast<uint64_t>(entry)) < 0) {
    if (!MakeLiveRoom(data)) return Fail(data, ZIP_ER_MEMORY, "no memory for the entry list");
    data->live[data->liveCount++] = static_cast<uint64_t>(entry);
  }
  ClearError(data);
  return true;
}

// Now on the machine's wall clock, for entries from strings and for folders.
bool NowDos(ZipArchiveData* data, DosTime& dos) {
  ReadTimeZone(data->zone);
  if (DosOfUtc(data->zone, UtcNow(), dos)) return true;
  return Fail(data, kRefused, "the local time could not be read");
}

// A new entry from a copy of the string's bytes, dated now.
bool AddStringWith(HostObject object, HostString name, HostString bytes, int32_t level,
                   int32_t method) {
  ZipArchiveData* data = DataOf(object);
  Compression compression;
  DosTime now;
  if (!Writable(data) || !EntryNameValid(data, name) ||
      !CompressionFor(data, level, method, compression) || !NowDos(data, now)) {
    return false;
  }
  size_t length = static_cast<uint32_t>(HostStringLength(bytes));
  StoreWhenEmpty(compression, length);
  // libzip frees the copy with free() once the archive is written; it takes no
  // block for no data, so an empty entry gets none.
  void* copy = length == 0 ? nullptr : std::malloc(length);
  if (length != 0 && copy == nullptr) return Fail(data, ZIP_ER_MEMORY, "no memory for the data");
  if (length != 0) std::memcpy(copy, HostStringBytes(bytes), length);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(copy, length, copy != nullptr, &error);
  if (buffer == nullptr) std::free(copy);
  zip_source_t* source = buffer == nullptr ? nullptr
      : NewAddedSource(data->added, buffer, static_cast<const char*>(copy), nullptr, length,
                       compression.method, compression.level, &error);
  if (source == nullptr) {
    FailWith(data, &error);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  return AddedEntry(data, name, source, compression, kAddedFileMode, now);
}

bool ZipArchiveAddString(HostObject object, HostString name, HostString bytes, int32_t level) {
  return AddStringWith(object, name, bytes, level, ZIP_CM_DEFLATE);
}

bool ZipArchiveAddStringMethod(HostObject object, HostString name, HostString bytes,
                               int32_t level, int32_t method) {
  return AddStringWith(object, name, bytes, level, method);
}

// Only regular files are added (a symbolic link is followed): a folder, a pipe or a
// device is refused now, as libzip would fail (or block) at Close. The entry keeps
// the file's permission bits as they are, as zip and CPython's zipfile store them,
// and its time; the file is read at Close.
bool AddFileWith(HostObject object, HostString name, HostFolderItem file, int32_t level,
                 int32_t method) {
  ZipArchiveData* data = DataOf(object);
  Compression compression;
  if (!Writable(data) || !EntryNameValid(data, name) ||
      !CompressionFor(data, level, method, compression)) {
    return false;
  }
  char* path = PathOf(data, file);
  if (path == nullptr) return false;
  uint32_t permissions = kAddedFileMode & 0777;
  FileKind kind = KindOfFile(path, permissions);
  if (kind == FileKind::kFolder || kind == FileKind::kOther) {
    GlobalFree(path);
    return Fail(data, ZIP_ER_OPEN, "the file could not be read: ",
                kind == FileKind::kFolder ? "it is a folder"
                                          : "it is no regular file (a pipe, a device or a socket)");
  }
  zip_error_t error;
  zip_error_init(&error);
  if (kind == FileKind::kMissing) {
    GlobalFree(path);
    zip_error_set(&error, ZIP_ER_NOENT, 0);
    FailWith(data, &error, "the file could not be read: ");
    zip_error_fini(&error);
    return false;
  }
  zip_source_t* source = PathSource(path, &error);
  zip_stat_t st;
  zip_stat_init(&st);
  bool ok = source != nullptr && zip_source_stat(source, &st) == 0;
  if (!ok) {
    GlobalFree(path);
    if (source != nullptr) {
      zip_error_set(&error, zip_error_code_zip(zip_source_error(source)),
                    zip_error_code_system(zip_source_error(source)));
      zip_source_free(source);
    }
    FailWith(data, &error, "the file could not be read: ");
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  if (st.valid & ZIP_STAT_SIZE) StoreWhenEmpty(compression, st.size);
  // The file's own time, read here: libzip's is a time_t, which may end in 2038.
  int64_t utc;
  DosTime dos;
  ReadTimeZone(data->zone);
  bool timed = FileModifiedTime(path, utc) && DosOfUtc(data->zone, utc, dos);
  if (!timed) {
    GlobalFree(path);
    zip_source_free(source);
    return Fail(data, ZIP_ER_READ, "the file's time could not be read");
  }
  zip_error_init(&error);
  source = NewAddedSource(data->added, source, nullptr, path,
                          (st.valid & ZIP_STAT_SIZE) ? st.size : UINT64_MAX, compression.method,
                          compression.level, &error);
  GlobalFree(path);
  if (source == nullptr) {
    FailWith(data, &error);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  return AddedEntry(data, name, source, compression, 0100000 | permissions, dos);
}

bool ZipArchiveAddFile(HostObject object, HostString name, HostFolderItem file, int32_t level) {
  return AddFileWith(object, name, file, level, ZIP_CM_DEFLATE);
}

bool ZipArchiveAddFileMethod(HostObject object, HostString name, HostFolderItem file,
                             int32_t level, int32_t method) {
  return AddFileWith(object, name, file, level, method);
}

bool ZipArchiveAddFolder(HostObject object, HostString name) {
  ZipArchiveData* data = DataOf(object);
  DosTime now;
  if (!Writable(data) || !EntryNameValid(data, name, true) || !NowDos(data, now)) return false;
  zip_int64_t entry = zip_dir_add(data->archive, HostStringBytes(name), ZIP_FL_ENC_UTF_8);
  if (entry < 0) return FailWith(data, zip_get_error(data->archive));
  data->changed = true;
  if (!SetUnixMode(data, static_cast<uint64_t>(entry), kAddedFolderMode)) return false;
  if (data->live != nullptr) {
    if (!MakeLiveRoom(data)) return Fail(data, ZIP_ER_MEMORY, "no memory for the entry list");
    data->live[data->liveCount++] = static_cast<uint64_t>(entry);
  }
  if (zip_file_set_dostime(data->archive, static_cast<uint64_t>(entry), now.time, now.date, 0) !=
      0) {
    return FailWith(data, zip_get_error(data->archive));
  }
  ClearError(data);
  return true;
}

bool ZipArchiveDelete(HostObject object, int32_t index) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  if (!Writable(data) || !EntryIndex(data, index, entry)) return false;
  if (data->openFile != nullptr && data->openEntry == entry) CloseOpenEntry(data);
  if (!MakeLiveRoom(data)) return Fail(data, ZIP_ER_MEMORY, "no memory for the entry list");
  if (zip_delete(data->archive, entry) != 0) {
    return FailEntryWith(data, entry, zip_get_error(data->archive));
  }
  data->changed = true;
  std::memmove(data->live + index, data->live + index + 1,
               (data->liveCount - static_cast<uint64_t>(index) - 1) * sizeof(uint64_t));
  --data->liveCount;
  ClearError(data);
  return true;
}

bool ZipArchiveRename(HostObject object, int32_t index, HostString newName) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  if (!Writable(data) || !EntryIndex(data, index, entry) || !EntryNameValid(data, newName)) {
    return false;
  }
  if (zip_file_rename(data->archive, entry, HostStringBytes(newName), ZIP_FL_ENC_UTF_8) != 0) {
    return FailEntryWith(data, entry, zip_get_error(data->archive));
  }
  data->changed = true;
  // A Unicode Path extra names the old name (it carries its CRC-32): it goes with it.
  // One left where the local header cannot be read names nothing, its CRC-32 no longer
  // the name's, and Close refuses such an entry anyway.
  if (zip_file_extra_fields_count_by_id(data->archive, entry, kUnicodePathExtra,
                                        ZIP_FL_CENTRAL | ZIP_FL_LOCAL) > 0) {
    zip_file_extra_field_delete_by_id(data->archive, entry, kUnicodePathExtra,
                                      ZIP_EXTRA_FIELD_ALL, ZIP_FL_CENTRAL | ZIP_FL_LOCAL);
  }
  ClearError(data);
  return true;
}

// The time the entry gets at Close, `seconds` as Date.TotalSeconds gives a wall-clock
// time: clamped to what the fields hold (1980-01-01 00:00:00 to 2107-12-31 23:59:58),
// an odd second down to the even one, a fraction dropped.
bool ZipArchiveSetModificationTime(HostObject object, int32_t index, double seconds) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  if (!Writable(data) || !EntryIndex(data, index, entry)) return false;
  if (!(seconds - seconds == 0)) return Fail(data, kRefused, "the time is no finite number");
  // Far beyond either end it clamps the same; a double that large has no int64_t.
  double wall = std::floor(seconds) - static_cast<double>(kHostEpochOffset);
  if (wall < -1e15) wall = -1e15;
  if (wall > 1e15) wall = 1e15;
  DosTime dos = DosOfWallSeconds(static_cast<int64_t>(wall));
  if (zip_file_set_dostime(data->archive, entry, dos.time, dos.date, 0) != 0) {
    return FailEntryWith(data, entry, zip_get_error(data->archive));
  }
  data->changed = true;
  ClearError(data);
  return true;
}

// ---- passwords -------------------------------------------------------------------

bool ZipArchiveSetPassword(HostObject object, HostString password) {
  ZipArchiveData* data = DataOf(object);
  char* copy;
  if (!CopyPassword(data, password, copy)) return false;
  FreeSecret(data->password);
  data->password = copy;
  ClearError(data);
  return true;
}

// A password for one entry of the archive as opened, in a table by libzip's index
// made at the first use, for as many entries as the archive had.
bool ZipArchiveSetEntryPassword(HostObject object, int32_t index, HostString password) {
  ZipArchiveData* data = DataOf(object);
  uint64_t entry;
  if (!EntryIndex(data, index, entry)) return false;
  zip_int64_t opened = zip_get_num_entries(data->archive, ZIP_FL_UNCHANGED);
  if (data->mode == 'w' || opened < 0 || entry >= static_cast<uint64_t>(opened)) {
    return FailEntry(data, ZIP_ER_CHANGED, entry,
                     "an entry added since Open takes the password set when it was added");
  }
  if (data->entryPasswords == nullptr) {
    uint64_t count = static_cast<uint64_t>(opened);
    if (count > SIZE_MAX / sizeof(char*)) {
      return Fail(data, ZIP_ER_MEMORY, "no memory for the password");
    }
    data->entryPasswords = static_cast<char**>(GlobalAlloc(GPTR, count * sizeof(char*)));
    if (data->entryPasswords == nullptr) {
      return Fail(data, ZIP_ER_MEMORY, "no memory for the password");
    }
    data->entryPasswordCount = count;
  }
  char* copy;
  if (!CopyPassword(data, password, copy)) return false;
  FreeSecret(data->entryPasswords[entry]);
  data->entryPasswords[entry] = copy;
  ClearError(data);
  return true;
}

int32_t ZipArchiveEncryptionGetter(HostObject object) { return EncryptionOf(DataOf(object)); }

// One of the kEncryption constants that this build writes; anything else is refused
// and Encryption stays.
void ZipArchiveEncryptionSetter(HostObject object, int32_t, int32_t encryption) {
  ZipArchiveData* data = DataOf(object);
  bool known = encryption == ZIP_EM_NONE || encryption == ZIP_EM_TRAD_PKWARE ||
               encryption == ZIP_EM_AES_128 || encryption == ZIP_EM_AES_192 ||
               encryption == ZIP_EM_AES_256;
  if (!known || !zip_encryption_method_supported(static_cast<zip_uint16_t>(encryption), 1)) {
    Fail(data, kRefused, "Encryption must be one of the kEncryption constants");
    return;
  }
  data->encryption = static_cast<uint16_t>(encryption);
  data->encryptionSet = true;
  ClearError(data);
}

HostString ZipArchiveErrorMessageGetter(HostObject object) {
  const char* message = DataOf(object)->message;
  if (message == nullptr) return nullptr;
  return NewHostString(message, static_cast<int32_t>(std::strlen(message)), kEncodingUTF8);
}

double ZipArchiveExtractLimitGetter(HostObject object) { return ExtractLimitOf(DataOf(object)); }

// A negative limit, or no number, is refused and the limit stays.
void ZipArchiveExtractLimitSetter(HostObject object, int32_t, double limit) {
  ZipArchiveData* data = DataOf(object);
  if (!(limit >= 0)) {
    Fail(data, kRefused, "ExtractLimit must be 0 (no limit) or more");
    return;
  }
  data->extractLimit = limit;
  data->limitSet = true;
  ClearError(data);
}

int32_t ZipArchiveThreadsGetter(HostObject object) { return ThreadsOf(DataOf(object)); }

// 1 for the serial work; more up to kMaxThreads (a larger number takes that), less
// is refused and Threads stays.
void ZipArchiveThreadsSetter(HostObject object, int32_t, int32_t threads) {
  ZipArchiveData* data = DataOf(object);
  if (threads < 1) {
    Fail(data, kRefused, "Threads must be 1 or more");
    return;
  }
  data->threads = threads < kMaxThreads ? threads : kMaxThreads;
  ClearError(data);
}

// function                                   setter   declaration                                                                       flags
MethodDefinition zipArchiveMethods[] = {
  {HOST_FUNCTION(ZipArchiveOpen),             nullptr, "Open(file as folderitem, mode as string) as boolean",                            kMethodFlags},
  {HOST_FUNCTION(ZipArchiveClose),            nullptr, "Close",                                                                          kMethodFlags},
  {HOST_FUNCTION(ZipArchiveDiscard),          nullptr, "Discard",                                                                        kMethodFlags},
  {HOST_FUNCTION(ZipArchiveName),             nullptr, "Name(index as integer) as string",                                               kMethodFlags},
  {HOST_FUNCTION(ZipArchiveSize),             nullptr, "Size(index as integer) as double",                                               kMethodFlags},
  {HOST_FUNCTION(ZipArchiveCompressedSize),   nullptr, "CompressedSize(index as integer) as double",                                     kMethodFlags},
  {HOST_FUNCTION(ZipArchiveCRC),              nullptr, "CRC(index as integer) as integer",                                               kMethodFlags},
  {HOST_FUNCTION(ZipArchiveMethod),           nullptr, "Method(index as integer) as integer",                                            kMethodFlags},
  {HOST_FUNCTION(ZipArchiveModificationTime), nullptr, "ModificationTime(index as integer) as double",                                   kMethodFlags},
  {HOST_FUNCTION(ZipArchiveIsFolder),         nullptr, "IsFolder(index as integer) as boolean",                                          kMethodFlags},
  {HOST_FUNCTION(ZipArchiveIsEncrypted),      nullptr, "IsEncrypted(index as integer) as boolean",                                       kMethodFlags},
  {HOST_FUNCTION(ZipArchiveIsLink),           nullptr, "IsLink(index as integer) as boolean",                                            kMethodFlags},
  {HOST_FUNCTION(ZipArchiveIndexOf),          nullptr, "IndexOf(name as string) as integer",                                             kMethodFlags},
  {HOST_FUNCTION(ZipArchiveReadEntry),        nullptr, "ReadEntry(index as integer) as string",                                          kMethodFlags},
  {HOST_FUNCTION(ZipArchiveOpenEntry),        nullptr, "OpenEntry(index as integer) as boolean",                                         kMethodFlags},
  {HOST_FUNCTION(ZipArchiveReadPiece),        nullptr, "ReadPiece(count as integer) as string",                                          kMethodFlags},
  {HOST_FUNCTION(ZipArchiveCloseEntry),       nullptr, "CloseEntry",                                                                     kMethodFlags},
  {HOST_FUNCTION(ZipArchiveExtractEntry),     nullptr, "ExtractEntry(index as integer, file as folderitem) as boolean",                  kMethodFlags},
  {HOST_FUNCTION(ZipArchiveExtractAll),       nullptr, "ExtractAll(folder as folderitem) as boolean",                                    kMethodFlags},
  {HOST_FUNCTION(ZipArchiveAddString),        nullptr, "AddString(name as string, data as string, level as integer) as boolean",         kMethodFlags},
  {HOST_FUNCTION(ZipArchiveAddFile),          nullptr, "AddFile(name as string, file as folderitem, level as integer) as boolean",       kMethodFlags},
  {HOST_FUNCTION(ZipArchiveAddFolder),        nullptr, "AddFolder(name as string) as boolean",                                           kMethodFlags},
  {HOST_FUNCTION(ZipArchiveDelete),           nullptr, "Delete(index as integer) as boolean",                                            kMethodFlags},
  {HOST_FUNCTION(ZipArchiveRename),           nullptr, "Rename(index as integer, newName as string) as boolean",                         kMethodFlags},
  COMMON_ADLER32_METHOD,
  COMMON_CRC32_METHOD,
  {HOST_FUNCTION(ZipArchiveSetModificationTime), nullptr, "SetModificationTime(index as integer, seconds as double) as boolean", kMethodFlags},
  {HOST_FUNCTION(ZipArchiveSetPassword),      nullptr, "SetPassword(password as string) as boolean",                                     kMethodFlags},
  {HOST_FUNCTION(ZipArchiveSetEntryPassword), nullptr, "SetEntryPassword(index as integer, password as string) as boolean",              kMethodFlags},
  {HOST_FUNCTION(ZipArchiveAddStringMethod),  nullptr, "AddString(name as string, data as string, level as integer, method as integer) as boolean",   kMethodFlags},
  {HOST_FUNCTION(ZipArchiveAddFileMethod),    nullptr, "AddFile(name as string, file as folderitem, level as integer, method as integer) as boolean", kMethodFlags},
};

// Method's numbers and the levels that AddString and AddFile take.
ConstantDefinition zipArchiveConstants[] = {
  ZLIB_CONSTANT("kMethodStored = 0"), ZLIB_CONSTANT("kMethodDeflate = 8"),
  CONST_NO_COMPRESSION, CONST_BEST_SPEED, CONST_BEST_COMPRESSION, CONST_DEFAULT_COMPRESSION,
  ZLIB_CONSTANT("kMethodDeflate64 = 9"), ZLIB_CONSTANT("kMethodBZip2 = 12"),
  ZLIB_CONSTANT("kMethodLZMA = 14"), ZLIB_CONSTANT("kMethodXZ = 95"),
  // Encryption's values: libzip's numbers for them.
  ZLIB_CONSTANT("kEncryptionNone = 0"), ZLIB_CONSTANT("kEncryptionTraditional = 1"),
  ZLIB_CONSTANT("kEncryptionAES128 = 257"), ZLIB_CONSTANT("kEncryptionAES192 = 258"),
  ZLIB_CONSTANT("kEncryptionAES256 = 259"),
};

// reserved  name            type       flags           getter                                       setter                                      param                                reserved
PropertyDefinition zipArchiveProperties[] = {
  {nullptr,  "Lasterror",    "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                      HOST_STANDARD_ACCESSOR,                     offsetof(ZipArchiveData, lasterror), nullptr, nullptr, nullptr},
  COMMON_VERSION_PROPERTY,
  {nullptr,  "Count",        "Integer", kPropertyFlags, HOST_FUNCTION(ZipArchiveCountGetter),        nullptr,                                    0,                                   nullptr, nullptr, nullptr},
  {nullptr,  "ErrorMessage", "String",  kPropertyFlags, HOST_FUNCTION(ZipArchiveErrorMessageGetter), nullptr,                                    0,                                   nullptr, nullptr, nullptr},
  {nullptr,  "ExtractLimit", "Double",  kPropertyFlags, HOST_FUNCTION(ZipArchiveExtractLimitGetter), HOST_FUNCTION(ZipArchiveExtractLimitSetter), 0,                                   nullptr, nullptr, nullptr},
  {nullptr,  "EntryEOF",     "Boolean", kPropertyFlags, HOST_FUNCTION(ZipArchiveEntryEOFGetter),     nullptr,                                    0,                                   nullptr, nullptr, nullptr},
  {nullptr,  "Encryption",   "Integer", kPropertyFlags, HOST_FUNCTION(ZipArchiveEncryptionGetter),   HOST_FUNCTION(ZipArchiveEncryptionSetter),  0,                                   nullptr, nullptr, nullptr},
  {nullptr,  "Threads",      "Integer", kPropertyFlags, HOST_FUNCTION(ZipArchiveThreadsGetter),      HOST_FUNCTION(ZipArchiveThreadsSetter),     0,                                   nullptr, nullptr, nullptr},
};

}  // namespace

ClassDefinition ZipArchiveClass = {
    .name = "ZipArchiveQRT",
    .instanceDataSize = sizeof(ZipArchiveData),
    .constructor = HOST_FUNCTION(ZipArchiveConstructor),
    .destructor = HOST_FUNCTION(ZipArchiveDestructor),
    .properties = zipArchiveProperties,
    .propertyCount = RecordCount(zipArchiveProperties),
    .methods = zipArchiveMethods,
    .methodCount = RecordCount(zipArchiveMethods),
    .constants = zipArchiveConstants,
    .constantCount = RecordCount(zipArchiveConstants),
};
