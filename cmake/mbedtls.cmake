# mbed TLS from Debian's source package, built as a static library with this
# build's own compiler: the crypto that libzip's mbed TLS back end needs for
# WinZip AES encryption (AES, HMAC-SHA1, PBKDF2) and its random salts (CTR-DRBG
# with the platform's entropy). What is built is set by our own configuration
# header, plugin_mbedtls_config.h, in place of mbed TLS's config.h.
#
# The entropy comes from CryptAcquireContextA / CryptGenRandom /
# CryptReleaseContext on Windows (ADVAPI32.dll, which libzip imports already;
# no bcrypt.dll, which is not on every Windows the plug-ins load on), and from
# the getrandom system call through syscall(), or /dev/urandom, on Linux (no
# glibc function newer than those the plug-ins already take).
#
# AES-NI, chosen at run time from what the CPU reports. On x86-64, mbed TLS
# 2.28 has it as inline assembly, always compiled in. On x86-32 it has it only
# as intrinsics, which GCC compiles only with -maes -mpclmul (and SSE2): only
# aesni.c takes those flags, so that the rest, run on every CPU, stays without
# SSE2; aes.c is told (an edit of aesni.h) that aesni.c has the code, so that
# it asks the CPU and calls it. Measured on this machine (AMD Zen 3, one core),
# AES-256-CTR decryption as libzip does it (a block per call, XOR byte by byte),
# and a stored AES-256 entry of random bytes read whole through libzip (with its
# HMAC-SHA1), in MB/s without / with AES-NI:
#                  CTR            entry
#   linux32     260 / 755      188 / 362
#   linux64     273 / 750      203 / 414
#   win32       298 / 752      206 / 360   (under Wine)
# A deflated AES-256 entry of text reads at 730 / 871 MB/s on linux64.
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(PLUGIN_MBEDTLS_SOURCE_PACKAGE "mbedtls 2.28.3-1")
debian_source(mbedtls 2.28.3-1 MBEDTLS_SOURCE_DIR)

# The headers and aesni.c are copied and edited afresh at every configure, then
# copied where they are compiled from only where they differ (as zlib's, in
# zlib.cmake).
set(mbedtls_edited ${CMAKE_BINARY_DIR}/mbedtls-edited)
set(mbedtls_include ${CMAKE_BINARY_DIR}/mbedtls-include)
set(mbedtls_lib ${CMAKE_BINARY_DIR}/mbedtls-lib)
file(REMOVE_RECURSE ${mbedtls_edited})
file(GLOB mbedtls_headers ${MBEDTLS_SOURCE_DIR}/include/mbedtls/*.h)
file(COPY ${mbedtls_headers} DESTINATION ${mbedtls_edited}/include)
file(COPY ${MBEDTLS_SOURCE_DIR}/library/aesni.c DESTINATION ${mbedtls_edited}/library)
# GCC's intrinsics are there only where -maes and -mpclmul are given, and the
# header takes their macros as the sign that aesni.c has its code.
debian_source_edit(${mbedtls_edited}/include/aesni.h
  "#if defined\\(__GNUC__\\) && defined\\(__AES__\\) && defined\\(__PCLMUL__\\)"
  "#if defined(__GNUC__) && ((defined(__AES__) && defined(__PCLMUL__)) || defined(PLUGIN_AESNI_INTRINSICS))"
  1)
# aesni.c asks the CPU with GCC's __cpuid macro (cpuid.h) everywhere but with MSVC,
# yet takes cpuid.h only off Windows: with mingw-w64 the call went undeclared, to
# mingw's MSVC-style __cpuid(int[4], int), which wrote the answer to address 1.
debian_source_edit(${mbedtls_edited}/library/aesni.c
  "#if !defined\\(_WIN32\\)\n#include <cpuid.h>" "#if !defined(_MSC_VER)\n#include <cpuid.h>" 1)
debian_source_stage(${mbedtls_edited}/include ${mbedtls_include}/mbedtls)
debian_source_stage(${mbedtls_edited}/library ${mbedtls_lib})
configure_file(${CMAKE_CURRENT_LIST_DIR}/plugin_mbedtls_config.h
               ${mbedtls_include}/plugin_mbedtls_config.h COPYONLY)

set(mbedtls_files aes.c ctr_drbg.c entropy.c entropy_poll.c md.c pkcs5.c platform.c
                  platform_util.c sha1.c sha512.c)
list(TRANSFORM mbedtls_files PREPEND ${MBEDTLS_SOURCE_DIR}/library/)
add_library(mbedtls_static STATIC ${mbedtls_files} ${mbedtls_lib}/aesni.c)
target_include_directories(mbedtls_static PUBLIC ${mbedtls_include})
target_include_directories(mbedtls_static PRIVATE ${MBEDTLS_SOURCE_DIR}/library)
target_compile_definitions(mbedtls_static PUBLIC
                           "MBEDTLS_CONFIG_FILE=\"plugin_mbedtls_config.h\"")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
  target_compile_definitions(mbedtls_static PRIVATE PLUGIN_AESNI_INTRINSICS)
  set_source_files_properties(${mbedtls_lib}/aesni.c PROPERTIES
    COMPILE_OPTIONS "-maes;-mpclmul;-msse2")
endif()
if(WIN32)
  target_link_libraries(mbedtls_static PRIVATE advapi32)
endif()
# Hidden symbols, as zlib's: the plug-in's mbed TLS stays inside the plug-in.
target_compile_options(mbedtls_static PRIVATE -O2 -fvisibility=hidden
                       -Werror=implicit-function-declaration)
