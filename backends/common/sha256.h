/* SHA-256 in plain C, compiled into each library that needs it (libkestrum_ort, libkestrum_native).
 * Symbols stay hidden inside each library. */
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
} kssha256_state;

void kssha256_init(kssha256_state* s);
void kssha256_feed(kssha256_state* s, const void* bytes, size_t n);
/* Finalises the state (it is not fed again afterwards) into the 32-byte digest. */
void kssha256_digest(kssha256_state* s, unsigned char out[32]);
/* Finalises like kssha256_digest and writes 64 lower-case hex digits and a NUL. */
void kssha256_hex(kssha256_state* s, char out[65]);
/* Hex digest of the file's bytes; 0 on success, -1 when it cannot be opened or read. */
int kssha256_file_hex(const char* path, char out[65]);

#ifdef __cplusplus
}
#endif

#endif
