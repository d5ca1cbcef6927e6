# libdeflate from Debian's source package, built as a static library with this
# build's own compiler and flags, so every target (and a new one) gets it with
# nothing more than its toolchain file. Only what Presspack uses is built: the
# zlib- and gzip-format decompressors, the two checksums, and the raw deflate
# compressor (the zip class's entries written at Close), which needs no edit. libdeflate picks its SIMD code
# at run time from what the CPU reports, so no -m flags are given here.
#
# Presspack must answer exactly what zlib answers. libdeflate's decompressor is
# more lenient than zlib's in a few corners of the format, so the copy built here
# is made as strict as zlib in each of them; it then refuses every stream zlib
# refuses (and a few that zlib takes, which the caller hands to zlib):
#   - a dynamic block that declares more than 286 literal/length or 30 distance
#     codes ("too many length or distance symbols");
#   - code lengths whose last repeat runs past the declared count ("invalid bit
#     length repeat");
#   - incomplete codes: zlib takes only a lone code of length 1 and fails on the
#     unused bit pattern, libdeflate decodes both patterns as that symbol (and an
#     empty distance code as distance 1); refused here, left to zlib;
#   - a gzip header with its own CRC-16 (FHCRC), which zlib checks and libdeflate
#     skips unchecked; refused here, left to zlib;
#   - the fixed code's literal/length symbols 286, 287 and distance symbols 30,
#     31, which zlib reports as invalid codes and libdeflate decodes as length 258
#     and distances from 24577.
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(PLUGIN_LIBDEFLATE_SOURCE_PACKAGE "libdeflate 1.14-1")
debian_source(libdeflate 1.14-1 LIBDEFLATE_SOURCE_DIR)

# The sources are copied and edited afresh at every configure in edited_dir, then
# staged where they are compiled, strict_dir, only where they differ (as zlib's, in
# zlib.cmake), so that an edit taken away recompiles what it touched.
set(edited_dir ${CMAKE_BINARY_DIR}/libdeflate-edited)
set(strict_dir ${CMAKE_BINARY_DIR}/libdeflate-strict)
file(REMOVE_RECURSE ${edited_dir})
file(COPY ${LIBDEFLATE_SOURCE_DIR}/lib ${LIBDEFLATE_SOURCE_DIR}/common_defs.h
          ${LIBDEFLATE_SOURCE_DIR}/libdeflate.h DESTINATION ${edited_dir})

# strict_edit(<file under lib/> <regex> <replacement> <times>): one edit, matched
# exactly, so that a changed source stops the build instead of silently building
# the lenient decoder.
function(strict_edit file regex replacement times)
  debian_source_edit(${edited_dir}/lib/${file} "${regex}" "${replacement}" ${times})
endfunction()

strict_edit(decompress_template.h
  "(num_offset_syms = 1 \\+ \\(\\(bitbuf >> 8\\) & BITMASK\\(5\\)\\);)"
  "\\1 SAFETY_CHECK(num_litlen_syms <= 286 && num_offset_syms <= 30);" 1)
strict_edit(decompress_template.h
  "(} while \\(i < num_litlen_syms \\+ num_offset_syms\\);)"
  "\\1 SAFETY_CHECK(i == num_litlen_syms + num_offset_syms);" 1)
strict_edit(deflate_decompress.c
  "(if \\(unlikely\\(codespace_used < \\(1U << max_codeword_len\\)\\)\\) {)"
  "\\1 return false;" 1)
# Fixed-code symbols 286 and 287 become end-of-block entries that carry a mark
# in their otherwise empty upper half, and every end of block checks for it.
strict_edit(deflate_decompress.c
  "ENTRY\\(258, 0\\) , ENTRY\\(258, 0\\) , ENTRY\\(258, 0\\) ,"
  "ENTRY(258, 0) , HUFFDEC_EXCEPTIONAL | HUFFDEC_END_OF_BLOCK | (1U << 16) , HUFFDEC_EXCEPTIONAL | HUFFDEC_END_OF_BLOCK | (1U << 16) ," 1)
strict_edit(decompress_template.h
  "if \\(unlikely\\(entry & HUFFDEC_END_OF_BLOCK\\)\\)[ \t\n]+goto block_done;"
  "if (unlikely(entry & HUFFDEC_END_OF_BLOCK)) { SAFETY_CHECK((entry >> 16) == 0); goto block_done; }" 3)
# Distance symbols 30 and 31 become distance 0, which every match refuses.
strict_edit(deflate_decompress.c
  "ENTRY\\(24577 , 13\\) , ENTRY\\(24577 , 13\\) , ENTRY\\(24577 , 13\\) ,"
  "ENTRY(24577 , 13) , ENTRY(0 , 0) , ENTRY(0 , 0) ," 1)
strict_edit(decompress_template.h
  "SAFETY_CHECK\\(offset <= out_next - \\(const u8 \\*\\)out\\);"
  "SAFETY_CHECK(offset != 0 && offset <= out_next - (const u8 *)out);" 2)

strict_edit(gzip_decompress.c
  "(if \\(flg & GZIP_FHCRC\\) {)"
  "\\1 return LIBDEFLATE_BAD_DATA;" 1)

debian_source_stage(${edited_dir} ${strict_dir})

add_library(libdeflate_static STATIC
  ${strict_dir}/lib/deflate_decompress.c
  ${strict_dir}/lib/deflate_compress.c
  ${strict_dir}/lib/zlib_decompress.c
  ${strict_dir}/lib/gzip_decompress.c
  ${strict_dir}/lib/adler32.c
  ${strict_dir}/lib/crc32.c
  ${strict_dir}/lib/utils.c
  ${strict_dir}/lib/x86/cpu_features.c
  ${strict_dir}/lib/arm/cpu_features.c)
set_target_properties(libdeflate_static PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(libdeflate_static PRIVATE -O2 -fvisibility=hidden -w)
target_compile_definitions(libdeflate_static PRIVATE _ANSI_SOURCE)
target_include_directories(libdeflate_static PUBLIC ${strict_dir})
