/* The parts of mbed TLS 2.28 that Presspack builds (cmake/mbedtls.cmake), in
 * place of its config.h: what libzip's mbed TLS back end calls for WinZip AES
 * (AES-ECB, HMAC-SHA1, PBKDF2) and for its random salts (CTR-DRBG fed by the
 * entropy sources). No TLS, X.509, PSA or file functions. */
#ifndef PLUGIN_MBEDTLS_CONFIG_H
#define PLUGIN_MBEDTLS_CONFIG_H

/* Inline assembly: AES-NI on x86-64 (aesni.c checks the CPU at run time). On
 * x86-32 mbed TLS's AES-NI is its intrinsics, which mbedtls.cmake enables for
 * aesni.c alone. */
#define MBEDTLS_HAVE_ASM

/* AES with constant tables: no tables computed at the first key set-up, which
 * two threads could race on. */
#define MBEDTLS_AES_C
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_AESNI_C

/* HMAC-SHA1 and PBKDF2-HMAC-SHA1 through the message-digest layer. */
#define MBEDTLS_MD_C
#define MBEDTLS_SHA1_C
#define MBEDTLS_PKCS5_C

/* The random bytes: CTR-DRBG (AES-256) seeded by the entropy collector, which
 * hashes with SHA-512 what the platform gives: CryptGenRandom on Windows,
 * getrandom or /dev/urandom on Linux. */
#define MBEDTLS_CTR_DRBG_C
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_SHA512_C

/* Required on Windows (for its snprintf of old compilers, which none of the
 * files built calls); with nothing else set, its memory functions are the C
 * library's calloc and free. */
#define MBEDTLS_PLATFORM_C

#include "mbedtls/check_config.h"

#endif
