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

# ---- entries: what an entry carries, kept as read ----------------------------------
# An entry left untouched when an archive is changed is written back with its own
# name bytes, flags and extra fields. libzip drops the Unicode Path and Comment
# extras (0x7075, 0x6375) and the AES extra (0x9901) as its own, to make them anew:
# the Unicode Path was never made again, so unzip garbled the names it had shown
# right, and AE-1 entries came back as AE-2. Only ZIP64's field, whose sizes and
# offsets change, stays libzip's to write.
debian_source_edit(${libzip_edited}/zipint.h
  "#define ZIP_EF_IS_INTERNAL\\(id\\) [^\n]*"
  "#define ZIP_EF_IS_INTERNAL(id) ((id) == ZIP_EF_ZIP64)" 1)
# A Unicode Path (or Comment) extra whose CRC-32 matches the stored bytes is the
# text that names read by (as unzip and 7-Zip read it), but it no longer takes the
# stored bytes' place, which an unchanged entry is written with: `converted`, which
# libzip gives for a CP437 name, holds the extra's text instead.
debian_source_edit(${libzip_edited}/zip_dirent.c
  "if \\(ef_str != NULL\\) {\n([\t ]*)_zip_string_free\\(str\\);\n[\t ]*str = ef_str;"
  "if (ef_str != NULL && str != NULL) {\n\\1free(str->converted);\n\
\\1str->converted = ef_str->raw;\n\\1str->converted_length = ef_str->length;\n\
\\1str->encoding = ZIP_ENCODING_CP437;\n\\1ef_str->raw = NULL;\n\\1_zip_string_free(ef_str);"
  1)
# The UTF-8 flag of a name (and comment) that was not changed stays as read: libzip
# works it out anew from the text, which drops the flag from every ASCII name that
# had it (all of a jar's) and adds a Unicode Path extra beside the one kept.
debian_source_edit(${libzip_edited}/zip_dirent.c
  "(\n[ ]*)if \\(\\(name_enc == ZIP_ENCODING_UTF8_KNOWN && com_enc == ZIP_ENCODING_ASCII\\)"
  "\\1if ((de->changed & (ZIP_DIRENT_FILENAME | ZIP_DIRENT_COMMENT)) == 0) {\
\\1    /* the flag as read */\\1}\
\\1else if ((name_enc == ZIP_ENCODING_UTF8_KNOWN && com_enc == ZIP_ENCODING_ASCII)"
  1)
# An AES entry whose AES extra was read is written with that extra and its stated
# CRC-32; libzip makes its own extra (AE-2) and zeroes the CRC-32 of entries under
# 20 bytes only for an entry it encrypts itself. The extra read describes the data
# as it was: once the data or its encryption changes (a new method or password, or
# none), it goes from the entry's fields (a copy of them, which the entry's changes
# own), and an AES entry gets libzip's own.
debian_source_edit(${libzip_edited}/zip_dirent.c
  "(is_winzip_aes = de->encryption_method == ZIP_EM_AES_128 [^;]*;)"
  [=[\1
    if ((de->changed & (ZIP_DIRENT_COMP_METHOD | ZIP_DIRENT_ENCRYPTION_METHOD |
                        ZIP_DIRENT_PASSWORD)) &&
        _zip_ef_get_by_id(de->extra_fields, NULL, ZIP_EF_WINZIP_AES, 0, ZIP_EF_BOTH, NULL)) {
	zip_extra_field_t *fields = _zip_ef_clone(de->extra_fields, &za->error);
	if (fields == NULL) {
	    _zip_ef_free(ef);
	    return -1;
	}
	if (de->changed & ZIP_DIRENT_EXTRA_FIELD)
	    _zip_ef_free(de->extra_fields);
	de->extra_fields = _zip_ef_delete_by_id(fields, ZIP_EF_WINZIP_AES, ZIP_EXTRA_FIELD_ALL,
						ZIP_EF_BOTH);
	de->changed |= ZIP_DIRENT_EXTRA_FIELD;
    }
    bool aes_as_read = is_winzip_aes &&
	_zip_ef_get_by_id(de->extra_fields, NULL, ZIP_EF_WINZIP_AES, 0, flags, NULL) != NULL;]=]
  1)
debian_source_edit(${libzip_edited}/zip_dirent.c
  "if \\(is_winzip_aes\\) {(\n[\t ]*zip_uint8_t data\\[EF_WINZIP_AES_SIZE\\];)"
  "if (is_winzip_aes && !aes_as_read) {\\1" 1)
debian_source_edit(${libzip_edited}/zip_dirent.c
  "if \\(is_winzip_aes && de->uncomp_size < 20\\)"
  "if (is_winzip_aes && !aes_as_read && de->uncomp_size < 20)" 1)
# A local header's extra fields are kept in their own order: libzip merged those
# equal to a central one into it, which moved them ahead of the others (Info-ZIP's
# local "ux" before its longer local "UT").
debian_source_edit(${libzip_edited}/zip_extra_field.c
  "e->orig->extra_fields = _zip_ef_merge\\(e->orig->extra_fields, ef\\);"
  "zip_extra_field_t **tail = &e->orig->extra_fields;\n\
\t    while (*tail != NULL)\n\t\ttail = &(*tail)->next;\n\t    *tail = ef;"
  1)
# An AES entry that libzip cannot take (another vendor version or key size, its
# extra missing or of another length) fails the whole archive's opening; it is an
# entry of an encryption not supported, refused when read, and the others read.
debian_source_edit(${libzip_edited}/zip_dirent.c
  "if \\(!_zip_dirent_process_winzip_aes\\(zde, error\\)\\) {\n([\t ]*)return -1;"
  "if (!_zip_dirent_process_winzip_aes(zde, error)) {\n\
\\1zde->encryption_method = ZIP_EM_UNKNOWN;\n\\1zip_error_set(error, ZIP_ER_OK, 0);"
  1)
# A central directory or local header offset past what a seek can reach is an
# archive that contradicts itself (21), as one past the file's end is, not a seek
# error (4, "File too large").
debian_source_edit(${libzip_edited}/zip_open.c
  "zip_error_set\\(error, ZIP_ER_SEEK, EFBIG\\);" "zip_error_set(error, ZIP_ER_INCONS, 0);" 3)
debian_source_edit(${libzip_edited}/zip_dirent.c
  "zip_error_set\\(error, ZIP_ER_SEEK, EFBIG\\);" "zip_error_set(error, ZIP_ER_INCONS, 0);" 1)
# An entry whose data is replaced, and compressed anew, gets its first local header
# written with its old compressed size: one of 4 GiB or more (a ZIP64 header) before
# data that needs none failed Close with "Internal error" when the header was written
# again. Its size is not known until written.
debian_source_edit(${libzip_edited}/zip_close.c
  "(/\\* we'll recompress \\*/\n([\t ]*)st.valid &= ~ZIP_STAT_COMP_SIZE;)"
  "\\1\n\\2de->comp_size = 0;" 1)
# A folder is no regular file on Windows either, so that opening one as an archive
# fails as on POSIX (ZIP_ER_OPNOTSUPP, which the class reports as 11) rather than as
# a file that will not open.
debian_source_edit(${libzip_edited}/zip_source_file_win32_named.c
  "st->regular_file = true;[^\n]*"
  "st->regular_file = (file_attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;" 1)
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
