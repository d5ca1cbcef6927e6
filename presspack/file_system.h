// Files and folders as the zip class writes them: folders entered one part at a time
// without following a symbolic link into them, and files written under a temporary
// name in their folder that take their real name only once whole. The POSIX half is
// file_system_posix.cpp, the Windows half file_system_windows.cpp; paths are the
// host's (UTF-8 or, on Windows, ANSI as NewWidePath reads them), names within a
// folder UTF-8.
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "global_memory.h"  // windows.h
#endif

// A folder that files are written into: on POSIX an open descriptor of it, on
// Windows its UTF-16 path (GlobalAlloc, without a final separator). All zeros but
// the descriptor's -1 is "none".
struct Folder {
#if defined(_WIN32)
  wchar_t* path = nullptr;
#else
  int fd = -1;
#endif
};

// A file being written under a temporary name (".zip-part-" and 16 hexadecimal
// digits) in its folder, until FinishPart names it or removes it.
struct PartFile {
#if defined(_WIN32)
  HANDLE handle = INVALID_HANDLE_VALUE;
  wchar_t* path = nullptr;
#else
  int fd = -1;
  char name[32] = {};
#endif
};

// ".zip-part-" and 16 hexadecimal digits of `value`, zero-terminated, into `name`
// (27 bytes): the temporary files' names, as the zip page names them.
inline void PartFileName(char* name, uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 10; ++i) name[i] = ".zip-part-"[i];
  for (int i = 0; i < 16; ++i) name[10 + i] = kDigits[(value >> (60 - 4 * i)) & 15];
  name[26] = 0;
}

// The folder at the host's `path`, which must exist.
bool OpenFolder(const char* path, Folder& folder);

// The folder of the host file path `path`, opened, and `name`, the file's name within
// it (a pointer into `path`). False for a path that ends in a separator.
bool OpenParentFolder(const char* path, Folder& folder, const char*& name);

// A second handle on the same folder, for a walk that must leave `from` where it is.
bool CopyFolder(const Folder& from, Folder& copy);

// Steps into the sub-folder `name` (`length` bytes) of `folder`, making it when it is
// missing. A symbolic link there (on Windows any reparse point) is refused, never
// followed; `folder` is left as it was then.
bool EnterFolder(Folder& folder, const char* name, size_t length);

void CloseFolder(Folder& folder);

// A new temporary file in `folder`, under a name no other file has, made on POSIX
// with the permission bits `permissions`, less the umask (Windows has none).
bool CreatePart(const Folder& folder, PartFile& part, uint32_t permissions);

bool WritePart(PartFile& part, const void* bytes, size_t length);

// Closes the temporary file, which keeps its temporary name until FinishPart: true
// when it closed whole. ExtractAll's workers close what they wrote; the calling
// thread names the files in their entries' order.
bool ClosePart(PartFile& part);

// Closes the temporary file (where ClosePart has not); when `keep`, it then takes the
// name `name` (`length` bytes) in `folder`, replacing the file there (or a symbolic
// link itself, never what it points to); otherwise, or when that fails, it is
// removed. True when the file took its name.
bool FinishPart(const Folder& folder, PartFile& part, const char* name, size_t length,
                bool keep);

// Gives the temporary file (closed by ClosePart) the name `name` (`length` bytes) in
// `folder` only where no file, folder or link has that name: true when it took it.
// False, the temporary file kept as it was for FinishPart, where the name is taken or
// the system cannot tell (Linux before 3.15, a file system without the call).
bool PlacePartWhereFree(const Folder& folder, PartFile& part, const char* name, size_t length);

// Removes the file `name` (`length` bytes) of `folder`: one that PlacePartWhereFree
// put where nothing was, taken back.
bool RemoveFile(const Folder& folder, const char* name, size_t length);

// Times are UTC seconds from 1970-01-01, 64 bits on every target (also where time_t
// ends in 2038).

// The modification time of the file at the host's `path`.
bool FileModifiedTime(const char* path, int64_t& utc);

// Gives the temporary file the modification (and access) time `utc`: called once it
// is written, before FinishPart, which keeps it.
bool SetPartTime(PartFile& part, int64_t utc);

// Gives the folder the modification (and access) time `utc`.
bool SetFolderTime(const Folder& folder, int64_t utc);

// Why this process may not change the file at the host's `path`: 0 when it may, or
// when there is no such file (which opening it then reports); else the errno value:
// EACCES for a file whose mode bits give nobody write (which holds root too, whom
// access() lets write anything) or that this user may not write, on Windows one
// with the read-only attribute or that its security keeps from this user; EROFS on
// a read-only file system.
int WriteRefusal(const char* path);

// What the host's `path` names, for AddFile, which takes only regular files (a
// symbolic link is followed to what it names): kMissing where nothing is (or a link
// that leads nowhere), kUnknown where it cannot be looked at (libzip then says why).
// `permissions` gets the file's Unix permission bits (0644 on Windows, 0444 for a
// read-only file).
enum class FileKind { kUnknown, kMissing, kRegular, kFolder, kOther };
FileKind KindOfFile(const char* path, uint32_t& permissions);

// Reads the file at the host's `path` from its start into `bytes`, up to `room`
// bytes: true with `got` the bytes read, the whole file when they are fewer than
// `room`. For worker threads too: no libzip on the way.
bool ReadFileInto(const char* path, char* bytes, size_t room, size_t& got);

// libzip's source for the archive at the host's `path`, read and written on Windows
// by its Unicode name where the path is UTF-8 beyond ASCII.
zip_source_t* PathSource(const char* path, zip_error_t* error);
