# zlib from Debian's source package (the source of the zlib1g binaries this
# system installs), built as a static library with this build's own compiler, so
# every target gets the same zlib, mended where it drops data, with nothing more
# than its toolchain file. Presspack links it as zlib_static and compiles against
# its zlib.h and zconf.h with the same definitions (they are PUBLIC), so the two
# agree on every offset type. The tests and benchmarks keep comparing against
# the zlib Debian installs (PLUGIN_ZLIB_STATIC).
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(PLUGIN_ZLIB_SOURCE_PACKAGE "zlib 1:1.2.13.dfsg-1")
debian_source(zlib 1:1.2.13.dfsg-1 ZLIB_SOURCE_DIR)

# The sources are copied and edited afresh at every configure in zlib_edited,
# then copied to zlib_dir, where they are compiled, only where they differ: a
# changed edit recompiles what it touches, also an edit taken away (file(COPY)
# keeps the tarball's old file times, which would hide that from the build).
set(zlib_edited ${CMAKE_BINARY_DIR}/zlib-edited)
set(zlib_dir ${CMAKE_BINARY_DIR}/zlib-mended)
set(zlib_files adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c
               gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c
               zutil.c)
file(REMOVE_RECURSE ${zlib_edited})
file(GLOB zlib_headers ${ZLIB_SOURCE_DIR}/*.h)
list(TRANSFORM zlib_files PREPEND ${ZLIB_SOURCE_DIR}/ OUTPUT_VARIABLE zlib_originals)
file(COPY ${zlib_originals} ${zlib_headers} DESTINATION ${zlib_edited})

# A gzip member cut short must read as cut. zlib 1.2.13 ends a read as a clean
# end of file when its input is used up, even while a member is still open:
# when the output buffer filled in the inflate call that took the last input,
# the bytes inflate still owed were dropped and no error was set. So inflate is
# asked also when no input is left, and its Z_BUF_ERROR (no progress possible)
# is what says the file ended early; reading ends on "no input left" only when
# no member is open or that error is set.
debian_source_edit(${zlib_edited}/gzread.c
  "(if \\(strm->avail_in == 0 && gz_avail\\(state\\) == -1\\)[ \n]+return -1;)[ \n]+if \\(strm->avail_in == 0\\) {[ \n]+gz_error\\(state, Z_BUF_ERROR, \"unexpected end of file\"\\);[ \n]+break;[ \n]+}"
  "\\1" 1)
debian_source_edit(${zlib_edited}/gzread.c
  "(ret = inflate\\(strm, Z_NO_FLUSH\\);)"
  "\\1\n        if (ret == Z_BUF_ERROR) {\n            gz_error(state, Z_BUF_ERROR, \"unexpected end of file\");\n            break;\n        }" 1)
# Both in gz_skip and in gz_read.
debian_source_edit(${zlib_edited}/gzread.c
  "else if \\(state->eof && state->strm.avail_in == 0\\)"
  "else if (state->eof && state->strm.avail_in == 0 &&\n                 (state->how != GZIP || state->err != Z_OK))" 2)
# A last lone 0x1F, after a member or as the whole file, is a member cut after
# its first byte (gzip -t says so too), not trailing garbage nor a file of one
# byte: it goes to inflate, which then reports the cut. Elsewhere in a file that
# is not gzip it stays a byte of the data (gz_look is not asked again once a
# file reads as plain data).
debian_source_edit(${zlib_edited}/gzread.c
  "if \\(strm->avail_in > 1 &&[ \n]+strm->next_in\\[0\\] == 31 && strm->next_in\\[1\\] == 139\\) {"
  "if ((strm->avail_in > 1 &&\n            strm->next_in[0] == 31 && strm->next_in[1] == 139) ||\n        (strm->avail_in == 1 && strm->next_in[0] == 31 && state->eof)) {" 1)
# Bytes after a whole member that start no member: zero bytes up to the end of
# the file are padding and skipped, as zlib did; anything else (other bytes, or
# zeros followed by more) is reported as damage once the data before it has
# been read, as DecompressGZipQRT refuses it, for such bytes may be a member
# that was meant to be read. zlib dropped them and ended clean. gz_look returns
# 0 with the error set, so that gz_read still gives the bytes it took so far.
debian_source_edit(${zlib_edited}/gzread.c
  "(if \\(state->direct == 0\\) {)([ \n]+strm->avail_in = 0;[ \n]+state->eof = 1;)"
  "\\1\n        for (;;) {\n            while (strm->avail_in && strm->next_in[0] == 0) {\n                strm->avail_in--;\n                strm->next_in++;\n            }\n            if (strm->avail_in || state->eof)\n                break;\n            if (gz_avail(state) == -1)\n                return -1;\n        }\n        if (strm->avail_in)\n            gz_error(state, Z_DATA_ERROR, \"trailing garbage after gzip member\");\\2" 1)

debian_source_stage(${zlib_edited} ${zlib_dir})

list(TRANSFORM zlib_files PREPEND ${zlib_dir}/)
add_library(zlib_static STATIC ${zlib_files})
# zlib's crc32 and adler32, which inflate, deflate and the gzip functions call over
# every byte they check or make, are the plug-in's (presspack/common_members.cpp):
# libdeflate's speed with zlib's answers. zlib's own two keep their code under
# other names, for the plug-in to call wherever the answer must be zlib's alone;
# crc32_combine and the other exports stay as they are.
set_source_files_properties(${zlib_dir}/crc32.c ${zlib_dir}/adler32.c PROPERTIES
  COMPILE_DEFINITIONS "crc32=zlib_crc32;adler32=zlib_adler32")
target_include_directories(zlib_static PUBLIC ${zlib_dir})
# 64-bit file offsets on every target (gzseek64, gztell64, gzoffset64 and, with
# them, the plain gzseek/gztell in the plug-in's code).
if(WIN32)
  # zconf.h makes z_off64_t the same type as z_off_t for GCC on Windows (it uses
  # __int64 only for other compilers), and z_off_t defaults to long, 32 bits
  # there; zconf.h leaves z_off_t alone when it is defined, and gzlib.c already
  # seeks with _lseeki64 on Windows, so a 64-bit z_off_t makes every offset 64
  # bits wide. zlib.h declares gzseek64, gztell64 and gzoffset64 only where the C
  # library reports large-file support in glibc's way (_LFS64_LARGEFILE), which
  # msvcrt has (_lseeki64) but does not report: it is said here. No header of
  # mingw's reads either macro.
  target_compile_definitions(zlib_static PUBLIC "z_off_t=long long"
                             _LARGEFILE64_SOURCE=1 _LFS64_LARGEFILE=1)
else()
  # Large-file support as zlib's configure sets it, plus 64-bit offsets for the
  # plain names; unistd.h declares read, lseek and close, which gzread.c and
  # gzlib.c would otherwise call undeclared.
  target_compile_definitions(zlib_static PUBLIC _LARGEFILE64_SOURCE=1 _FILE_OFFSET_BITS=64
                             HAVE_UNISTD_H)
endif()
# Debian's flags for its own x86 builds are -O3 -DUNALIGNED_OK. Measured with
# bench/zlib_builds: this zlib against Debian's shared zlib of the same target
# (lib32z1's, libz-mingw-w64's zlib1.dll, zlib1g's), both with Debian's
# checksums, taking turns on every corpus file; here the geometric means of the
# files' ratios at levels 1, 6, 9 and in decompression, 21 rounds:
#   linux32 -O2: 1.09, 1.01, 1.01, 1.01 (-O3: 1.00, 1.00, 1.00, 1.01);
#   win32 under Wine -O2: 1.12, 1.12, 1.12, 1.01, and 1.00-1.01 in decompression
#     with inflate.c and inffast.c at -O3 (-O3 throughout: 1.05, 1.10, 1.10, 1.01);
#   linux64 -O3: 1.00, 1.00, 1.00, 1.00 (-O2 gave 0.9 at level 1 before);
#   win64 under Wine -O3 with the alignment below: 1.14, 1.13, 1.12, 0.98, and 1.00
#     in decompression without it (-O2 with it: 1.13, 1.13, 1.12, 1.00).
# Files of a few KiB come out within 1-3% of Debian's on either side, which is
# what two runs of one build differ by there. And with the benchmark's streams
# (the plug-in built one way or the other, alternated against one zlib): win32's
# inflate.c and inffast.c at -O2 read random letters (random.txt) at 0.84 of
# zlib, at -O3 at 1.00, and the rest 1-4% faster, which the one-shot calls of
# zlib_builds do not show; so those two stay at -O3 there.
# Each function starts on a 64-byte boundary: where zlib's loops lie decides up to
# 16% (on linux64 the benchmark's short records with a dictionary ran at 3.3 or
# 3.9 MB/s on the same zlib code, longest_match 48 bytes past such a boundary or
# on one), and it would otherwise hang on the size of the code linked before zlib,
# in the plug-in and in the measuring program alike, so that no measurement would
# carry over. Against the earlier flags, in the benchmark: linux64 1-3% faster in
# decompression and 1.2x on those records, win32 0-4% faster, linux32 level but
# for 1-2% less at level 1. On linux32 the aligned -O2 inflate.c and inffast.c
# then read text and ptt5 through the streams 2-4% slower than before (raw
# alice29.txt 0.96 of zlib against 0.99-1.00, GZipFileQRT Read 1.18 against 1.22,
# the same benchmark alternating the two plug-ins), and at -O3, as on win32, at
# the earlier speed with the alignment kept. win64, which the benchmark does not
# run, keeps its earlier flags. Without UNALIGNED_OK -O2 loses 5-10% at levels 6
# and 9. Hidden symbols so a plug-in's zlib calls stay inside the plug-in even in
# a process that has loaded another zlib, and no call to an undeclared function.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(zlib_optimization -O2 -falign-functions=64)
elseif(WIN32)
  set(zlib_optimization -O3)
else()
  set(zlib_optimization -O3 -falign-functions=64)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set_source_files_properties(${zlib_dir}/inflate.c ${zlib_dir}/inffast.c PROPERTIES
    COMPILE_OPTIONS -O3)
endif()
target_compile_definitions(zlib_static PRIVATE UNALIGNED_OK HAVE_HIDDEN)
target_compile_options(zlib_static PRIVATE ${zlib_optimization} -fvisibility=hidden
                       -Werror=implicit-function-declaration)
if(PLUGIN_SANITIZE)
  # UNALIGNED_OK reads 16-bit words at any address, which x86 allows.
  target_compile_options(zlib_static PRIVATE -fno-sanitize=alignment)
endif()
