# libzip from Debian's source package, built as a static library with this build's
# own compiler against the plug-in's zlib (zlib_static), mbed TLS (mbedtls_static),
# bzip2 (bzip2_static) and liblzma (liblzma_static), so that every target gets the
# same zip reader and writer with nothing more than its toolchain file. Built in:
# stored, deflate, bzip2 (12) and XZ (95) entries, traditional PKWARE and WinZip
# AES encryption, Deflate64 (9) for reading, by the plug-in's own decoder, and
# LZMA (14), read and written by the plug-in's own framing of liblzma's LZMA1
# (libzip 1.7.3's LZMA code writes the .lzma file format, which is not the zip
# method's, and its table of methods leaves it out). zstd and the rest are
# reported as unsupported (ZIP_ER_COMPNOTSUPP), never decoded by anything else.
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
# An LZMA or XZ entry names its dictionary size, which its decoder then takes
# (liblzma's memory limit, which libzip leaves unbounded): up to 4 GiB from a few
# bytes of a hostile archive. One entry's decoder may take 129 MiB, enough for
# every dictionary up to 128 MiB, the largest that 32-bit 7-Zip makes and twice
# that of the strongest presets of 7-Zip (-mx9) and xz (-9); a larger one, which
# only 64-bit 7-Zip makes when asked, would take much of a 32-bit host's address
# space. The limit is in zipint.h, for the LZMA (14) decoder too. Past it liblzma
# answers LZMA_MEMLIMIT_ERROR, which comes back as
# ZIP_ER_MEMORY ("Malloc failure") like a failed allocation (libzip made it
# ZIP_ER_INTERNAL), and damaged data (LZMA_DATA_ERROR, LZMA_FORMAT_ERROR) as
# ZIP_ER_COMPRESSED_DATA, as bzip2's does (libzip made those ZIP_ER_INTERNAL too).
debian_source_edit(${libzip_edited}/zipint.h
  "(#define ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS_ALLOWED_MASK [^\n]*\n)"
  "\\1\n/* The most memory that one LZMA or XZ entry's decoder may take (Presspack's build). */\n#define ZIP_LZMA_DECODER_MEMLIMIT (UINT64_C(129) << 20)\n" 1)
debian_source_edit(${libzip_edited}/zip_algorithm_xz.c
  "(lzma_(alone|stream)_decoder\\(&ctx->zstr, )UINT64_MAX" "\\1ZIP_LZMA_DECODER_MEMLIMIT" 2)
debian_source_edit(${libzip_edited}/zip_algorithm_xz.c
  "case LZMA_MEM_ERROR:" "case LZMA_MEMLIMIT_ERROR:\n    case LZMA_MEM_ERROR:" 1)
debian_source_edit(${libzip_edited}/zip_algorithm_xz.c
  "case LZMA_UNSUPPORTED_CHECK:"
  "case LZMA_DATA_ERROR:\n    case LZMA_FORMAT_ERROR:\n    case LZMA_UNSUPPORTED_CHECK:" 1)
# A WinZip AES entry of the format's second version (AE-2) need not carry its
# CRC-32: its HMAC-SHA1 vouches for the data instead. 7-Zip writes every AES
# entry that way, with a CRC of 0, which libzip took for the CRC to check (it
# skips the check only for entries under 20 bytes, which WinZip writes so), so
# that every such entry read whole failed with ZIP_ER_CRC. An AE-2 entry with a
# CRC of 0 is read unchecked by CRC, as one under 20 bytes; one with a CRC
# stored (libzip's own) is still checked.
debian_source_edit(${libzip_edited}/zip_dirent.c
  "if \\(de->uncomp_size < 20 /\\* TODO: constant \\*/\\) {"
  "if (de->uncomp_size < 20 /* TODO: constant */ || de->crc == 0) {" 1)
# A decoder that reaches the end of its stream stopped reading the layer below, so
# that layer never came to its own end: a WinZip AES entry's HMAC, which its
# decryption checks there, was never checked for a compressed entry (one with its
# HMAC changed read as good). The layer below is now read to its end, any bytes
# after the stream passed over as before.
debian_source_edit(${libzip_edited}/zip_source_compress.c
  "if \\(!ctx->end_of_input\\) {\n[\t ]*/\\* TODO: garbage after stream, [^\n]*\n[\t ]*}"
  "if (!ctx->end_of_input && !ctx->compress) {\n\
\t\twhile ((n = zip_source_read(src, ctx->buffer, sizeof(ctx->buffer))) > 0) {\n\t\t}\n\
\t\tif (n < 0) {\n\t\t    _zip_error_set_from_source(&ctx->error, src);\n\
\t\t    end = true;\n\t\t    break;\n\t\t}\n\t\tctx->end_of_input = true;\n\t    }" 1)
# An XZ entry's most compressed size, below which its local header needs no ZIP64
# field: libzip knew none, so it gave every XZ entry one, however small. LZMA2 adds 3
# bytes to each 64 KiB it cannot compress; the stream's headers, index and check
# about 100.
debian_source_edit(${libzip_edited}/zip_close.c
  "(\n[\t ]*)case ZIP_CM_STORE:\n([\t ]*)max_size = 0xffffffffu;"
  "\\1case ZIP_CM_XZ:\n\t\tmax_size = 4294770000u;\n\t\tbreak;\n\
\\1case ZIP_CM_STORE:\n\\2max_size = 0xffffffffu;"
  1)
# The copies of a password and the keys made from it are cleared before their
# memory is freed: traditional encryption freed its password and keys as they were,
# and a plain memset before free() is a store a compiler may drop.
debian_source_edit(${libzip_edited}/zipint.h
  "#define _zip_crypto_clear\\(b, l\\) memset\\(\\(b\\), 0, \\(l\\)\\)"
  "static inline void _zip_crypto_clear_bytes(void *b, size_t l) {\n\
    volatile unsigned char *p = (volatile unsigned char *)b;\n\
    while (l-- > 0) *p++ = 0;\n}\n#define _zip_crypto_clear(b, l) _zip_crypto_clear_bytes((b), (l))" 1)
foreach(side decode encode)
  debian_source_edit(${libzip_edited}/zip_source_pkware_${side}.c
    "\n    free\\(ctx->password\\);"
    "\n    _zip_crypto_clear(ctx->password, strlen(ctx->password));\n    free(ctx->password);\n\
    _zip_crypto_clear(&ctx->keys, sizeof(ctx->keys));" 1)
endforeach()
debian_source_edit(${libzip_edited}/zip_winzip_aes.c
  "(WINZIP_AES_PASSWORD_VERIFY_LENGTH\\);\n    }\n)(\n    return ctx;)"
  "\\1    _zip_crypto_clear(buffer, sizeof(buffer));\n\\2" 1)

# ---- times ----
# A zip time is an MS-DOS date and time of the local wall clock (1980-2107); libzip
# turns it into a time_t with mktime when it reads a directory entry and back with
# localtime when it writes one. A 32-bit time_t (win32, linux32) ends in 2038, and
# the round trip moves a time in a daylight-saving gap and normalises a date that
# is no date (Go's zero date, 1979-11-30): so an entry that nobody changed would be
# written with another time. Each directory entry keeps the two fields as read (or
# as zip_file_set_dostime gives them), and writing uses them while they stand;
# a time_t set in their place (zip_file_set_mtime, the time of new data at close)
# makes them stand no more.
debian_source_edit(${libzip_edited}/zipint.h
  "(    time_t last_mod; +/\\* \\(cl\\) time of last modification \\*/\n)"
  "\\1    zip_uint16_t dos_time;           /* (cl) last_mod as the MS-DOS time field, */\n    zip_uint16_t dos_date;           /*      and date field, */\n    bool dos_valid;                  /*      while they stand for it */\n" 1)
debian_source_edit(${libzip_edited}/zip_dirent.c
  "(    de->last_mod = 0;\n)" "\\1    de->dos_valid = false;\n" 1)
debian_source_edit(${libzip_edited}/zip_dirent.c
  "(    zde->last_mod = _zip_d2u_time\\(dostime, dosdate\\);\n)"
  "\\1    zde->dos_time = dostime;\n    zde->dos_date = dosdate;\n    zde->dos_valid = true;\n" 1)
debian_source_edit(${libzip_edited}/zip_dirent.c
  "    _zip_u2d_time\\(de->last_mod, &dostime, &dosdate\\);\n"
  "    if (de->dos_valid) {\n\tdostime = de->dos_time;\n\tdosdate = de->dos_date;\n    }\n    else {\n\t_zip_u2d_time(de->last_mod, &dostime, &dosdate);\n    }\n" 1)
debian_source_edit(${libzip_edited}/zip_close.c
  "(    if \\(\\(de->changed & ZIP_DIRENT_LAST_MOD\\) == 0\\) {\n)" "\\1\tde->dos_valid = false;\n" 1)
debian_source_edit(${libzip_edited}/zip_file_set_mtime.c
  "(    e->changes->last_mod = mtime;\n)" "\\1    e->changes->dos_valid = false;\n" 1)
# zip_file_set_dostime keeps the fields it is given, which a 32-bit time_t cannot
# hold past 2038; zip_file_get_dostime gives an entry's fields (those read, or those
# set), with the flags of zip_stat_index, and fails (ZIP_ER_INVAL) for an entry
# whose time is only a time_t.
debian_source_edit(${libzip_edited}/zip_file_set_mtime.c
  "    return zip_file_set_mtime\\(za, idx, mtime, flags\\);\n" [[
    if (zip_file_set_mtime(za, idx, mtime, flags) < 0)
        return -1;
    za->entry[idx].changes->dos_time = dtime;
    za->entry[idx].changes->dos_date = ddate;
    za->entry[idx].changes->dos_valid = true;
    return 0;
}

ZIP_EXTERN int
zip_file_get_dostime(zip_t *za, zip_uint64_t idx, zip_flags_t flags, zip_uint16_t *dtime, zip_uint16_t *ddate) {
    zip_dirent_t *de;

    if ((de = _zip_get_dirent(za, idx, flags, NULL)) == NULL)
        return -1;
    if (!de->dos_valid) {
        zip_error_set(&za->error, ZIP_ER_INVAL, 0);
        return -1;
    }
    *dtime = de->dos_time;
    *ddate = de->dos_date;
    return 0;
]] 1)
debian_source_edit(${libzip_edited}/zip.h
  "(ZIP_EXTERN int zip_file_set_dostime\\([^\n]*\n)"
  "\\1ZIP_EXTERN int zip_file_get_dostime(zip_t *_Nonnull, zip_uint64_t, zip_flags_t, zip_uint16_t *_Nonnull, zip_uint16_t *_Nonnull);\n" 1)
# A file whose time a 32-bit time_t cannot hold (past 2038) is still a file to read:
# Windows' stat gave up with ERANGE, and glibc's stat gives EOVERFLOW (where the
# time64 calls are in: the sanitizer builds; the shipped linux32 plug-in binds the
# old stat, which wraps the time). Its time then reads as -1: the zip class gives an
# added file's entry its time itself.
debian_source_edit(${libzip_edited}/zip_source_file_win32.c
  "(    temp = \\(time_t\\)secs;\n    if \\(secs != \\(zip_int64_t\\)temp\\) {\n)        return false;\n"
  "\\1        temp = (time_t)-1;\n" 1)
debian_source_edit(${libzip_edited}/zip_source_file_stdio.c
  "(#include <sys/stat.h>\n)" [[\1
#if defined(__linux__)
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifndef AT_EMPTY_PATH
#define AT_EMPTY_PATH 0x1000
#endif

/* The size and mode of a file that stat refuses for its times, from the statx system call (Linux 4.11), with the time unknown. */
static int
_zip_stdio_statx(zip_source_file_context_t *ctx, struct stat *sb) {
#if defined(SYS_statx)
    struct statx sx;
    int fd = ctx->fname ? AT_FDCWD : fileno((FILE *)ctx->f);

    if (syscall(SYS_statx, fd, ctx->fname ? ctx->fname : "", ctx->fname ? 0 : AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_SIZE, &sx) != 0)
        return -1;
    memset(sb, 0, sizeof(*sb));
    sb->st_mode = sx.stx_mode;
    sb->st_size = (off_t)sx.stx_size;
    sb->st_mtime = (time_t)-1;
    return 0;
#else
    errno = EOVERFLOW;
    return -1;
#endif
}
#endif
]] 1)
debian_source_edit(${libzip_edited}/zip_source_file_stdio.c
  "(\n    if \\(ret < 0\\) {\n)"
  "\n#if defined(__linux__)\n    if (ret < 0 && errno == EOVERFLOW) {\n\tret = _zip_stdio_statx(ctx, &sb);\n    }\n#endif\\1" 1)

# ---- names: what an entry's name reads as, and its bytes for the name rule ----
# UTF-8 as valid UTF-8 only: each code point in its shortest form, no UTF-16
# surrogate, none past U+10FFFF. libzip's guess took any lead byte with enough
# continuation bytes, so an unflagged name with an overlong '/' (C0 AF) read as
# "UTF-8" and reached the host as invalid UTF-8; now it reads as CP437, and a
# flagged one is damaged (below). The function is the one the replacement uses.
debian_source_edit(${libzip_edited}/zip_utf-8.c
  "\nzip_encoding_type_t\n_zip_guess_encoding\\("
  "
/* The length of the well-formed UTF-8 sequence of two to four bytes at p (left
   bytes there), or 0: then *subpart is the length of its maximal ill-formed part,
   which reads as one U+FFFD. */
static zip_uint32_t
_zip_utf8_sequence(const zip_uint8_t *p, zip_uint32_t left, zip_uint32_t *subpart) {
    zip_uint32_t more, i;
    zip_uint8_t low = 0x80, high = 0xBF;

    *subpart = 1;
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
\tmore = 1;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
\tmore = 2;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
\tmore = 3;
    else
\treturn 0;
    if (p[0] == 0xE0)
\tlow = 0xA0;
    else if (p[0] == 0xED)
\thigh = 0x9F;
    else if (p[0] == 0xF0)
\tlow = 0x90;
    else if (p[0] == 0xF4)
\thigh = 0x8F;
    for (i = 1; i <= more; i++) {
\tif (i >= left || p[i] < low || p[i] > high)
\t    return 0;
\t*subpart = i + 1;
\tlow = 0x80;
\thigh = 0xBF;
    }
    return more + 1;
}


/* A name flagged as UTF-8 that is not: it reads as its bytes with each maximal
   ill-formed part replaced by U+FFFD (as CPython's errors=\"replace\"), kept as the
   string's converted text; its bytes stay as stored, and so does its flag. */
bool
_zip_string_replace_invalid(zip_string_t *str, zip_error_t *error) {
    zip_uint32_t i, j, n, subpart, length;
    zip_uint8_t *text;

    length = 0;
    for (i = 0; i < str->length; i += n) {
\tn = str->raw[i] < 0x80 ? 1 : _zip_utf8_sequence(str->raw + i, str->length - i, &subpart);
\tlength += n != 0 ? n : 3;
\tif (n == 0)
\t    n = subpart;
    }
    if ((text = (zip_uint8_t *)malloc(length + 1)) == NULL) {
\tzip_error_set(error, ZIP_ER_MEMORY, 0);
\treturn false;
    }
    length = 0;
    for (i = 0; i < str->length; i += n) {
\tn = str->raw[i] < 0x80 ? 1 : _zip_utf8_sequence(str->raw + i, str->length - i, &subpart);
\tfor (j = 0; j < n; j++)
\t    text[length++] = str->raw[i + j];
\tif (n == 0) {
\t    text[length++] = 0xEF;
\t    text[length++] = 0xBF;
\t    text[length++] = 0xBD;
\t    n = subpart;
\t}
    }
    text[length] = 0;
    free(str->converted);
    str->converted = text;
    str->converted_length = length;
    str->encoding = ZIP_ENCODING_UTF8_KNOWN;
    return true;
}


zip_encoding_type_t
_zip_guess_encoding(" 1)
debian_source_edit(${libzip_edited}/zip_utf-8.c
  "if \\(\\(name\\[i\\] & UTF_8_LEN_2_MASK\\) == UTF_8_LEN_2_MATCH\\)[^}]*}[^}]*}[^}]*}[^}]*}\n[\t ]*i \\+= ulen;"
  "if ((ulen = _zip_utf8_sequence(name + i, str->length - i, &j)) == 0) {
\t\tenc = ZIP_ENCODING_CP437;
\t\tbreak;
\t    }
\t    i += ulen - 1;" 1)
debian_source_edit(${libzip_edited}/zipint.h
  "(zip_uint8_t \\*_zip_cp437_to_utf8\\([^;]*;)"
  "\\1\nbool _zip_string_replace_invalid(zip_string_t *, zip_error_t *);" 1)
# A name flagged as UTF-8 that is not UTF-8 (or holds a control byte) failed the
# whole Open (ZIP_ER_INCONS), in the central directory and in a local header: now
# the entry stays, its name read with U+FFFD where its bytes are not UTF-8, so the
# other entries read and the class refuses to extract this one as damaged.
debian_source_edit(${libzip_edited}/zip_dirent.c
  "_zip_guess_encoding\\(zde->filename, ZIP_ENCODING_UTF8_KNOWN\\) == ZIP_ENCODING_ERROR\\) {\n[\t ]*zip_error_set\\(error, ZIP_ER_INCONS, 0\\);"
  "_zip_guess_encoding(zde->filename, ZIP_ENCODING_UTF8_KNOWN) == ZIP_ENCODING_ERROR && !_zip_string_replace_invalid(zde->filename, error)) {" 1)
# ... and that text is what the name reads as (zip_get_name, the names' hash that
# zip_name_locate uses, error texts); ZIP_FL_ENC_RAW still gives the bytes.
debian_source_edit(${libzip_edited}/zip_string.c
  "\\|\\| \\(string->encoding == ZIP_ENCODING_CP437\\)\\) {"
  "|| (string->encoding == ZIP_ENCODING_CP437) || (string->encoding == ZIP_ENCODING_UTF8_KNOWN && string->converted != NULL)) {" 1)
# A zero byte in a name was read as a space ("a\0b.txt" as "a b.txt", extracted so
# and written back so): the bytes stay as stored, the text ends at the zero byte as
# CPython, unzip, 7z and bsdtar read it, and the class refuses to extract it.
debian_source_edit(${libzip_edited}/zip_dirent.c
  "zde->filename = _zip_read_string\\(buffer, src, filename_len, 1, error\\);"
  "zde->filename = _zip_read_string(buffer, src, filename_len, 0, error);" 1)
# The name's bytes as stored and their number: zip_get_name's text ends at a zero
# byte, which the name rule must see; and whether they are declared UTF-8.
debian_source_edit(${libzip_edited}/zip_get_name.c
  "(return _zip_get_name\\(za, idx, flags, &za->error\\);\n}\n)"
  "\\1

ZIP_EXTERN const zip_uint8_t *
zip_get_name_bytes(zip_t *za, zip_uint64_t idx, zip_flags_t flags, zip_uint32_t *lengthp, int *utf8p) {
    zip_dirent_t *de;

    if ((de = _zip_get_dirent(za, idx, flags, &za->error)) == NULL)
\treturn NULL;
    *utf8p = (de->bitflags & ZIP_GPBF_ENCODING_UTF_8) != 0 || (de->filename != NULL && de->filename->encoding == ZIP_ENCODING_UTF8_KNOWN);
    return _zip_string_get(de->filename, lengthp, ZIP_FL_ENC_RAW, &za->error);
}
" 1)
debian_source_edit(${libzip_edited}/zip.h
  "(ZIP_EXTERN const char \\*_Nullable zip_get_name\\(zip_t \\*_Nonnull, zip_uint64_t, zip_flags_t\\);)"
  "\\1
/* The entry's name as stored: its bytes (*lengthp of them, zero bytes counted), and in
   *utf8p whether the archive declares them UTF-8. Added by Presspack's build. */
ZIP_EXTERN const zip_uint8_t *_Nullable zip_get_name_bytes(zip_t *_Nonnull, zip_uint64_t, zip_flags_t, zip_uint32_t *_Nonnull, int *_Nonnull);" 1)


# Deflate64 (method 9) read by the plug-in's own decoder (presspack/deflate64.cpp),
# a row of libzip's table of methods with no compressor: libzip then reads method 9
# and refuses to write it (ZIP_ER_COMPNOTSUPP), as it does for methods it lacks.
debian_source_edit(${libzip_edited}/zipint.h
  "(extern zip_compression_algorithm_t zip_algorithm_deflate_decompress;)"
  "\\1\nextern zip_compression_algorithm_t zip_algorithm_deflate64_decompress;" 1)
debian_source_edit(${libzip_edited}/zip_source_compress.c
  "({ZIP_CM_DEFLATE, &zip_algorithm_deflate_compress, &zip_algorithm_deflate_decompress},)"
  "\\1\n    {ZIP_CM_DEFLATE64, NULL, &zip_algorithm_deflate64_decompress}," 1)

# ---- disk: Close's durability and a second writer ----
# A source opened by name keeps the identity of the file it opened (device or volume,
# inode or file index, size, modification time to the nanosecond where there is one),
# which its commit checks just before the rename: an archive that another object or
# program put in its place since (or changed in place) is kept, and the commit fails
# with ZIP_ER_CHANGED. On Windows the volume and file index are asked only when a
# write starts, of the handle opened, still open (the same file): the volume's serial
# number is a call that Wine serves through its mount manager, another process, and
# an archive only read never needs it (a third of a small archive's read there).
debian_source_edit(${libzip_edited}/zip_source_file.h
  "(typedef struct zip_source_file_stat zip_source_file_stat_t;\n)"
  [=[\1
/* What identifies a file on disk; known is false until one was opened. */
typedef struct {
    bool known;
    bool located;                  /* device and file taken (Windows: as a write starts) */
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
    identity->located = true;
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
    identity->located = true;
    identity->device = info.dwVolumeSerialNumber;
    identity->file = ((zip_uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    identity->size = ((zip_uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    identity->modified = (zip_int64_t)(((zip_uint64_t)info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime);
    identity->modified_fraction = 0;
    return true;
}

/* The size and last write of the file just opened: the rest of its identity waits for
   the commit. */
static void
_zip_win32_opened_identity(HANDLE h, zip_source_file_identity_t *identity) {
    LARGE_INTEGER size;
    FILETIME written;

    if (!GetFileSizeEx(h, &size) || !GetFileTime(h, NULL, NULL, &written)) {
        return;
    }
    identity->known = true;
    identity->located = false;
    identity->size = (zip_uint64_t)size.QuadPart;
    identity->modified = (zip_int64_t)(((zip_uint64_t)written.dwHighDateTime << 32) | written.dwLowDateTime);
    identity->modified_fraction = 0;
}

/* The volume and file index of the file opened, from its handle: at the start of a
   write, while the handle is still open (the commit closes it). */
static void
_zip_win32_locate_opened(zip_source_file_context_t *ctx) {
    BY_HANDLE_FILE_INFORMATION info;

    if (!ctx->opened.known || ctx->opened.located || ctx->f == NULL || !GetFileInformationByHandle((HANDLE)ctx->f, &info)) {
        return;
    }
    ctx->opened.located = true;
    ctx->opened.device = info.dwVolumeSerialNumber;
    ctx->opened.file = ((zip_uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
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
    same = _zip_win32_identity(h, &now);
    if (same && !ctx->opened.located) {
        /* not located at the write's start: the size and time are still checked */
        ctx->opened.device = now.device;
        ctx->opened.file = now.file;
    }
    same = same && _zip_source_file_identity_equal(&ctx->opened, &now);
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
  "(_zip_win32_named_op_create_temp_output\\(zip_source_file_context_t \\*ctx\\) {\n[^\n]*\n)"
  "\\1    _zip_win32_locate_opened(ctx);\n" 1)
debian_source_edit(${libzip_edited}/zip_source_file_win32_named.c
  "    ctx->f = h;\n    return true;\n"
  [=[    ctx->f = h;
    if (!ctx->opened.known) {
        _zip_win32_opened_identity(h, &ctx->opened);
    }
    return true;
]=] 1)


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
# LZMA (method 14) read and written by the plug-in's own framing of liblzma's raw
# LZMA1 (presspack/zip_lzma.cpp), a row of libzip's table of methods. Its decoder
# must know where an entry's data ends, which libzip's algorithms are never told
# (their start takes no entry): without an end-of-stream marker (general purpose
# bit 1 clear, as 7-Zip writes when asked) the data ends at the entry's
# uncompressed size, and reading on would give the coder's last bytes as data.
# An algorithm record may now have a `prepare`, which the compression source calls
# before each start with the stat and file attributes of the source below it: for
# a decoder the entry's (its size, its general purpose bits), for an encoder the
# data's (its size, where known). The records that leave it out have it NULL.
debian_source_edit(${libzip_edited}/zipint.h
  "(    zip_compression_status_t \\(\\*process\\)\\(void \\*ctx, zip_uint8_t \\*data, zip_uint64_t \\*length\\);\n)"
  "\\1\n    /* before each start, what the source below tells of the data (Presspack's build; NULL: not asked) */\n    bool (*prepare)(void *ctx, zip_stat_t *st, zip_file_attributes_t *attributes);\n" 1)
debian_source_edit(${libzip_edited}/zipint.h
  "(extern zip_compression_algorithm_t zip_algorithm_deflate_decompress;)"
  "\\1\nextern zip_compression_algorithm_t zip_algorithm_lzma_compress;\nextern zip_compression_algorithm_t zip_algorithm_lzma_decompress;" 1)
debian_source_edit(${libzip_edited}/zip_source_compress.c
  "(    {ZIP_CM_DEFLATE64, NULL, &zip_algorithm_deflate64_decompress},)"
  "\\1\n    {ZIP_CM_LZMA, &zip_algorithm_lzma_compress, &zip_algorithm_lzma_decompress}," 1)
debian_source_edit(${libzip_edited}/zip_source_compress.c
  "(\tctx->first_read = -1;\n\n)(\tif \\(!ctx->algorithm->start\\(ctx->ud\\)\\) {)" [[\1    if (ctx->algorithm->prepare != NULL) {
        zip_stat_t st;
        zip_file_attributes_t attributes;

        if (zip_source_stat(src, &st) < 0 || zip_source_get_file_attributes(src, &attributes) < 0) {
            _zip_error_set_from_source(&ctx->error, src);
            return -1;
        }
        if (!ctx->algorithm->prepare(ctx->ud, &st, &attributes)) {
            return -1;
        }
    }

\2]] 1)
# The general purpose bits of an entry written compressed: libzip merged each
# layer's bits with those of the layer below it, the lower ones winning, so that an
# entry compressed anew kept the bits of the entry it was read from: an LZMA entry
# made from one whose bit 1 was clear said that no end-of-stream marker follows its
# data, which has one (7-Zip then fails the entry). A layer's own bits now win over
# the lower ones: the compressor's, or the decompressor's (none) for an entry
# written stored from a compressed one. An entry copied as it is keeps its own.
debian_source_edit(${libzip_edited}/zip_source_get_file_attributes.c
  "attributes->general_purpose_bit_flags &= ~lower_attributes.general_purpose_bit_mask;\n[\t ]*attributes->general_purpose_bit_flags \\|= lower_attributes.general_purpose_bit_flags & lower_attributes.general_purpose_bit_mask;"
  "attributes->general_purpose_bit_flags = (attributes->general_purpose_bit_flags & attributes->general_purpose_bit_mask) | (lower_attributes.general_purpose_bit_flags & lower_attributes.general_purpose_bit_mask & ~attributes->general_purpose_bit_mask);" 1)
debian_source_stage(${libzip_edited} ${libzip_lib})

# config.h: what the C library has, and the libraries built in. arc4random stays
# off on Linux (glibc has it only since 2.36; mbed TLS's random bytes name
# temporary files as well), and so do the copy-on-write clones (FICLONERANGE,
# clonefile), which only a cloning write uses.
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
# Encryption through mbed TLS (zip_crypto_mbedtls.c), bzip2 and liblzma.
foreach(name HAVE_CRYPTO HAVE_MBEDTLS HAVE_LIBBZ2 HAVE_LIBLZMA)
  set(${name} ON)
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
configure_file(${LIBZIP_SOURCE_DIR}/cmake-config.h.in ${libzip_generated}/config.h.new)
# HAVE_UNISTD_H as zlib_static's definition, which libzip's files also see, gives
# it (1): a different value would be a redefinition.
file(READ ${libzip_generated}/config.h.new config_text)
string(REPLACE "#define HAVE_UNISTD_H\n" "#define HAVE_UNISTD_H 1\n" config_text "${config_text}")
file(WRITE ${libzip_generated}/config.h.new "${config_text}")
file(COPY_FILE ${libzip_generated}/config.h.new ${libzip_generated}/config.h ONLY_IF_DIFFERENT)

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
  zip_unchange_data.c zip_utf-8.c
  zip_algorithm_bzip2.c zip_algorithm_xz.c zip_crypto_mbedtls.c zip_winzip_aes.c
  zip_source_winzip_aes_decode.c zip_source_winzip_aes_encode.c)
if(WIN32)
  # Named files through Windows' wide-character calls, a new archive keeping the
  # old one's security through GetSecurityInfo (ADVAPI32.dll). Temporary names
  # come from GetTickCount there, so zip_random_win32.c's one function stays
  # unused; encryption's random bytes come from mbed TLS, seeded from
  # CryptGenRandom (ADVAPI32.dll too).
  list(APPEND libzip_files zip_source_file_win32.c zip_source_file_win32_named.c
       zip_source_file_win32_utf16.c zip_source_file_win32_utf8.c zip_source_file_win32_ansi.c
       zip_random_win32.c)
else()
  list(APPEND libzip_files zip_mkstempm.c zip_source_file_stdio_named.c zip_random_unix.c)
endif()
list(TRANSFORM libzip_files PREPEND ${libzip_lib}/)

add_library(libzip_static STATIC ${libzip_files} ${libzip_generated}/zip_err_str.c)
target_include_directories(libzip_static PUBLIC ${libzip_lib} ${libzip_generated})
target_link_libraries(libzip_static PRIVATE zlib_static mbedtls_static bzip2_static
                      liblzma_static)

# deflate64_static and zip_lzma_static (presspack/CMakeLists.txt) define the
# records of the method-9 and method-14 rows.
target_link_libraries(libzip_static PRIVATE zlib_static deflate64_static zip_lzma_static)
if(WIN32)
  target_link_libraries(libzip_static PRIVATE advapi32)
  # Windows XP's headers: libzip then takes no call that XP lacks.
  target_compile_definitions(libzip_static PRIVATE _WIN32_WINNT=0x0501)
endif()
# Hidden symbols, as zlib's: the plug-in's libzip stays inside the plug-in. No call
# to an undeclared function, which would be a config.h answer that is wrong (so no
# -w, which would silence that error too). Its Windows file operations fill one
# table with the ANSI and the wide-character calls, through void pointers, and its
# mbed TLS back end passes a string as unsigned bytes: both meant, and kept quiet.
target_compile_options(libzip_static PRIVATE -O2 -fvisibility=hidden
                       -Werror=implicit-function-declaration -Wno-pointer-sign)
if(WIN32)
  target_compile_options(libzip_static PRIVATE -Wno-incompatible-pointer-types)
endif()
