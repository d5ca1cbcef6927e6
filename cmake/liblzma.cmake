# liblzma from Debian's xz-utils source package, built as a static library with
# this build's own compiler: its single-threaded encoders and decoders (the
# .xz and .lzma formats, LZMA1, LZMA2 and its other filters) for libzip's XZ
# entries. Its threaded coders, which need Vista's condition variables, are
# left out, and so are the functions that ask the system for its processor
# count and memory, which only they use.
#
# xz-utils' own CMake probes the compiler; here its answers are fixed, for the
# C libraries of these targets (glibc, mingw-w64's msvcrt) on x86, with GCC or
# clang. The CRC-64 of .xz streams takes the CPU's carry-less multiplication
# where CPUID reports it (asked at the first call: no constructor runs at load,
# and the code for it is compiled with its own target attribute, the rest for
# every x86 CPU).
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(PLUGIN_XZ_SOURCE_PACKAGE "xz-utils 5.4.1-1+deb12u2")
debian_source(xz-utils 5.4.1-1+deb12u2 XZ_SOURCE_DIR)
set(liblzma_dir ${XZ_SOURCE_DIR}/src/liblzma)

# Its common/ folder is copied and edited afresh at every configure, then copied
# where it is compiled from only where it differs (as zlib's, in zlib.cmake).
set(liblzma_edited ${CMAKE_BINARY_DIR}/liblzma-edited)
set(liblzma_common ${CMAKE_BINARY_DIR}/liblzma-common)
file(REMOVE_RECURSE ${liblzma_edited})
file(GLOB liblzma_common_files ${liblzma_dir}/common/*.c ${liblzma_dir}/common/*.h)
file(COPY ${liblzma_common_files} DESTINATION ${liblzma_edited})
# The match length of the encoders' match finders on x86-64 counts trailing zero
# bits with MSVC's _BitScanForward64 wherever _M_X64 is defined, which mingw-w64
# defines too: there it went undeclared, to mingw's out-of-line function, right
# only by the luck of the calling convention. GCC's builtin, as elsewhere.
debian_source_edit(${liblzma_edited}/memcmplen.h
  "#\tif defined\\(_M_X64\\) // MSVC or Intel C compiler on Windows"
  "#\tif defined(_M_X64) && !defined(__GNUC__) // MSVC or Intel C compiler on Windows" 1)
debian_source_stage(${liblzma_edited} ${liblzma_common})

set(liblzma_files
  check/check.c check/crc32_fast.c check/crc32_table.c check/crc64_fast.c
  check/crc64_table.c check/sha256.c
  common/alone_decoder.c common/alone_encoder.c common/auto_decoder.c
  common/block_buffer_decoder.c common/block_buffer_encoder.c common/block_decoder.c
  common/block_encoder.c common/block_header_decoder.c common/block_header_encoder.c
  common/block_util.c common/common.c common/easy_buffer_encoder.c
  common/easy_decoder_memusage.c common/easy_encoder.c common/easy_encoder_memusage.c
  common/easy_preset.c common/file_info.c common/filter_buffer_decoder.c
  common/filter_buffer_encoder.c common/filter_common.c common/filter_decoder.c
  common/filter_encoder.c common/filter_flags_decoder.c common/filter_flags_encoder.c
  common/index.c common/index_decoder.c common/index_encoder.c common/index_hash.c
  common/lzip_decoder.c common/stream_buffer_decoder.c common/stream_buffer_encoder.c
  common/stream_decoder.c common/stream_encoder.c common/stream_flags_common.c
  common/stream_flags_decoder.c common/stream_flags_encoder.c common/string_conversion.c
  common/vli_decoder.c common/vli_encoder.c common/vli_size.c
  delta/delta_common.c delta/delta_decoder.c delta/delta_encoder.c
  lz/lz_decoder.c lz/lz_encoder.c lz/lz_encoder_mf.c
  lzma/fastpos_table.c lzma/lzma2_decoder.c lzma/lzma2_encoder.c lzma/lzma_decoder.c
  lzma/lzma_encoder.c lzma/lzma_encoder_optimum_fast.c lzma/lzma_encoder_optimum_normal.c
  lzma/lzma_encoder_presets.c
  rangecoder/price_table.c
  simple/arm.c simple/armthumb.c simple/arm64.c simple/ia64.c simple/powerpc.c
  simple/simple_coder.c simple/simple_decoder.c simple/simple_encoder.c simple/sparc.c
  simple/x86.c)
list(TRANSFORM liblzma_files PREPEND ${liblzma_dir}/)
list(TRANSFORM liblzma_files REPLACE "^${liblzma_dir}/common/" "${liblzma_common}/")
add_library(liblzma_static STATIC ${liblzma_files})
target_include_directories(liblzma_static PUBLIC ${liblzma_dir}/api)
target_include_directories(liblzma_static PRIVATE
  ${liblzma_common} ${liblzma_dir}/check ${liblzma_dir}/lz ${liblzma_dir}/rangecoder
  ${liblzma_dir}/lzma ${liblzma_dir}/delta ${liblzma_dir}/simple ${XZ_SOURCE_DIR}/src/common)
# A static library: no import declarations in lzma.h for those who link it.
target_compile_definitions(liblzma_static PUBLIC LZMA_API_STATIC)
# What xz-utils' CMakeLists.txt defines for every build, and what its probes
# find on these targets: the headers of C99, GCC's byte swaps and alignment
# hint, fast unaligned access (x86), cpuid.h and the SSE2 and CLMUL intrinsics
# (used only under a target attribute or where the target has SSE2). No
# threads (no MYTHREAD_ method), no constructor, visibility left to the flags.
target_compile_definitions(liblzma_static PRIVATE
  HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
  HAVE_DECODERS HAVE_DECODER_ARM HAVE_DECODER_ARMTHUMB HAVE_DECODER_ARM64
  HAVE_DECODER_DELTA HAVE_DECODER_IA64 HAVE_DECODER_LZMA1 HAVE_DECODER_LZMA2
  HAVE_DECODER_POWERPC HAVE_DECODER_SPARC HAVE_DECODER_X86
  HAVE_ENCODERS HAVE_ENCODER_ARM HAVE_ENCODER_ARMTHUMB HAVE_ENCODER_ARM64
  HAVE_ENCODER_DELTA HAVE_ENCODER_IA64 HAVE_ENCODER_LZMA1 HAVE_ENCODER_LZMA2
  HAVE_ENCODER_POWERPC HAVE_ENCODER_SPARC HAVE_ENCODER_X86
  HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4 HAVE_MF_HC3 HAVE_MF_HC4 HAVE_LZIP_DECODER
  HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H
  HAVE___BUILTIN_BSWAPXX TUKLIB_FAST_UNALIGNED_ACCESS HAVE___BUILTIN_ASSUME_ALIGNED
  HAVE_CPUID_H HAVE_IMMINTRIN_H HAVE__MM_MOVEMASK_EPI8 HAVE_USABLE_CLMUL
  HAVE_VISIBILITY=0 TUKLIB_SYMBOL_PREFIX=lzma_)
if(NOT WIN32)
  target_compile_definitions(liblzma_static PRIVATE _GNU_SOURCE)
endif()
# Hidden symbols, as zlib's: the plug-in's liblzma stays inside the plug-in.
target_compile_options(liblzma_static PRIVATE -O2 -fvisibility=hidden
                       -Werror=implicit-function-declaration)
if(PLUGIN_SANITIZE)
  # The CLMUL CRC-64 reads its buffer's last bytes in an aligned 16-byte load,
  # which may pass the buffer's end within those 16 bytes (never a page's):
  # AddressSanitizer reports each XZ entry read into a buffer of a size not a
  # multiple of 16. Later xz-utils marks the function so.
  set_source_files_properties(${liblzma_dir}/check/crc64_fast.c PROPERTIES
    COMPILE_OPTIONS -fno-sanitize=address)
endif()
