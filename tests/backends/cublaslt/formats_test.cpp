// Number formats, bit for bit. Expected values printed by NumPy (float16) and by packs/packgen/gemm.py
// (bfloat16, TF32, E4M3, int8), with:
//   /usr/bin/python3 -c "import numpy as np; v=np.array([...], np.float32); print([hex(x) for x in v.astype(np.float16).view(np.uint16)])"
//   and gemm.bf16_bits / gemm.tf32_round / gemm.e4m3_bits / gemm.e4m3_value on the same arrays.
#include "backends/cublaslt/formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace ks_lt {
namespace {

// Copying the bytes keeps the exact pattern, NaN payloads and the sign of zero included, without
// the undefined behaviour of a pointer cast.
float from_bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Inputs as float32 bits: 0, -0, 1, -2.5, 65504, 65519, 65520, 2^-24, 2^-25, 3*2^-26, 2^-14, 1e-8, pi,
// inf, -inf, nan, -nan, 1.00048828125, 1.50146484375.
const uint32_t kIn[] = {0x0, 0x80000000, 0x3f800000, 0xc0200000, 0x477fe000, 0x477fef00, 0x477ff000,
                        0x33800000, 0x33000000, 0x33400000, 0x38800000, 0x322bcc77, 0x40490fdb, 0x7f800000,
                        0xff800000, 0x7fc00000, 0xffc00000, 0x3f801000, 0x3fc03000};

// The inputs sit on rounding edges. 65519 still rounds down to the largest half, 0x7bff, while
// 65520 is the tie with 65536 and goes to infinity. 2^-25 is a tie between zero and the smallest
// subnormal and goes to the even zero; 3*2^-26 lies above it and gives 1.
TEST(CublasltFormats, HalfMatchesNumpy) {
  const uint16_t want[] = {0x0,    0x8000, 0x3c00, 0xc100, 0x7bff, 0x7bff, 0x7c00, 0x1,    0x0,   0x1,
                           0x400,  0x0,    0x4248, 0x7c00, 0xfc00, 0x7e00, 0xfe00, 0x3c00, 0x3e02};
  for (size_t i = 0; i < std::size(kIn); ++i) EXPECT_EQ(f32_to_f16(from_bits(kIn[i])), want[i]) << std::hex << kIn[i];
}

TEST(CublasltFormats, HalfWidensExactly) {
  const uint16_t in[] = {0x0001, 0x03FF, 0x0400, 0x7BFF, 0x7C00, 0xFC00, 0x8000, 0x3C00, 0x7E00, 0xFE01};
  const uint32_t want[] = {0x33800000, 0x387fc000, 0x38800000, 0x477fe000, 0x7f800000,
                           0xff800000, 0x80000000, 0x3f800000, 0x7fc00000, 0xffc02000};
  // Bits are compared because NaN never equals itself and -0 equals 0. The last input keeps its
  // payload: 0xFE01 widens to 0xffc02000.
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(bits(f16_to_f32(in[i])), want[i]) << std::hex << in[i];
}

TEST(CublasltFormats, Bfloat16RoundsToNearestEvenAndCutsSpecials) {
  const uint16_t want[] = {0x0,    0x8000, 0x3f80, 0xc020, 0x4780, 0x4780, 0x4780, 0x3380, 0x3300, 0x3340,
                           0x3880, 0x322c, 0x4049, 0x7f80, 0xff80, 0x7fc0, 0xffc0, 0x3f80, 0x3fc0};
  for (size_t i = 0; i < std::size(kIn); ++i) EXPECT_EQ(f32_to_bf16(from_bits(kIn[i])), want[i]) << std::hex << kIn[i];
  // Ordinary rounding would turn the low half 0xffff into a carry and give 0x7f81; specials keep
  // just their upper 16 bits.
  EXPECT_EQ(f32_to_bf16(from_bits(0x7f80ffff)), 0x7f80);  // a NaN payload is cut, never carried into the sign
}

// The low 13 of the 23 mantissa bits end up zero. 0x3fc03000 is a tie and goes up to the even
// 0x3fc04000. 65520 rounds to 65536 and stays finite, unlike in half precision, because the
// exponent keeps its full width.
TEST(CublasltFormats, Tf32KeepsTenMantissaBits) {
  const uint32_t want[] = {0x0,        0x80000000, 0x3f800000, 0xc0200000, 0x477fe000, 0x477fe000, 0x47800000,
                           0x33800000, 0x33000000, 0x33400000, 0x38800000, 0x322bc000, 0x40490000, 0x7f800000,
                           0xff800000, 0x7fc00000, 0xffc00000, 0x3f800000, 0x3fc04000};
  for (size_t i = 0; i < std::size(kIn); ++i) EXPECT_EQ(bits(tf32_round(from_bits(kIn[i]))), want[i]) << std::hex << kIn[i];
}

// The largest finite value is 448, or 0x7e, and anything above it saturates there instead of
// becoming infinite. The step near zero is 2^-9, so 3*2^-10 is one and a half steps and rounds to
// 2. 17 lies halfway between 16 and 18 and takes the even code 0x58.
TEST(CublasltFormats, E4m3SaturatesAndRoundsHalfToEven) {
  const float in[] = {448.0f, 1000.0f, -1000.0f, NAN,   -0.0f, 0x1p-9f, 0x1p-10f, 3 * 0x1p-10f,
                      0.0f,   1.0f,    -1.75f,   240.0f, 464.0f, 0.3f,   0.01f,   17.0f};
  const uint8_t want[] = {0x7e, 0x7e, 0xfe, 0xff, 0x80, 0x1, 0x0, 0x2, 0x0, 0x38, 0xbe, 0x77, 0x7e, 0x2a, 0x5, 0x58};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(f32_to_e4m3(in[i]), want[i]) << in[i];
}

TEST(CublasltFormats, E4m3Decodes) {
  const uint8_t in[] = {0x00, 0x01, 0x08, 0x7E, 0xFE, 0x38, 0x3F, 0x80};
  const float want[] = {0.0f, 0.001953125f, 0.015625f, 448.0f, -448.0f, 1.0f, 1.875f, -0.0f};
  // Comparing bits makes the 0x80 case prove that negative zero keeps its sign.
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(bits(e4m3_to_f32(in[i])), bits(want[i])) << int(in[i]);
  EXPECT_TRUE(std::isnan(e4m3_to_f32(0x7F)));
  EXPECT_TRUE(std::isnan(e4m3_to_f32(0xFF)));
}

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The second argument is the lower
// bound: with -127 the range is symmetric and -200 stops at -127. NaN becomes 0.
TEST(CublasltFormats, Int8IsNearestEvenAndSaturated) {
  const float in[] = {127.4f, 200.0f, -200.0f, 2.5f, 3.5f, -2.5f, -127.6f, 0.49f, NAN};
  const int8_t want[] = {127, 127, -127, 2, 4, -2, -127, 0, 0};
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(f32_to_i8(in[i], -127), want[i]) << in[i];
  EXPECT_EQ(f32_to_i8(-200.0f, -128), -128);  // the device's own saturation of results
}

}  // namespace
}  // namespace ks_lt
