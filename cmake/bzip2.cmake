# bzip2 from Debian's source package, built as a static library with this
# build's own compiler: the seven library files, for libzip's bzip2 entries
# (method 12). Built without its stdio part (BZ_NO_STDIO): no file functions,
# and no message on stderr with exit(3) when one of its own consistency checks
# fails; bzip2_internal_error.c ends the process there instead.
#
# Its decoder's memory is bounded by the format: a stream's header names a block
# size of 100-900 kB, and the decoder (in its normal mode, as libzip asks for,
# not the small one) takes 4 bytes per byte of block plus its state of about
# 64 kB: 3.7 MB at most for any entry, whatever the entry claims. Its encoder,
# at libzip's level 9, takes about 7.6 MB.
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(PLUGIN_BZIP2_SOURCE_PACKAGE "bzip2 1.0.8-5")
debian_source(bzip2 1.0.8-5 BZIP2_SOURCE_DIR)

set(bzip2_files blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c)
list(TRANSFORM bzip2_files PREPEND ${BZIP2_SOURCE_DIR}/)
add_library(bzip2_static STATIC ${bzip2_files} ${CMAKE_CURRENT_LIST_DIR}/bzip2_internal_error.c)
target_include_directories(bzip2_static PUBLIC ${BZIP2_SOURCE_DIR})
target_compile_definitions(bzip2_static PUBLIC BZ_NO_STDIO)
# Hidden symbols, as zlib's: the plug-in's bzip2 stays inside the plug-in.
target_compile_options(bzip2_static PRIVATE -O2 -fvisibility=hidden
                       -Werror=implicit-function-declaration)
