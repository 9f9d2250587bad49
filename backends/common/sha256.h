/* SHA-256 in C, compiled into each library that needs it (libkestrum_ort, libkestrum_native).
 * Whole blocks go through the processor's SHA instructions when it has them (checked at run time on
 * x86, at build time on ARM), else through the portable code. Symbols stay hidden inside each library. */
#ifndef KESTRUM_BACKENDS_COMMON_SHA256_H
#define KESTRUM_BACKENDS_COMMON_SHA256_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t h[8];
  uint64_t count; /* bytes hashed so far */
  unsigned char block[64];
  size_t pending; /* bytes waiting in block */
  int impl;       /* a KSSHA256_* compression */
} kssha256_state;

/* The ways to compress blocks; all give the same digest. */
enum { KSSHA256_PORTABLE = 0, KSSHA256_X86_SHA = 1, KSSHA256_ARM_SHA2 = 2 };

/* The fastest way this processor offers. */
int kssha256_best_impl(void);
/* Starts a state that compresses the fastest way. */
void kssha256_init(kssha256_state* s);
/* Starts a state that compresses the given way; the tests use it to check each way. impl must be
 * KSSHA256_PORTABLE or what kssha256_best_impl gave. */
void kssha256_init_impl(kssha256_state* s, int impl);
void kssha256_feed(kssha256_state* s, const void* bytes, size_t n);
/* Finalises the state (it is not fed again afterwards) into the 32-byte digest. */
void kssha256_digest(kssha256_state* s, unsigned char out[32]);
/* Finalises like kssha256_digest and writes 64 lower-case hex digits and a NUL. */
void kssha256_hex(kssha256_state* s, char out[65]);
/* Hex digest of the file's bytes; 0 on success, -1 when it cannot be opened or read. */
int kssha256_file_hex(const char* path, char out[65]);
int kssha256_file_hex_impl(const char* path, char out[65], int impl);

#ifdef __cplusplus
}
#endif

#endif
