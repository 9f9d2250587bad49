#include "core/tensor/float16.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/digest/sha256.h"

namespace ks {
namespace {

std::string sha256Hex(const void* data, std::size_t size) {
  return ks::sha256Hex(std::string_view(static_cast<const char*>(data), size));
}

double negNaN() { return std::bit_cast<double>(std::uint64_t{0xFFF8000000000000}); }

// Bits from NumPy 1.24:
//   np.array([...], dtype=np.float64).astype(np.float16).view(np.uint16)
TEST(Float16Test, EncodeMatchesNumpy) {
  struct Case {
    double x;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {65520.0, 0x7C00},                    // halfway to the next binade rounds up to inf
      {65519.99, 0x7BFF},
      {65504.0, 0x7BFF},
      {std::ldexp(1.0, -25), 0x0000},       // tie between 0 and the smallest subnormal, to even
      {std::ldexp(1.0, -24), 0x0001},
      {std::ldexp(1.5, -24), 0x0002},       // subnormal tie, to even
      {std::ldexp(1.0, -14) - std::ldexp(1.0, -25), 0x0400},  // rounds up onto the smallest normal
      {2.980232834815979e-08, 0x0001},      // just above 2^-25
      {1e-08, 0x0000},
      {5.96e-08, 0x0001},
      {6.1e-05, 0x03FF},
      {-1e-07, 0x8002},
      {1.0 + std::ldexp(1.0, -11), 0x3C00},                        // tie, to even
      {1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), 0x3C01},  // float32 on the way would lose this
      {1.0 + 3 * std::ldexp(1.0, -11), 0x3C02},
      {0.1, 0x2E66},
      {-0.0, 0x8000},
      {0.0, 0x0000},
      {std::numeric_limits<double>::quiet_NaN(), 0x7E00},
      {negNaN(), 0xFE00},
      {std::numeric_limits<double>::infinity(), 0x7C00},
      {-std::numeric_limits<double>::infinity(), 0xFC00},
      {1e300, 0x7C00},
      {std::numeric_limits<double>::denorm_min(), 0x0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doubleToHalf(c.x), c.bits) << std::hexfloat << c.x;
  }
}

TEST(Float16Test, DecodeEdgeWords) {
  EXPECT_EQ(halfToDouble(0x0001), std::ldexp(1.0, -24));
  EXPECT_EQ(halfToDouble(0x03FF), 1023 * std::ldexp(1.0, -24));
  EXPECT_EQ(halfToDouble(0x0400), std::ldexp(1.0, -14));
  EXPECT_EQ(halfToDouble(0x7BFF), 65504.0);
  EXPECT_TRUE(std::signbit(halfToDouble(0x8000)));
  EXPECT_EQ(halfToDouble(0x8000), 0.0);
  EXPECT_EQ(halfToDouble(0xFC00), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(halfToDouble(0x7E01)));
  EXPECT_TRUE(std::isnan(halfToDouble(0xFC01)));
}

// Digests printed by: /usr/bin/python3 tests/fixtures/make_npy_fixtures.py
TEST(Float16Test, EveryWordDecodesLikeNumpy) {
  std::vector<double> decoded(65536);
  for (std::uint32_t w = 0; w < 65536; ++w) decoded[w] = halfTable()[w];
  EXPECT_EQ(sha256Hex(decoded.data(), decoded.size() * sizeof(double)),
            "ecc18b9b372011f0402dc5e75578328f4b1582c725748617e1451a3ccc7981a5");
}

TEST(Float16Test, EveryMidpointEncodesLikeNumpy) {
  // The midpoint between each pair of neighbouring finite halves and the doubles just below and above it,
  // then the same negated: every rounding decision of the encoder.
  std::vector<double> probes;
  for (std::uint32_t w = 0; w < 0x7BFF; ++w) {
    const double mid = (halfToDouble(static_cast<std::uint16_t>(w)) + halfToDouble(static_cast<std::uint16_t>(w + 1))) / 2;
    probes.push_back(std::nextafter(mid, -INFINITY));
    probes.push_back(mid);
    probes.push_back(std::nextafter(mid, INFINITY));
  }
  const std::size_t n = probes.size();
  for (std::size_t i = 0; i < n; ++i) probes.push_back(-probes[i]);
  std::vector<std::uint16_t> encoded;
  for (double x : probes) encoded.push_back(doubleToHalf(x));
  EXPECT_EQ(sha256Hex(encoded.data(), encoded.size() * 2),
            "376e946881b5984a08ac99cc2317b3c08d00ae7457590a2c5340fe398c2e9b26");
}

TEST(Float16Test, NonNanWordsRoundTrip) {
  for (std::uint32_t w = 0; w < 65536; ++w) {
    const auto word = static_cast<std::uint16_t>(w);
    if ((w & 0x7C00) == 0x7C00 && (w & 0x3FF) != 0) continue;
    ASSERT_EQ(doubleToHalf(halfToDouble(word)), word) << std::hex << w;
  }
}

TEST(Float16Test, F32RoundsToNearestFloat) {
  EXPECT_EQ(f32(0.1), static_cast<double>(0.1f));
  EXPECT_EQ(f32(1.0 + std::ldexp(1.0, -24)), 1.0);                          // tie, to even
  EXPECT_EQ(f32(1.0 + 3 * std::ldexp(1.0, -24)), 1.0 + std::ldexp(1.0, -22));  // tie, to even (up)
  EXPECT_EQ(f32(1e39), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace ks
