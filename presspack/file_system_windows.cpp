// The zip class's files and folders on Windows: folders as UTF-16 paths, each step
// checked to be a real folder (no reparse point: a symbolic link or a junction)
// before anything is written in it.
#include <cerrno>
#include <cstring>

#include "file_system.h"
#include "global_memory.h"  // windows.h
#include "utf8_text.h"

namespace {

// `folder` + '\' + `name` (UTF-8, `length` bytes) as a new UTF-16 path.
wchar_t* ChildPath(const Folder& folder, const char* name, size_t length) {
  // A length of 0 is kept away from MultiByteToWideChar, which fails on it; the result is then the
  // folder's path with a closing backslash. MB_ERR_INVALID_CHARS makes malformed UTF-8 fail, so no
  // file gets a name with replacement letters.
  int units = length == 0 ? 0
      : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, static_cast<int>(length),
                            nullptr, 0);
  if (length != 0 && units <= 0) return nullptr;
  size_t base = wcslen(folder.path);
  // The 2 is for the backslash and the final zero: "C:\a" (4 units) with "b.txt" (5) takes 11. The
  // caller frees the block with GlobalFree.
  auto* path = static_cast<wchar_t*>(
      GlobalAlloc(GPTR, (base + 2 + static_cast<size_t>(units)) * sizeof(wchar_t)));
  if (path == nullptr) return nullptr;
  std::memcpy(path, folder.path, base * sizeof(wchar_t));
  path[base] = L'\\';
  if (units > 0) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, static_cast<int>(length),
                        path + base + 1, units);
  }
  path[base + 1 + units] = 0;
  return path;
}

// A missing path, a plain file and a reparse point all answer false, so EnterFolder must ask again
// after trying to create the folder.
bool IsRealFolder(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

constexpr int64_t kFileTimeUnits = 10000000;          // 100 ns in a second
constexpr int64_t kUnixEpochInFileTime = 11644473600;  // seconds, 1601-01-01 to 1970-01-01

// Time 0 becomes 116444736000000000 units, split into two 32-bit halves. Callers check TimeValid
// first: an earlier time would wrap in the unsigned cast, and its upper limit keeps the product
// below 2^63.
FILETIME FileTimeOf(int64_t utc) {
  const auto units = static_cast<uint64_t>(utc + kUnixEpochInFileTime) * kFileTimeUnits;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(units);
  time.dwHighDateTime = static_cast<DWORD>(units >> 32);
  return time;
}

// A time before 1601 has no FILETIME.
bool TimeValid(int64_t utc) { return utc >= -kUnixEpochInFileTime && utc < 900000000000; }

}  // namespace

// The starting folder may itself be a link or a junction; only the steps below it go through
// IsRealFolder. On success `folder` owns the path until CloseFolder, on failure it is unchanged.
bool OpenFolder(const char* path, Folder& folder) {
  wchar_t* wide = NewWidePath(path);
  if (wide == nullptr) return false;
  size_t length = wcslen(wide);
  // ChildPath adds its own backslash, so trailing ones go: "C:\out\\" becomes "C:\out". One
  // character is always left.
  while (length > 1 && (wide[length - 1] == L'\\' || wide[length - 1] == L'/')) {
    wide[--length] = 0;
  }
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    GlobalFree(wide);
    return false;
  }
  folder.path = wide;
  return true;
}

// `name` points into `path` and lives no longer than it. "out/a.zip" opens "out" and gives
// "a.zip"; a bare "a.zip" opens the current folder; a path ending in a separator has no name and
// fails.
bool OpenParentFolder(const char* path, Folder& folder, const char*& name) {
  name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (IsSeparator(*p)) name = p + 1;
  }
  size_t length = static_cast<size_t>(name - path);
  if (*name == 0) return false;
  if (length == 0) return OpenFolder(".", folder);
  auto* parent = static_cast<char*>(GlobalAlloc(GPTR, length + 1));
  if (parent == nullptr) return false;
  std::memcpy(parent, path, length);
  // Without the last separator, except where that leaves the root or a drive ("C:").
  size_t keep = length - 1;
  if (keep == 0 || parent[keep - 1] == ':') keep = length;
  parent[keep] = 0;
  bool opened = OpenFolder(parent, folder);
  GlobalFree(parent);
  return opened;
}

// The copy has its own block, so EnterFolder can move one Folder on and free its path while the
// other stays usable. Each needs its own CloseFolder.
bool CopyFolder(const Folder& from, Folder& copy) {
  size_t bytes = (wcslen(from.path) + 1) * sizeof(wchar_t);
  copy.path = static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, bytes));
  if (copy.path == nullptr) return false;
  std::memcpy(copy.path, from.path, bytes);
  return true;
}

// Moves `folder` one level down, creating that level if needed. The old path is freed only once
// the new one is accepted, so after a failure `folder` still stands where it was.
bool EnterFolder(Folder& folder, const char* name, size_t length) {
  wchar_t* path = ChildPath(folder, name, length);
  if (path == nullptr) return false;
  if (!IsRealFolder(path)) {
    // The result is ignored on purpose: another worker may have created the folder since the
    // check. The second check decides, and also refuses a name taken by a file or a link.
    CreateDirectoryW(path, nullptr);
    if (!IsRealFolder(path)) {
      GlobalFree(path);
      return false;
    }
  }
  GlobalFree(folder.path);
  folder.path = path;
  return true;
}

void CloseFolder(Folder& folder) {
  if (folder.path != nullptr) GlobalFree(folder.path);
  folder.path = nullptr;
}

// The process's id, the tick count and a count make the name; a name already taken
// is tried again with the next count.
bool CreatePart(const Folder& folder, PartFile& part, uint32_t) {
  static uint32_t counter;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Relaxed order is enough, since the count only has to differ between threads and guards no
    // other data.
    uint32_t serial = __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);  // workers make them too
    char name[32];
    // The shifted fields overlap, the tick count reaching into the process id's bits and a serial
    // above 255 into the tick count's, so equal names remain possible; CREATE_NEW below settles
    // them.
    PartFileName(name, static_cast<uint64_t>(GetCurrentProcessId()) << 32 ^
                           static_cast<uint64_t>(GetTickCount()) << 8 ^ serial);
    wchar_t* path = ChildPath(folder, name, std::strlen(name));
    if (path == nullptr) return false;
    // CREATE_NEW tests for the name and creates the file in one step, so two makers cannot get the
    // same part. Share mode 0 keeps the file from being opened or renamed until the handle is
    // closed.
    HANDLE handle = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      part.handle = handle;
      part.path = path;
      return true;
    }
    // Read before GlobalFree, which may change the last error.
    DWORD error = GetLastError();
    GlobalFree(path);
    // Only a taken name is worth another count; a missing folder or denied access would fail the
    // same way each time.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool WritePart(PartFile& part, const void* bytes, size_t length) {
  const auto* p = static_cast<const char*>(bytes);
  while (length > 0) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB; a plain cast
    // would turn 5 GiB into 1 GiB.
    DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    // A write that succeeds with 0 bytes counts as a failure, or the loop would never end.
    if (!WriteFile(part.handle, p, piece, &written, nullptr) || written == 0) return false;
    p += written;
    length -= written;
  }
  return true;
}

// The path stays, for FinishPart or PlacePartWhereFree to use. The invalid handle value tells
// FinishPart not to close it a second time.
bool ClosePart(PartFile& part) {
  bool closed = CloseHandle(part.handle) != 0;
  part.handle = INVALID_HANDLE_VALUE;
  return closed;
}

bool FinishPart(const Folder& folder, PartFile& part, const char* name, size_t length,
                bool keep) {
  // `keep` comes last so that the handle is closed even when the part is to be discarded; while
  // open it would block both the move and the deletion.
  bool done = (part.handle == INVALID_HANDLE_VALUE || CloseHandle(part.handle) != 0) && keep;
  part.handle = INVALID_HANDLE_VALUE;
  if (done) {
    wchar_t* target = ChildPath(folder, name, length);
    done = target != nullptr &&
           MoveFileExW(part.path, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (target != nullptr) GlobalFree(target);
  }
  // Covers a discarded part as well as a failed close or move, so the part's file is not left
  // behind. The path is freed either way, which ends the part's use.
  if (!done) DeleteFileW(part.path);
  GlobalFree(part.path);
  part.path = nullptr;
  return done;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING fails where the name is taken.
bool PlacePartWhereFree(const Folder& folder, PartFile& part, const char* name, size_t length) {
  wchar_t* target = ChildPath(folder, name, length);
  if (target == nullptr) return false;
  // Needs ClosePart first, since the part was opened without sharing. After a failure the part
  // keeps its path, so the caller can try another name or discard it through FinishPart.
  bool placed = MoveFileExW(part.path, target, MOVEFILE_WRITE_THROUGH) != 0;
  GlobalFree(target);
  if (placed) {
    GlobalFree(part.path);
    part.path = nullptr;
  }
  return placed;
}

bool RemoveFile(const Folder& folder, const char* name, size_t length) {
  wchar_t* target = ChildPath(folder, name, length);
  if (target == nullptr) return false;
  bool removed = DeleteFileW(target) != 0;
  GlobalFree(target);
  return removed;
}

bool FileModifiedTime(const char* path, int64_t& utc) {
  wchar_t* wide = NewWidePath(path);
  if (wide == nullptr) return false;
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  const bool got = GetFileAttributesExW(wide, GetFileExInfoStandard, &attributes) != 0;
  GlobalFree(wide);
  if (!got) return false;
  const uint64_t units = static_cast<uint64_t>(attributes.ftLastWriteTime.dwHighDateTime) << 32 |
                         attributes.ftLastWriteTime.dwLowDateTime;
  // The division drops the fraction of a second, and the subtraction is done signed so that times
  // before 1970 come out negative.
  utc = static_cast<int64_t>(units / kFileTimeUnits) - kUnixEpochInFileTime;
  return true;
}

// Works on the open handle, so it must come before ClosePart. The creation time is left alone;
// last access and last write are set.
bool SetPartTime(PartFile& part, int64_t utc) {
  if (!TimeValid(utc)) return false;
  const FILETIME time = FileTimeOf(utc);
  return SetFileTime(part.handle, nullptr, &time, &time) != 0;
}

// FILE_FLAG_BACKUP_SEMANTICS opens a folder; FILE_WRITE_ATTRIBUTES is all it needs.
bool SetFolderTime(const Folder& folder, int64_t utc) {
  // Adding or renaming an entry renews a folder's time, so call this after the folder's contents
  // are in place.
  if (!TimeValid(utc)) return false;
  HANDLE handle = CreateFileW(folder.path, FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const FILETIME time = FileTimeOf(utc);
  const bool set = SetFileTime(handle, nullptr, &time, &time) != 0;
  CloseHandle(handle);
  return set;
}

// Returns EACCES where writing is denied, else 0. A 0 is no promise: a missing file, a folder and
// a file locked by another program give it too.
int WriteRefusal(const char* path) {
  wchar_t* wide = NewWidePath(path);
  if (wide == nullptr) return 0;
  int refusal = 0;
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      refusal = EACCES;
    } else {
      // Opened for writing and closed at once, which changes nothing in the file.
      HANDLE handle = CreateFileW(wide, GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
      } else if (GetLastError() == ERROR_ACCESS_DENIED) {
        refusal = EACCES;
      }
    }
  }
  GlobalFree(wide);
  return refusal;
}

// A device (NUL, CON) or a pipe is no disk file.
FileKind KindOfFile(const char* path, uint32_t& permissions) {
  wchar_t* wide = NewWidePath(path);
  if (wide == nullptr) return FileKind::kUnknown;
  FileKind kind = FileKind::kUnknown;
  DWORD attributes = GetFileAttributesW(wide);
  // Fetched at once, before another call can replace it; 0 when the attributes were read.
  DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    kind = FileKind::kMissing;
  } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Settled before the open below, which without FILE_FLAG_BACKUP_SEMANTICS would fail on a
    // folder.
    kind = FileKind::kFolder;
  } else {
    HANDLE handle = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      kind = GetFileType(handle) == FILE_TYPE_DISK ? FileKind::kRegular : FileKind::kOther;
      CloseHandle(handle);
    }
  }
  bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  // Windows has no such mode bits, so the read-only attribute alone picks between them; a missing
  // file gets 0644.
  permissions = readOnly ? 0444 : 0644;
  GlobalFree(wide);
  return kind;
}

// Reads at most `room` bytes. A longer file is cut and still returns true with `got` equal to
// `room`; after a read error `got` counts the bytes that arrived before it.
bool ReadFileInto(const char* path, char* bytes, size_t room, size_t& got) {
  got = 0;
  wchar_t* wide = NewWidePath(path);
  if (wide == nullptr) return false;
  HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  GlobalFree(wide);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool read = true;
  while (got < room) {
    DWORD piece = room - got > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room - got);
    DWORD n = 0;
    if (!ReadFile(handle, bytes + got, piece, &n, nullptr)) {
      read = false;
      break;
    }
    // A successful read of 0 bytes is the end of the file.
    if (n == 0) break;
    got += n;
  }
  CloseHandle(handle);
  return read;
}

zip_source_t* PathSource(const char* path, zip_error_t* error) {
  // The ANSI call would read UTF-8 letters beyond ASCII in the system's code page and name another
  // file, so such a path goes to libzip as UTF-16.
  if (IsUtf8BeyondAscii(path)) {
    wchar_t* wide = NewWideText(path, true);
    if (wide == nullptr) {
      zip_error_set(error, ZIP_ER_MEMORY, 0);
      return nullptr;
    }
    zip_source_t* source = zip_source_win32w_create(wide, 0, -1, error);
    // libzip keeps its own copy of the name, so the text can go as soon as the source exists.
    GlobalFree(wide);
    return source;
  }
  return zip_source_win32a_create(path, 0, -1, error);
}
