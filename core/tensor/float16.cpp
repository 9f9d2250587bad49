/*
 * Converts between 16-bit half words and doubles by taking the bit fields apart and rebuilding
 * them in the other format. The decoder also fills a table over all 65536 words, so bulk readers
 * can index it by the raw word.
 */
#include "core/tensor/float16.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace ks {

double halfToDouble(std::uint16_t word) {
  const bool negative = (word & 0x8000u) != 0;
  const int e = (word >> 10) & 0x1F;
  const int m = word & 0x3FF;
  double magnitude;
  if (e == 31) {
    if (m != 0) return std::numeric_limits<double>::quiet_NaN();
    magnitude = std::numeric_limits<double>::infinity();
  } else if (e == 0) {
    magnitude = std::ldexp(static_cast<double>(m), -24);
  } else {
    // 1024 restores the hidden leading bit, and taking m as a whole number lowers the exponent by
    // 10: 0x3C00 has e = 15 and m = 0, giving 1024·2^−10 = 1.
    magnitude = std::ldexp(static_cast<double>(1024 + m), e - 25);
  }
  return negative ? -magnitude : magnitude;
}

std::uint16_t doubleToHalf(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint16_t s = (bits >> 63) ? 0x8000u : 0u;
  const int b = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t f = bits & ((std::uint64_t{1} << 52) - 1);

  if (b == 2047) return f == 0 ? (s | 0x7C00u) : (s | 0x7E00u);
  if (b == 0) return s;  // zero or a double subnormal, far below the smallest half
  if (b > 1038) return s | 0x7C00u;

  int d;
  int shift;
  if (b > 1008) {
    d = b - 1008;
    shift = 42;
  } else if (b < 988) {
    return s;
  } else {
    d = 0;
    // The result counts units of 2^−24. b >= 988 keeps the shift at 63 or less, within the 64-bit
    // word.
    shift = 1051 - b;
  }

  const std::uint64_t mant = f | (std::uint64_t{1} << 52);
  std::uint64_t q = mant >> shift;
  const std::uint64_t r = mant & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (r > half || (r == half && (q & 1))) ++q;

  if (d == 0) return static_cast<std::uint16_t>(s | q);  // q == 1024 is exactly the smallest normal
  // A carry to 2048 moves to the next exponent: 65520 starts with d = 30 and q = 2047, ties up to
  // 2048, and ends at d = 31, infinity.
  if (q > 2047) {
    ++d;
    q >>= 1;
  }
  if (d < 31) return static_cast<std::uint16_t>(s | (d << 10) | (q & 0x3FF));
  return s | 0x7C00u;
}

const double* halfTable() {
  // A function-local static: C++ guarantees one construction even when two threads arrive first together.
  static const std::vector<double> table = [] {
    std::vector<double> t(65536);
    for (std::uint32_t w = 0; w < 65536; ++w) t[w] = halfToDouble(static_cast<std::uint16_t>(w));
    return t;
  }();
  return table.data();
}

double f32(double x) { return static_cast<double>(static_cast<float>(x)); }

}  // namespace ks
