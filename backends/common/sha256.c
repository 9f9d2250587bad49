/*
 * Turns a byte stream into a SHA-256 digest, with a front end that buffers and pads and several
 * interchangeable block compressors behind it. An init call loads the starting words and records
 * which compressor to use, feed passes whole 64-byte blocks to it and keeps the remainder in the
 * state, and digest pads that remainder and writes the result. Between calls the state holds fewer
 * than 64 pending bytes, which feed and digest both depend on. After a digest the state must be
 * initialised again before it hashes anything else. The file functions run the same sequence over
 * large reads.
 */
#include "backends/common/sha256.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The cast makes the product a size_t. The size is a multiple of 64, so a full read that starts
   with nothing pending is hashed straight from the read buffer without copying through block. */
#define KSSHA256_READ_SIZE ((size_t)4 * 1024 * 1024)

/* The order matters to all compressors: the portable one takes one word per round, the vector ones
   load four neighbours at a time from index 4 * g. */
static const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

/* n must lie between 1 and 31, since n = 0 would shift a 32-bit value by 32, which is undefined.
   The callers pass constants from 2 to 25. */
static uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

static void compress_portable(uint32_t h[8], const unsigned char* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      /* Message words are big-endian whatever the host order: bytes 61 62 63 80 become 0x61626380.
         The casts come before the shifts because a byte promotes to int, and a high one shifted by
         24 would overflow it. */
      w[i] = ((uint32_t)p[4 * i] << 24) | ((uint32_t)p[4 * i + 1] << 16) | ((uint32_t)p[4 * i + 2] << 8) |
             (uint32_t)p[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      /* Each new word looks back at most 16 places, so w[16] comes from w[0], w[1], w[9] and
         w[14]. The sums are meant to wrap modulo 2^32, which unsigned arithmetic guarantees. */
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      /* The variables move down one place, so the assignments must run from hh to a. Moving d = c
         above e = d + t1, for instance, would feed the wrong word into e. */
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    /* The block's result is added to the words it started from, not stored over them; this chains
       one block to the next. */
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

/* The processor's SHA extensions, compiled for them alone so the rest of the library still runs on any
 * x86-64; only reached after cpuid said they are there. The state lives in two registers as ABEF and CDGH. */
__attribute__((target("sha,sse4.1,ssse3"))) static void compress_x86(uint32_t h[8], const unsigned char* p,
                                                                       size_t blocks) {
  /* The shuffle mask reverses the bytes within each 32-bit lane, turning big-endian message words
     into native ones. */
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128((const __m128i*)&h[0]);
  __m128i hgfe = _mm_loadu_si128((const __m128i*)&h[4]);
  /* Register names list lanes from high to low, so loading h[0..3] gives dcba. The shuffles and
     the two merges below rearrange the words into the pairing that the round instruction expects. */
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i s0 = _mm_alignr_epi8(cdab, efgh, 8);     /* ABEF */
  __m128i s1 = _mm_blend_epi16(efgh, cdab, 0xf0); /* CDGH */
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i s0_in = s0, s1_in = s1;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 0)), swap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16)), swap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 32)), swap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 48)), swap);
    __m128i wk;
/* Four rounds on message words W[4g..4g+3] held in M. */
#define KS_ROUNDS4(g, M)                                                  \
  wk = _mm_add_epi32((M), _mm_loadu_si128((const __m128i*)&K[4 * (g)])); \
  s1 = _mm_sha256rnds2_epu32(s1, s0, wk);                                 \
  s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(wk, 0x0e))
/* The next four message words from the previous sixteen: A holds the oldest four and takes the new ones. */
#define KS_SCHEDULE(A, B, C, D) \
  A = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(A, B), _mm_alignr_epi8(D, C, 4)), D)
    /* One round instruction does two rounds and returns the new ABEF, while the old ABEF serves as
       the new CDGH. Two of them in KS_ROUNDS4 therefore bring s0 and s1 back to their own roles. */
    KS_ROUNDS4(0, m0);
    KS_ROUNDS4(1, m1);
    KS_ROUNDS4(2, m2);
    KS_ROUNDS4(3, m3);
    /* Rounds 16 to 63. The argument order rotates so that the register named first holds the
       oldest four words; at g = 4, m0 trades words 0-3 for 16-19. */
    for (int g = 4; g < 16; g += 4) {
      KS_SCHEDULE(m0, m1, m2, m3);
      KS_ROUNDS4(g, m0);
      KS_SCHEDULE(m1, m2, m3, m0);
      KS_ROUNDS4(g + 1, m1);
      KS_SCHEDULE(m2, m3, m0, m1);
      KS_ROUNDS4(g + 2, m2);
      KS_SCHEDULE(m3, m0, m1, m2);
      KS_ROUNDS4(g + 3, m3);
    }
#undef KS_ROUNDS4
#undef KS_SCHEDULE
    s0 = _mm_add_epi32(s0, s0_in);
    s1 = _mm_add_epi32(s1, s1_in);
  }
  /* Undoes the lane arrangement made on entry, so that h[0] to h[7] are back in plain order for
     the other code that reads the state. */
  __m128i feba = _mm_shuffle_epi32(s0, 0x1b);
  __m128i dchg = _mm_shuffle_epi32(s1, 0xb1);
  _mm_storeu_si128((__m128i*)&h[0], _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128((__m128i*)&h[4], _mm_alignr_epi8(dchg, feba, 8));
}

/* SSSE3 and SSE4.1 are tested as well because compress_x86 uses their shuffle, align and blend
   instructions beside the SHA ones. The highest supported leaf is checked before leaf 7 is read,
   as asking for a leaf beyond it gives no meaningful flags. */
static int x86_has_sha(void) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (!(c & bit_SSSE3) || !(c & bit_SSE4_1)) return 0;
  if (__get_cpuid_max(0, NULL) < 7) return 0;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_SHA) != 0;
}
#endif

#if defined(__aarch64__) && defined(__ARM_FEATURE_SHA2)
#include <arm_neon.h>

/* ARMv8 SHA-256 instructions, used when the build targets a processor that has them. */
static void compress_arm(uint32_t h[8], const unsigned char* p, size_t blocks) {
  uint32x4_t abcd = vld1q_u32(&h[0]);
  uint32x4_t efgh = vld1q_u32(&h[4]);
  for (; blocks > 0; --blocks, p += 64) {
    const uint32x4_t abcd_in = abcd, efgh_in = efgh;
    uint32x4_t m[4];
    for (int i = 0; i < 4; ++i) m[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16 * i)));
    for (int g = 0; g < 16; ++g) {
      /* m is a ring of four vectors, and m[g & 3] is the oldest. From g = 4 it is replaced by the
         next four words before use: at g = 5, m[1] takes words 20-23. */
      if (g >= 4) m[g & 3] = vsha256su1q_u32(vsha256su0q_u32(m[g & 3], m[(g + 1) & 3]), m[(g + 2) & 3], m[(g + 3) & 3]);
      uint32x4_t wk = vaddq_u32(m[g & 3], vld1q_u32(&K[4 * g]));
      /* The second instruction needs abcd as it was before these four rounds, and the line below
         overwrites it. */
      uint32x4_t was = abcd;
      abcd = vsha256hq_u32(abcd, efgh, wk);
      efgh = vsha256h2q_u32(efgh, was, wk);
    }
    abcd = vaddq_u32(abcd, abcd_in);
    efgh = vaddq_u32(efgh, efgh_in);
  }
  vst1q_u32(&h[0], abcd);
  vst1q_u32(&h[4], efgh);
}
#endif

int kssha256_best_impl(void) {
#if defined(__aarch64__) && defined(__ARM_FEATURE_SHA2)
  return KSSHA256_ARM_SHA2;
#elif defined(__x86_64__) || defined(__i386__)
  return x86_has_sha() ? KSSHA256_X86_SHA : KSSHA256_PORTABLE;
#else
  return KSSHA256_PORTABLE;
#endif
}

/* An impl whose case is not compiled into this build falls through to the portable code, which
   gives the same digest. */
static void compress(const kssha256_state* s, uint32_t h[8], const unsigned char* p, size_t blocks) {
  switch (s->impl) {
#if defined(__x86_64__) || defined(__i386__)
    case KSSHA256_X86_SHA:
      compress_x86(h, p, blocks);
      return;
#endif
#if defined(__aarch64__) && defined(__ARM_FEATURE_SHA2)
    case KSSHA256_ARM_SHA2:
      compress_arm(h, p, blocks);
      return;
#endif
    default:
      compress_portable(h, p, blocks);
  }
}

void kssha256_init_impl(kssha256_state* s, int impl) {
  static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(s->h, iv, sizeof iv);
  s->count = 0;
  s->pending = 0;
  s->impl = impl;
}

void kssha256_init(kssha256_state* s) { kssha256_init_impl(s, kssha256_best_impl()); }

/* Tops up a partly filled block first, then hashes whole blocks in place. */
void kssha256_feed(kssha256_state* s, const void* bytes, size_t n) {
  /* Returning here lets an empty feed pass a null pointer without reaching memcpy. */
  if (n == 0) return;
  const unsigned char* p = (const unsigned char*)bytes;
  s->count += n;
  if (s->pending > 0) {
    /* With 60 bytes pending and n = 10, four bytes complete the block, it is compressed, and the
       other six end up at the start of block. */
    size_t take = 64 - s->pending;
    if (take > n) take = n;
    memcpy(s->block + s->pending, p, take);
    s->pending += take;
    p += take;
    n -= take;
    /* The block is still not full, so the whole input has been taken. */
    if (s->pending < 64) return;
    compress(s, s->h, s->block, 1);
    s->pending = 0;
  }
  if (n >= 64) {
    /* With n = 150, two blocks are hashed from the caller's memory, p moves on by 128 and 22 bytes
       remain. */
    compress(s, s->h, p, n / 64);
    p += n & ~(size_t)63;
    n &= 63;
  }
  if (n > 0) {
    /* Nothing is pending at this point, so the tail goes to the start of block. */
    memcpy(s->block, p, n);
    s->pending = n;
  }
}

void kssha256_digest(kssha256_state* s, unsigned char out[32]) {
  /* The length covers the message alone, without the padding added below. */
  uint64_t bits = s->count * 8;
  /* There is room for the marker byte because pending is at most 63 here. */
  s->block[s->pending++] = 0x80;
  /* The last eight bytes of the final block hold the length. With 55 message bytes the marker
     makes 56 and one block is enough; with 56 it makes 57, so this block is filled with zeros and
     another follows. */
  if (s->pending > 56) {
    memset(s->block + s->pending, 0, 64 - s->pending);
    compress(s, s->h, s->block, 1);
    s->pending = 0;
  }
  memset(s->block + s->pending, 0, 56 - s->pending);
  /* The bit count is stored high byte first: three message bytes give 24 bits, so block[63] is
     0x18 and the seven bytes before it are 0. */
  for (int i = 0; i < 8; ++i) s->block[56 + i] = (unsigned char)(bits >> (56 - 8 * i));
  compress(s, s->h, s->block, 1);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = (unsigned char)(s->h[i] >> (24 - 8 * j));
}

void kssha256_hex(kssha256_state* s, char out[65]) {
  static const char digits[] = "0123456789abcdef";
  unsigned char d[32];
  kssha256_digest(s, d);
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 0xf];
  }
  out[64] = '\0';
}

int kssha256_file_hex(const char* path, char out[65]) { return kssha256_file_hex_impl(path, out, kssha256_best_impl()); }

/* A null path counts as a file that cannot be opened. out is written only on success, and an empty
   file gives the digest of no bytes. */
int kssha256_file_hex_impl(const char* path, char out[65], int impl) {
  FILE* f = path ? fopen(path, "rb") : NULL;
  if (f == NULL) return -1;
  unsigned char* buf = (unsigned char*)malloc(KSSHA256_READ_SIZE);
  if (buf == NULL) {
    fclose(f);
    return -1;
  }
  kssha256_state s;
  kssha256_init_impl(&s, impl);
  size_t got;
  while ((got = fread(buf, 1, KSSHA256_READ_SIZE, f)) > 0) kssha256_feed(&s, buf, got);
  /* fread returns 0 both at the end and on an error, so ferror tells them apart. It has to be
     asked before fclose, and without it a partly read file would get a digest. */
  int failed = ferror(f);
  free(buf);
  fclose(f);
  if (failed) return -1;
  kssha256_hex(&s, out);
  return 0;
}
