// The C library functions that a Linux plug-in built on a new glibc would take
// from a version newer than glibc 2.17, given here by the older entry points
// that do the same work, so that the plug-in loads on any glibc from 2.17 on.
//
// The linker takes a function defined in the plug-in before the C library's, so
// every object linked in (the plug-in's own code and each static library, zlib
// and whatever comes after it) binds these, and these bind the old versions
// through .symver. Only the ones called are kept (--gc-sections).
//
// What Debian 12's glibc (2.36) gives a newer version than 2.17, and what stands
// in for it here:
// - the stat family: since glibc 2.33 stat, fstat, lstat, fstatat and their
//   64-bit-offset forms are functions of their own (GLIBC_2.33), where older
//   headers called __xstat, __fxstat, __lxstat and __fxstatat (and the 64-bit
//   forms) with the layout version _STAT_VER: 3 on i386, 1 on x86_64. Those are
//   still in every glibc, at GLIBC_2.0 and GLIBC_2.2 (i386) or GLIBC_2.2.5 and
//   GLIBC_2.4 (x86_64). Under _FILE_OFFSET_BITS=64 the headers send the plain
//   names to the 64-bit forms on i386; on x86_64 both forms are one function.
// - fcntl64 (GLIBC_2.28), where _FILE_OFFSET_BITS=64 sends fcntl, and on i386
//   fcntl itself (GLIBC_2.28 there too): the old fcntl takes the 64-bit lock
//   commands (F_GETLK64 and the rest) that those headers give F_GETLK; only
//   the open-file-description locks (F_OFD_*) with a 64-bit struct flock on
//   i386 are beyond it, and the plug-ins take no locks.
// - pthread_create, pthread_join and pthread_attr_setstacksize (GLIBC_2.34, when
//   libpthread moved into libc): the versions of libpthread before (GLIBC_2.1,
//   2.0 and 2.1 on i386, GLIBC_2.2.5 on x86_64), which libc keeps since. Before
//   2.34 they are libpthread's only, so Presspack, whose workers call them, names
//   libpthread.so.0 as a needed library (presspack/CMakeLists.txt); since 2.34
//   that is an empty library. The mutex and condition calls were in libc before
//   too, at old versions.
// Others, not called by anything linked in now, are kept out where the library
// is configured rather than given here: arc4random and arc4random_buf
// (GLIBC_2.36), getrandom (GLIBC_2.25), the dl functions that moved into libc
// (GLIBC_2.34). tests/check_deliverables.sh fails on a plug-in that
// asks for a newer version than docs/installing.md names, and names the symbol.
//
// Not compiled into the sanitizer builds: their runtimes intercept the stat
// family by name, and they are not shipped.
#include <cstdarg>

struct stat;
struct stat64;

#define PLUGIN_LIBC_OLD(local, symbol) __asm__(".symver " #local ", " symbol)
#define PLUGIN_LIBC_DEFINED extern "C" __attribute__((visibility("hidden")))

extern "C" {
int OldXstat(int version, const char* path, struct stat* info);
int OldLxstat(int version, const char* path, struct stat* info);
int OldFxstat(int version, int fd, struct stat* info);
int OldFxstatat(int version, int dirfd, const char* path, struct stat* info, int flags);
int OldXstat64(int version, const char* path, struct stat64* info);
int OldLxstat64(int version, const char* path, struct stat64* info);
int OldFxstat64(int version, int fd, struct stat64* info);
int OldFxstatat64(int version, int dirfd, const char* path, struct stat64* info, int flags);
int OldFcntl(int fd, int command, ...);
// pthread_t is an unsigned long and the attributes are passed by address.
int OldPthreadCreate(unsigned long* thread, const void* attributes, void* (*start)(void*),
                     void* argument);
int OldPthreadJoin(unsigned long thread, void** result);
int OldPthreadAttrSetstacksize(void* attributes, __SIZE_TYPE__ size);
}

#if defined(__x86_64__)
constexpr int kStatLayout = 1;  // _STAT_VER_LINUX
PLUGIN_LIBC_OLD(OldXstat, "__xstat@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldLxstat, "__lxstat@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldFxstat, "__fxstat@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldFxstatat, "__fxstatat@GLIBC_2.4");
PLUGIN_LIBC_OLD(OldXstat64, "__xstat64@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldLxstat64, "__lxstat64@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldFxstat64, "__fxstat64@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldFxstatat64, "__fxstatat64@GLIBC_2.4");
PLUGIN_LIBC_OLD(OldFcntl, "fcntl@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldPthreadCreate, "pthread_create@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldPthreadJoin, "pthread_join@GLIBC_2.2.5");
PLUGIN_LIBC_OLD(OldPthreadAttrSetstacksize, "pthread_attr_setstacksize@GLIBC_2.2.5");
#elif defined(__i386__)
constexpr int kStatLayout = 3;  // _STAT_VER_LINUX
PLUGIN_LIBC_OLD(OldXstat, "__xstat@GLIBC_2.0");
PLUGIN_LIBC_OLD(OldLxstat, "__lxstat@GLIBC_2.0");
PLUGIN_LIBC_OLD(OldFxstat, "__fxstat@GLIBC_2.0");
PLUGIN_LIBC_OLD(OldFxstatat, "__fxstatat@GLIBC_2.4");
PLUGIN_LIBC_OLD(OldXstat64, "__xstat64@GLIBC_2.2");
PLUGIN_LIBC_OLD(OldLxstat64, "__lxstat64@GLIBC_2.2");
PLUGIN_LIBC_OLD(OldFxstat64, "__fxstat64@GLIBC_2.2");
PLUGIN_LIBC_OLD(OldFxstatat64, "__fxstatat64@GLIBC_2.4");
PLUGIN_LIBC_OLD(OldFcntl, "fcntl@GLIBC_2.0");
PLUGIN_LIBC_OLD(OldPthreadCreate, "pthread_create@GLIBC_2.1");
PLUGIN_LIBC_OLD(OldPthreadJoin, "pthread_join@GLIBC_2.0");
PLUGIN_LIBC_OLD(OldPthreadAttrSetstacksize, "pthread_attr_setstacksize@GLIBC_2.1");
#else
#error "glibc_compat.cpp knows the old glibc entry points of i386 and x86_64 only"
#endif

PLUGIN_LIBC_DEFINED int stat(const char* path, struct stat* info) {
  return OldXstat(kStatLayout, path, info);
}
PLUGIN_LIBC_DEFINED int lstat(const char* path, struct stat* info) {
  return OldLxstat(kStatLayout, path, info);
}
PLUGIN_LIBC_DEFINED int fstat(int fd, struct stat* info) {
  return OldFxstat(kStatLayout, fd, info);
}
PLUGIN_LIBC_DEFINED int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
  return OldFxstatat(kStatLayout, dirfd, path, info, flags);
}
PLUGIN_LIBC_DEFINED int stat64(const char* path, struct stat64* info) {
  return OldXstat64(kStatLayout, path, info);
}
PLUGIN_LIBC_DEFINED int lstat64(const char* path, struct stat64* info) {
  return OldLxstat64(kStatLayout, path, info);
}
PLUGIN_LIBC_DEFINED int fstat64(int fd, struct stat64* info) {
  return OldFxstat64(kStatLayout, fd, info);
}
PLUGIN_LIBC_DEFINED int fstatat64(int dirfd, const char* path, struct stat64* info, int flags) {
  return OldFxstatat64(kStatLayout, dirfd, path, info, flags);
}

// The third argument is an int or a pointer by command; the old fcntl reads it
// as a pointer-sized word, as this passes it on.
PLUGIN_LIBC_DEFINED int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return OldFcntl(fd, command, argument);
}
#if defined(__i386__)
PLUGIN_LIBC_DEFINED int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return OldFcntl(fd, command, argument);
}
#endif

PLUGIN_LIBC_DEFINED int pthread_create(unsigned long* thread, const void* attributes,
                                       void* (*start)(void*), void* argument) {
  return OldPthreadCreate(thread, attributes, start, argument);
}
PLUGIN_LIBC_DEFINED int pthread_join(unsigned long thread, void** result) {
  return OldPthreadJoin(thread, result);
}
PLUGIN_LIBC_DEFINED int pthread_attr_setstacksize(void* attributes, __SIZE_TYPE__ size) {
  return OldPthreadAttrSetstacksize(attributes, size);
}
