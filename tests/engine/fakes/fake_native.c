/* A stand-in helper library; the FAKE_* definition picks how it differs from the real one. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifndef FAKE_NO_ABI
int32_t ksn_abi_version(void) {
#ifdef FAKE_VERSION2
  return 2;
#else
  return 1;
#endif
}
#endif

void ksn_sha256_bytes(const unsigned char* bytes, size_t count, char* out) {
  (void)bytes;
  (void)count;
  /* Ignores the input and writes 64 characters plus a terminator, so out needs room for 65 bytes. */
  memset(out, 'f', 64);
  out[64] = 0;
}

int32_t ksn_sha256_file(const char* path, char* out) {
  (void)path;
  memset(out, 'f', 64);
  out[64] = 0;
  return 0;
}

#ifndef FAKE_NO_REQUIRED
/* Without this function, binding raises a lookup error that names it. */
int64_t ksn_monotonic_ns(void) { return 1; }
#endif

int32_t ksn_kill_with_parent(int64_t pid) {
  (void)pid;
  return -1;
}

#ifndef FAKE_NO_OPTIONAL
/* Without these two functions the library still binds, and both requests answer nothing. */
int64_t ksn_free_bytes(const char* path) {
  (void)path;
  return 12345;
}

int32_t ksn_build_key(unsigned char* out) {
  for (int i = 0; i < 32; ++i) out[i] = (unsigned char)i;
  return 32;
}
#endif
