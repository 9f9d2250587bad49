/*
 * Converts single values between float32 and the narrower formats, by bit manipulation or, for
 * e4m3, through double arithmetic. Narrowing rounds to nearest with ties to even. Overflow
 * differs: binary16 and bf16 go to infinity, e4m3 saturates at 448 and int8 clamps. NaN survives
 * except in int8, where it becomes 0.
 */
#include "backends/cublaslt/formats.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace ks_lt {

namespace {

uint32_t bits_of(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

float float_of(uint32_t b) {
  float x;
  std::memcpy(&x, &b, 4);
  return x;
}

}  // namespace

uint16_t f32_to_f16(float x) {
  const uint32_t b = bits_of(x);
  const uint32_t s = (b >> 16) & 0x8000u;
  const uint32_t mant = b & 0x7FFFFFu;
  const int exp = static_cast<int>((b >> 23) & 0xFF);
  if (exp == 0xFF) return static_cast<uint16_t>(s | (mant ? 0x7E00u : 0x7C00u));
  // Rebias from 127 to 15. Below -10 even the smallest subnormal is out of reach, so only the sign
  // remains.
  const int e = exp - 112;
  if (e > 30) return static_cast<uint16_t>(s | 0x7C00u);
  if (e < -10) return static_cast<uint16_t>(s);
  uint32_t r;
  if (e <= 0) {
    const uint32_t m = mant | 0x800000u;
    // Subnormal result: the implicit bit is made explicit and shifted down. 2^-24 has e=-9, so the
    // shift is 23 and r is 1.
    const int shift = 14 - e;
    r = m >> shift;
    const uint32_t rem = m & ((1u << shift) - 1);
    const uint32_t half = 1u << (shift - 1);
    if (rem > half || (rem == half && (r & 1u))) ++r;
  } else {
    r = (static_cast<uint32_t>(e) << 10) | (mant >> 13);
    const uint32_t rem = mant & 0x1FFFu;
    // A carry out of the mantissa correctly raises the exponent: 65520 goes from 0x7BFF to 0x7C00,
    // infinity.
    if (rem > 0x1000u || (rem == 0x1000u && (r & 1u))) ++r;
  }
  return static_cast<uint16_t>(r | s);
}

float f16_to_f32(uint16_t h) {
  const uint32_t s = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t e = (h >> 10) & 0x1F;
  uint32_t m = h & 0x3FFu;
  if (e == 0) {
    if (m == 0) return float_of(s);
    e = 113;  // normalise the subnormal
    while ((m & 0x400u) == 0) {
      m <<= 1;
      --e;
    }
    return float_of(s | (e << 23) | ((m & 0x3FFu) << 13));
  }
  if (e == 31) return float_of(s | 0x7F800000u | (m << 13));
  return float_of(s | ((e + 112) << 23) | (m << 13));
}

uint16_t f32_to_bf16(float x) {
  const uint32_t b = bits_of(x);
  uint32_t upper = b >> 16;
  const uint32_t lower = b & 0xFFFFu;
  // Infinity and NaN skip rounding, since a carry could turn NaN 0x7FFFFFFF into 0x8000, negative
  // zero.
  if (((b >> 23) & 0xFF) != 0xFF && (lower > 0x8000u || (lower == 0x8000u && (upper & 1u)))) ++upper;
  return static_cast<uint16_t>(upper);
}

float bf16_to_f32(uint16_t v) { return float_of(static_cast<uint32_t>(v) << 16); }

float tf32_round(float x) {
  uint32_t b = bits_of(x);
  if (((b >> 23) & 0xFF) == 0xFF) return x;
  // An exact tie (low bits 0x1000) reaches 0x1FFF when the kept bit is even and is cut off, but
  // 0x2000 when it is odd and carries up.
  b = b + 0xFFFu + ((b >> 13) & 1u);
  return float_of(b & ~0x1FFFu);
}

uint8_t f32_to_e4m3(float x) {
  const uint8_t sign = (bits_of(x) >> 31) ? 0x80 : 0x00;
  if (std::isnan(x)) return 0xFF;
  const double a = std::fabs(static_cast<double>(x));
  if (a >= 448.0) return sign | 0x7E;
  if (a == 0.0) return sign;
  int e = 0;
  const double f = std::frexp(a, &e);
  // frexp returns f in [0.5, 1), so the true exponent is e-1 and bias 7 gives e+6. 1.0 yields E=7,
  // m=0, code 0x38.
  int E = e + 6;
  double m;
  if (E <= 0) {
    m = a * 512.0;
    E = 0;
  } else {
    m = (2.0 * f - 1.0) * 8.0;
  }
  double r = std::floor(m);
  const double frac = m - r;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  // Adding lets r=8 carry into the exponent: 1.99 rounds to 8 + 56 = 0x40, which is 2.0.
  int code = static_cast<int>(r) + 8 * E;
  if (code > 0x7E) code = 0x7E;
  return static_cast<uint8_t>(sign | code);
}

float e4m3_to_f32(uint8_t b) {
  const bool neg = (b & 0x80) != 0;
  if ((b & 0x7F) == 0x7F) return neg ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();
  const int m = b & 7;
  const int E = (b & 0x7F) >> 3;
  const double v = E == 0 ? m * std::ldexp(1.0, -9) : (8 + m) * std::ldexp(1.0, E - 10);
  return static_cast<float>(neg ? -v : v);
}

// Clamping precedes the cast because converting an out-of-range float to an integer is undefined.
// NaN is handled first, as it would pass both comparisons.
int8_t f32_to_i8(float x, int lo) {
  if (std::isnan(x)) return 0;
  const float q = std::nearbyintf(x);
  if (q > 127.0f) return 127;
  if (q < static_cast<float>(lo)) return static_cast<int8_t>(lo);
  return static_cast<int8_t>(q);
}

}  // namespace ks_lt
