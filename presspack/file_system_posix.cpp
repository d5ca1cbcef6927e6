// The zip class's files and folders on POSIX: folders as open descriptors, so that
// every step below the one the host named is taken with openat and O_NOFOLLOW.
#include <errno.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "file_system.h"
#include "global_memory.h"

namespace {

// `name` (`length` bytes) as a zero-terminated part in `out`; false when it does not
// fit a name that any file system takes.
bool PartText(const char* name, size_t length, char (&out)[256]) {
  if (length >= sizeof out) return false;
  std::memcpy(out, name, length);
  out[length] = 0;
  return true;
}

// The file's (or folder's) access and modification times. utimensat_time64 (Linux
// 5.1) takes 64-bit times where time_t has 32 bits; futimens takes what time_t holds.
bool SetTimes(int fd, int64_t utc) {
#if defined(SYS_utimensat_time64)
  struct {
    int64_t seconds;
    int64_t nanoseconds;
  } const wide[2] = {{utc, 0}, {utc, 0}};
  if (syscall(SYS_utimensat_time64, fd, nullptr, wide, 0) == 0) return true;
  if (errno != ENOSYS) return false;
#endif
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(utc);
  if (static_cast<int64_t>(times[0].tv_sec) != utc) return false;
  times[1].tv_sec = times[0].tv_sec;
  return futimens(fd, times) == 0;
}

}  // namespace

bool OpenFolder(const char* path, Folder& folder) {
  folder.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder.fd >= 0;
}

bool OpenParentFolder(const char* path, Folder& folder, const char*& name) {
  name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '/') name = p + 1;
  }
  size_t length = static_cast<size_t>(name - path);
  if (*name == 0) return false;
  if (length == 0) return OpenFolder(".", folder);
  auto* parent = static_cast<char*>(GlobalAlloc(GPTR, length + 1));
  if (parent == nullptr) return false;
  std::memcpy(parent, path, length);
  // Without the last separator, except where that leaves the root.
  parent[length == 1 ? 1 : length - 1] = 0;
  bool opened = OpenFolder(parent, folder);
  GlobalFree(parent);
  return opened;
}

bool CopyFolder(const Folder& from, Folder& copy) {
  copy.fd = fcntl(from.fd, F_DUPFD_CLOEXEC, 0);
  return copy.fd >= 0;
}

bool EnterFolder(Folder& folder, const char* name, size_t length) {
  char part[256];
  if (!PartText(name, length, part)) return false;
  // Opened first: making a folder that exists takes the parent's lock all the same.
  int fd = openat(folder.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    mkdirat(folder.fd, part, 0777);
    fd = openat(folder.fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  close(folder.fd);
  folder.fd = fd;
  return true;
}

void CloseFolder(Folder& folder) {
  if (folder.fd >= 0) close(folder.fd);
  folder.fd = -1;
}

// The process's id, the time and a count make the name; a name already taken is
// tried again with the next count.
bool CreatePart(const Folder& folder, PartFile& part, uint32_t permissions) {
  static uint32_t counter;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t serial = __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);  // workers make them too
    PartFileName(part.name, static_cast<uint64_t>(getpid()) << 32 ^
                                static_cast<uint64_t>(time(nullptr)) << 8 ^ serial);
    int fd = openat(folder.fd, part.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(permissions & 0777));
    if (fd >= 0) {
      part.fd = fd;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool WritePart(PartFile& part, const void* bytes, size_t length) {
  const auto* p = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t written = write(part.fd, p, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    p += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool ClosePart(PartFile& part) {
  bool closed = close(part.fd) == 0;
  part.fd = -1;
  return closed;
}

bool FinishPart(const Folder& folder, PartFile& part, const char* name, size_t length,
                bool keep) {
  bool done = (part.fd < 0 || close(part.fd) == 0) && keep;
  part.fd = -1;
  if (done) {
    char target[256];
    done = PartText(name, length, target) &&
           renameat(folder.fd, part.name, folder.fd, target) == 0;
  }
  if (!done) unlinkat(folder.fd, part.name, 0);
  return done;
}

// renameat2 with RENAME_NOREPLACE (Linux 3.15) through the system call itself: glibc
// has its wrapper since 2.28 only.
bool PlacePartWhereFree(const Folder& folder, PartFile& part, const char* name, size_t length) {
#if defined(SYS_renameat2)
  char target[256];
  if (!PartText(name, length, target)) return false;
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  return syscall(SYS_renameat2, folder.fd, part.name, folder.fd, target, kNoReplace) == 0;
#else
  (void)folder, (void)part, (void)name, (void)length;
  return false;
#endif
}

bool RemoveFile(const Folder& folder, const char* name, size_t length) {
  char target[256];
  return PartText(name, length, target) && unlinkat(folder.fd, target, 0) == 0;
}

// statx (Linux 4.11) gives 64-bit times also where time_t has 32 bits; stat, where
// the kernel lacks it, what time_t holds.
bool FileModifiedTime(const char* path, int64_t& utc) {
#if defined(SYS_statx)
  struct statx extended;
  if (syscall(SYS_statx, AT_FDCWD, path, 0, STATX_MTIME, &extended) == 0) {
    utc = extended.stx_mtime.tv_sec;
    return true;
  }
  if (errno != ENOSYS) return false;
#endif
  struct stat plain;
  if (stat(path, &plain) != 0) return false;
  utc = plain.st_mtime;
  return true;
}

bool SetPartTime(PartFile& part, int64_t utc) { return SetTimes(part.fd, utc); }

bool SetFolderTime(const Folder& folder, int64_t utc) { return SetTimes(folder.fd, utc); }

int WriteRefusal(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  if ((info.st_mode & 0222) == 0) return EACCES;
  if (access(path, W_OK) == 0) return 0;
  return errno == EACCES || errno == EPERM || errno == EROFS ? errno : 0;
}

// statx first, as FileModifiedTime: stat gives EOVERFLOW for a file dated past 2038
// where time_t has 32 bits and the time64 calls are in.
FileKind KindOfFile(const char* path, uint32_t& permissions) {
  mode_t mode;
#if defined(SYS_statx)
  struct statx extended;
  if (syscall(SYS_statx, AT_FDCWD, path, 0, STATX_TYPE | STATX_MODE, &extended) == 0) {
    mode = extended.stx_mode;
  } else if (errno != ENOSYS) {
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kUnknown;
  } else
#endif
  {
    struct stat info;
    if (stat(path, &info) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kUnknown;
    }
    mode = info.st_mode;
  }
  permissions = mode & 0777;
  if (S_ISREG(mode)) return FileKind::kRegular;
  return S_ISDIR(mode) ? FileKind::kFolder : FileKind::kOther;
}

bool ReadFileInto(const char* path, char* bytes, size_t room, size_t& got) {
  got = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool read = true;
  while (got < room) {
    ssize_t n = ::read(fd, bytes + got, room - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read = n == 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return read;
}

zip_source_t* PathSource(const char* path, zip_error_t* error) {
  return zip_source_file_create(path, 0, -1, error);
}
