# libzip from Debian's source package, built as a static library with this build's
# own compiler against the plug-in's zlib (zlib_static), so that every target gets
# the same zip reader and writer with nothing more than its toolchain file. Only
# deflate and stored entries are built in: no bzip2, LZMA, zstd or encryption, so
# entries that need them are reported as unsupported (ZIP_ER_COMPNOTSUPP,
# ZIP_ER_ENCRNOTSUPP) and never decoded by anything else.
#
# libzip's own CMake probes the compiler for its config.h and zipconf.h; here the
# two are written from libzip's templates with the answers fixed per platform (the
# C libraries of these targets: glibc and mingw-w64's msvcrt), so a build never
# depends on what a probe found, and the table of error texts that its CMake makes
# from zip.h is made here from the same lines.
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(PLUGIN_LIBZIP_SOURCE_PACKAGE "libzip 1.7.3-1")
debian_source(libzip 1.7.3-1 LIBZIP_SOURCE_DIR)
set(libzip_generated ${CMAKE_BINARY_DIR}/libzip-config)

# The library's sources are copied and edited afresh at every configure, then
# copied where they are compiled only where they differ (as zlib's, in zlib.cmake).
set(libzip_edited ${CMAKE_BINARY_DIR}/libzip-edited)
set(libzip_lib ${CMAKE_BINARY_DIR}/libzip-lib)
file(REMOVE_RECURSE ${libzip_edited})
file(GLOB libzip_originals ${LIBZIP_SOURCE_DIR}/lib/*.c ${LIBZIP_SOURCE_DIR}/lib/*.h)
file(COPY ${libzip_originals} DESTINATION ${libzip_edited})
# deflate with zlib's default memory level (8), as zlib's own deflate and every
# zip tool built on it (CPython's zipfile, Info-ZIP zip) use it: the same level
# then gives the same bytes. libzip asks for the largest (9), which only moves
# where deflate's blocks end.
debian_source_edit(${libzip_edited}/zip_algorithm_deflate.c
  "(ctx->compression_flags, Z_DEFLATED, -MAX_WBITS, )MAX_MEM_LEVEL" "\\18" 1)
# zip_stat_index of an entry whose data was replaced (zip_file_add with
# ZIP_FL_OVERWRITE, then a compression equal to the old one, which leaves no other
# change) reads the entry's changes through a null pointer: it is asked first.
debian_source_edit(${libzip_edited}/zip_stat_index.c
  "if \\(entry->changes->changed & ZIP_DIRENT_LAST_MOD\\)"
  "if (entry->changes != NULL && (entry->changes->changed & ZIP_DIRENT_LAST_MOD))" 1)
# ---- disk: Close's durability and a second writer ----
# A source opened by name keeps the identity of the file it opened (device or volume,
# inode or file index, size, modification time to the nanosecond where there is one),
# which its commit checks just before the rename: an archive that another object or
# program put in its place since (or changed in place) is kept, and the commit fails
# with ZIP_ER_CHANGED.
debian_source_edit(${libzip_edited}/zip_source_file.h
  "(typedef struct zip_source_file_stat zip_source_file_stat_t;\n)"
  [=[\1
/* What identifies a file on disk; known is false until one was opened. */
typedef struct {
    bool known;
    zip_uint64_t device;           /* st_dev, or the volume's serial number */
    zip_uint64_t file;             /* st_ino, or the file index */
    zip_uint64_t size;
    zip_int64_t modified;          /* st_mtime, or the last write as a FILETIME */
    zip_int64_t modified_fraction; /* its nanoseconds on POSIX */
} zip_source_file_identity_t;

static bool
_zip_source_file_identity_equal(const zip_source_file_identity_t *a, const zip_source_file_identity_t *b) {
    return a->device == b->device && a->file == b->file && a->size == b->size && a->modified == b->modified && a->modified_fraction == b->modified_fraction;
}
]=] 1)
debian_source_edit(${libzip_edited}/zip_source_file.h
  "(    char \\*tmpname;\n    void \\*fout;\n)"
  [=[\1    zip_source_file_identity_t opened; /* the file as first opened for reading */
]=] 1)
debian_source_edit(${libzip_edited}/zip_source_file_common.c
  "(    ctx->tmpname = NULL;\n    ctx->fout = NULL;\n)"
  [=[\1    ctx->opened.known = false;
]=] 1)
# POSIX: the new archive fsync'ed before the rename, and its folder after, so that a
# power cut leaves the old archive or the new one, never a file of neither.
debian_source_edit(${libzip_edited}/zip_source_file_stdio_named.c
  "(#include <sys/stat.h>\n)"
  [=[#include <fcntl.h>
#include <string.h>
\1]=] 1)
debian_source_edit(${libzip_edited}/zip_source_file_stdio_named.c
  "static zip_int64_t\n_zip_stdio_op_commit_write\\(zip_source_file_context_t \\*ctx\\) {\n    if \\(fclose\\(ctx->fout\\) < 0\\) {\n"
  [=[static void
_zip_stdio_identity(const struct stat *st, zip_source_file_identity_t *identity) {
    identity->known = true;
    identity->device = (zip_uint64_t)st->st_dev;
    identity->file = (zip_uint64_t)st->st_ino;
    identity->size = (zip_uint64_t)st->st_size;
    identity->modified = (zip_int64_t)st->st_mtim.tv_sec;
    identity->modified_fraction = (zip_int64_t)st->st_mtim.tv_nsec;
}

/* Whether the name still gives the file first opened, unchanged. */
static bool
_zip_stdio_unchanged_since_open(zip_source_file_context_t *ctx) {
    struct stat st;
    zip_source_file_identity_t now;

    if (!ctx->opened.known) {
        return true;
    }
    if (stat(ctx->fname, &st) < 0) {
        return false;
    }
    _zip_stdio_identity(&st, &now);
    return _zip_source_file_identity_equal(&ctx->opened, &now);
}

/* The folder's entry of a file just renamed into it, to disk. A failure is not
   reported: the rename is done and cannot be taken back. */
static void
_zip_stdio_sync_folder(const char *fname) {
    const char *slash = strrchr(fname, '/');
    size_t length = slash == NULL ? 0 : slash == fname ? 1 : (size_t)(slash - fname);
    char *folder;
    int fd;

    if ((folder = (char *)malloc(length + 2)) == NULL) {
        return;
    }
    if (length == 0) {
        strcpy(folder, ".");
    }
    else {
        memcpy(folder, fname, length);
        folder[length] = 0;
    }
    if ((fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0) {
        (void)fsync(fd);
        (void)close(fd);
    }
    free(folder);
}

static zip_int64_t
_zip_stdio_op_commit_write(zip_source_file_context_t *ctx) {
    /* EINVAL: a file system that has no flush */
    if (fflush(ctx->fout) != 0 || (fsync(fileno(ctx->fout)) < 0 && errno != EINVAL)) {
        zip_error_set(&ctx->error, ZIP_ER_WRITE, errno);
        (void)fclose(ctx->fout);
        return -1;
    }
    if (fclose(ctx->fout) < 0) {
]=] 1)
debian_source_edit(${libzip_edited}/zip_source_file_stdio_named.c
  "(    if \\(rename\\(ctx->tmpname, ctx->fname\\) < 0\\) {\n\tzip_error_set\\(&ctx->error, ZIP_ER_RENAME, errno\\);\n\treturn -1;\n    }\n)"
  [=[    if (!_zip_stdio_unchanged_since_open(ctx)) {
        zip_error_set(&ctx->error, ZIP_ER_CHANGED, 0);
        return -1;
    }
\1    _zip_stdio_sync_folder(ctx->fname);
]=] 1)
debian_source_edit(${libzip_edited}/zip_source_file_stdio_named.c
  "(_zip_fopen_close_on_exec\\(ctx->fname, false\\)\\) == NULL\\) {\n\tzip_error_set\\(&ctx->error, ZIP_ER_OPEN, errno\\);\n\treturn false;\n    }\n)    return true;\n"
  [=[\1    if (!ctx->opened.known) {
        struct stat st;
        if (fstat(fileno((FILE *)ctx->f), &st) == 0) {
            _zip_stdio_identity(&st, &ctx->opened);
        }
    }
    return true;
]=] 1)
# Windows: FlushFileBuffers before the move, and the move itself written through
# (MOVEFILE_WRITE_THROUGH returns once the new name is on disk).
debian_source_edit(${libzip_edited}/zip_source_file_win32_named.c
  "static zip_int64_t\n_zip_win32_named_op_commit_write\\(zip_source_file_context_t \\*ctx\\) {\n"
  [=[static bool
_zip_win32_identity(HANDLE h, zip_source_file_identity_t *identity) {
    BY_HANDLE_FILE_INFORMATION info;

    if (!GetFileInformationByHandle(h, &info)) {
        return false;
    }
    identity->known = true;
    identity->device = info.dwVolumeSerialNumber;
    identity->file = ((zip_uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    identity->size = ((zip_uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    identity->modified = (zip_int64_t)(((zip_uint64_t)info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime);
    identity->modified_fraction = 0;
    return true;
}

/* Whether the name still gives the file first opened, unchanged. */
static bool
_zip_win32_named_unchanged_since_open(zip_source_file_context_t *ctx) {
    zip_win32_file_operations_t *file_ops = (zip_win32_file_operations_t *)ctx->ops_userdata;
    zip_source_file_identity_t now;
    HANDLE h;
    bool same;

    if (!ctx->opened.known) {
        return true;
    }
    h = file_ops->create_file(ctx->fname, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    same = _zip_win32_identity(h, &now) && _zip_source_file_identity_equal(&ctx->opened, &now);
    CloseHandle(h);
    return same;
}

static zip_int64_t
_zip_win32_named_op_commit_write(zip_source_file_context_t *ctx) {
    if (!FlushFileBuffers((HANDLE)ctx->fout)) {
        zip_error_set(&ctx->error, ZIP_ER_WRITE, _zip_win32_error_to_errno(GetLastError()));
        CloseHandle((HANDLE)ctx->fout);
        return -1;
    }
]=] 1)
debian_source_edit(${libzip_edited}/zip_source_file_win32_named.c
  "    if \\(!file_ops->move_file\\(ctx->tmpname, ctx->fname, MOVEFILE_REPLACE_EXISTING\\)\\) {\n"
  [=[    if (!_zip_win32_named_unchanged_since_open(ctx)) {
        zip_error_set(&ctx->error, ZIP_ER_CHANGED, 0);
        return -1;
    }
    if (!file_ops->move_file(ctx->tmpname, ctx->fname, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
]=] 1)
debian_source_edit(${libzip_edited}/zip_source_file_win32_named.c
  "    ctx->f = h;\n    return true;\n"
  [=[    ctx->f = h;
    if (!ctx->opened.known) {
        _zip_win32_identity(h, &ctx->opened);
    }
    return true;
]=] 1)
debian_source_stage(${libzip_edited} ${libzip_lib})

# config.h: what the C library has. arc4random stays off on Linux (glibc has it
# only since 2.36; /dev/urandom names temporary files as well), and so do the
# copy-on-write clones (FICLONERANGE, clonefile), which only a cloning write uses.
foreach(name HAVE__CLOSE HAVE__DUP HAVE__FDOPEN HAVE__FILENO HAVE__SETMODE HAVE__SNPRINTF
        HAVE__STRDUP HAVE__STRICMP HAVE__STRTOI64 HAVE__STRTOUI64 HAVE__UMASK HAVE__UNLINK
        HAVE___PROGNAME HAVE_ARC4RANDOM HAVE_CLONEFILE HAVE_COMMONCRYPTO HAVE_CRYPTO
        HAVE_FICLONERANGE HAVE_FSEEKO HAVE_FTELLO HAVE_GETPROGNAME HAVE_GNUTLS HAVE_LIBBZ2
        HAVE_LIBLZMA HAVE_LOCALTIME_R HAVE_MBEDTLS HAVE_MKSTEMP HAVE_NULLABLE HAVE_OPENSSL
        HAVE_SETMODE HAVE_STRCASECMP HAVE_STRICMP HAVE_STRUCT_TM_TM_ZONE HAVE_WINDOWS_CRYPTO
        HAVE_DIRENT_H HAVE_FTS_H HAVE_NDIR_H HAVE_SYS_DIR_H HAVE_SYS_NDIR_H WORDS_BIGENDIAN
        HAVE_SHARED)
  set(${name} OFF)
endforeach()
set(HAVE_FILENO ON)
set(HAVE_SNPRINTF ON)
set(HAVE_STRDUP ON)
set(HAVE_STRTOLL ON)
set(HAVE_STRTOULL ON)
set(HAVE_STDBOOL_H ON)
set(HAVE_STRINGS_H ON)
set(HAVE_UNISTD_H ON)
set(SIZEOF_SIZE_T ${CMAKE_SIZEOF_VOID_P})
if(WIN32)
  # msvcrt's names with the underscore; its off_t is 32 bits, which only libzip's
  # FILE* source uses (named files go through Windows' own 64-bit calls).
  foreach(name HAVE__CLOSE HAVE__DUP HAVE__FDOPEN HAVE__FILENO HAVE__SETMODE HAVE__STRDUP
          HAVE__STRICMP HAVE__STRTOI64 HAVE__STRTOUI64 HAVE__UMASK HAVE__UNLINK HAVE_STRICMP)
    set(${name} ON)
  endforeach()
  set(HAVE_FSEEKO ON)
  set(HAVE_FTELLO ON)
  set(SIZEOF_OFF_T 4)
else()
  # glibc, with 64-bit offsets on every width (zlib_static's _FILE_OFFSET_BITS=64).
  foreach(name HAVE_FSEEKO HAVE_FTELLO HAVE_LOCALTIME_R HAVE_MKSTEMP HAVE_STRCASECMP
          HAVE_DIRENT_H HAVE_FTS_H)
    set(${name} ON)
  endforeach()
  set(SIZEOF_OFF_T 8)
endif()
set(CMAKE_PROJECT_NAME libzip)
set(CMAKE_PROJECT_VERSION 1.7.3)
configure_file(${LIBZIP_SOURCE_DIR}/cmake-config.h.in ${libzip_generated}/config.h)

# zipconf.h: the fixed-width types from inttypes.h, a static library, no nullability
# marks.
set(libzip_VERSION 1.7.3)
set(libzip_VERSION_MAJOR 1)
set(libzip_VERSION_MINOR 7)
set(libzip_VERSION_PATCH 3)
set(ZIP_STATIC ON)
set(ZIP_NULLABLE_DEFINES "#define _Nullable\n#define _Nonnull")
set(LIBZIP_TYPES_INCLUDE
    "#if !defined(__STDC_FORMAT_MACROS)\n#define __STDC_FORMAT_MACROS 1\n#endif\n#include <inttypes.h>")
foreach(bits 8 16 32 64)
  set(ZIP_INT${bits}_T int${bits}_t)
  set(ZIP_UINT${bits}_T uint${bits}_t)
endforeach()
configure_file(${LIBZIP_SOURCE_DIR}/cmake-zipconf.h.in ${libzip_generated}/zipconf.h)
unset(CMAKE_PROJECT_NAME)
unset(CMAKE_PROJECT_VERSION)

# zip_err_str.c: each ZIP_ER_ code's text and kind (N none, S system, Z zlib) from
# its line in zip.h, "#define ZIP_ER_OK 0 /* N No error */".
file(STRINGS ${libzip_lib}/zip.h error_lines REGEX "^#define ZIP_ER_[A-Z_]+ [0-9]+[ \t]+/\\*")
set(error_texts "")
set(error_kinds "")
foreach(line IN LISTS error_lines)
  if(NOT line MATCHES "/\\* ([NSZ]) ([^*]*[^ *])[ ]*\\*/")
    message(FATAL_ERROR "libzip's zip.h: an error line of another form: ${line}")
  endif()
  string(APPEND error_texts "    \"${CMAKE_MATCH_2}\",\n")
  string(APPEND error_kinds "    ${CMAKE_MATCH_1},\n")
endforeach()
file(WRITE ${libzip_generated}/zip_err_str.c.new
"/* libzip's error texts, made from zip.h by cmake/libzip.cmake. */
#include \"zipint.h\"

const char * const _zip_err_str[] = {
${error_texts}};

const int _zip_nerr_str = sizeof(_zip_err_str) / sizeof(_zip_err_str[0]);

#define N ZIP_ET_NONE
#define S ZIP_ET_SYS
#define Z ZIP_ET_ZLIB

const int _zip_err_type[] = {
${error_kinds}};
")
file(COPY_FILE ${libzip_generated}/zip_err_str.c.new ${libzip_generated}/zip_err_str.c
     ONLY_IF_DIFFERENT)

# The library's files as its own lib/CMakeLists.txt lists them for these settings.
set(libzip_files
  zip_add.c zip_add_dir.c zip_add_entry.c zip_algorithm_deflate.c zip_buffer.c zip_close.c
  zip_delete.c zip_dir_add.c zip_dirent.c zip_discard.c zip_entry.c zip_error.c
  zip_error_clear.c zip_error_get.c zip_error_get_sys_type.c zip_error_strerror.c
  zip_error_to_str.c zip_extra_field.c zip_extra_field_api.c zip_fclose.c zip_fdopen.c
  zip_file_add.c zip_file_error_clear.c zip_file_error_get.c zip_file_get_comment.c
  zip_file_get_external_attributes.c zip_file_get_offset.c zip_file_rename.c
  zip_file_replace.c zip_file_set_comment.c zip_file_set_encryption.c
  zip_file_set_external_attributes.c zip_file_set_mtime.c zip_file_strerror.c zip_fopen.c
  zip_fopen_encrypted.c zip_fopen_index.c zip_fopen_index_encrypted.c zip_fread.c zip_fseek.c
  zip_ftell.c zip_get_archive_comment.c zip_get_archive_flag.c
  zip_get_encryption_implementation.c zip_get_file_comment.c zip_get_name.c
  zip_get_num_entries.c zip_get_num_files.c zip_hash.c zip_io_util.c zip_libzip_version.c
  zip_memdup.c zip_name_locate.c zip_new.c zip_open.c zip_pkware.c zip_progress.c zip_rename.c
  zip_replace.c zip_set_archive_comment.c zip_set_archive_flag.c zip_set_default_password.c
  zip_set_file_comment.c zip_set_file_compression.c zip_set_name.c zip_source_accept_empty.c
  zip_source_begin_write.c zip_source_begin_write_cloning.c zip_source_buffer.c
  zip_source_call.c zip_source_close.c zip_source_commit_write.c zip_source_compress.c
  zip_source_crc.c zip_source_error.c zip_source_file_common.c zip_source_file_stdio.c
  zip_source_free.c zip_source_function.c zip_source_get_file_attributes.c
  zip_source_is_deleted.c zip_source_layered.c zip_source_open.c zip_source_pkware_decode.c
  zip_source_pkware_encode.c zip_source_read.c zip_source_remove.c zip_source_rollback_write.c
  zip_source_seek.c zip_source_seek_write.c zip_source_stat.c zip_source_supports.c
  zip_source_tell.c zip_source_tell_write.c zip_source_window.c zip_source_write.c
  zip_source_zip.c zip_source_zip_new.c zip_stat.c zip_stat_index.c zip_stat_init.c
  zip_strerror.c zip_string.c zip_unchange.c zip_unchange_all.c zip_unchange_archive.c
  zip_unchange_data.c zip_utf-8.c)
if(WIN32)
  # Named files through Windows' wide-character calls; zip_random_win32.c names
  # temporary files from CryptGenRandom (ADVAPI32.dll, as is GetSecurityInfo, with
  # which a new archive keeps the old one's security).
  list(APPEND libzip_files zip_source_file_win32.c zip_source_file_win32_named.c
       zip_source_file_win32_utf16.c zip_source_file_win32_utf8.c zip_source_file_win32_ansi.c
       zip_random_win32.c)
else()
  list(APPEND libzip_files zip_mkstempm.c zip_source_file_stdio_named.c zip_random_unix.c)
endif()
list(TRANSFORM libzip_files PREPEND ${libzip_lib}/)

add_library(libzip_static STATIC ${libzip_files} ${libzip_generated}/zip_err_str.c)
target_include_directories(libzip_static PUBLIC ${libzip_lib} ${libzip_generated})
target_link_libraries(libzip_static PRIVATE zlib_static)
if(WIN32)
  target_link_libraries(libzip_static PRIVATE advapi32)
  # Windows XP's headers: libzip then takes no call that XP lacks.
  target_compile_definitions(libzip_static PRIVATE _WIN32_WINNT=0x0501)
endif()
# Hidden symbols, as zlib's: the plug-in's libzip stays inside the plug-in. No call
# to an undeclared function, which would be a config.h answer that is wrong.
target_compile_options(libzip_static PRIVATE -O2 -fvisibility=hidden -w
                       -Werror=implicit-function-declaration)
