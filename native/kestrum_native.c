/* libkestrum_native: SHA-256 of bytes and files, free disk space, a monotonic clock and the build key.
 * Plain C on the C library only; no state, no threads, no locks. */
#define _POSIX_C_SOURCE 200809L

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <time.h>

/* KSN_KEY_A and KSN_KEY_B, generated at configure time from the build-key setting. */
#include "ksn_key_tables.h"

#include "backends/common/sha256.h"

#define KSN_EXPORT __attribute__((visibility("default")))

KSN_EXPORT int32_t ksn_abi_version(void) { return 1; }

KSN_EXPORT void ksn_sha256_bytes(const unsigned char* bytes, size_t count, char* out) {
  kssha256_state s;
  kssha256_init(&s);
  kssha256_feed(&s, bytes, count);
  kssha256_hex(&s, out);
}

KSN_EXPORT int32_t ksn_sha256_file(const char* path, char* out) { return kssha256_file_hex(path, out); }

KSN_EXPORT int64_t ksn_free_bytes(const char* path) {
  struct statvfs v;
  if (statvfs(path, &v) != 0) return -1;
  return (int64_t)v.f_bavail * (int64_t)v.f_frsize;
}

KSN_EXPORT int64_t ksn_monotonic_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + (int64_t)t.tv_nsec;
}

/* Tying a child's life to its parent is not offered on this platform. */
KSN_EXPORT int32_t ksn_kill_with_parent(int64_t pid) {
  (void)pid;
  return -1;
}

KSN_EXPORT int32_t ksn_build_key(unsigned char* out) {
  for (int i = 0; i < 32; ++i) out[i] = (unsigned char)(KSN_KEY_A[i] ^ KSN_KEY_B[i]);
  return 32;
}
