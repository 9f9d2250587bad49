// The number formats of the device: IEEE half, bfloat16, TF32 rounding, FP8 E4M3 and saturated int8.
#pragma once

#include <cstdint>

namespace ks_lt {

uint16_t f32_to_f16(float x);
float f16_to_f32(uint16_t h);

// Round to nearest even at the upper 16 bits; infinities and NaN are cut, never rounded.
uint16_t f32_to_bf16(float x);
float bf16_to_f32(uint16_t b);

// Round to nearest even at 10 mantissa bits; infinities and NaN unchanged.
float tf32_round(float x);

// Saturates at 448; NaN gives 0xFF.
uint8_t f32_to_e4m3(float x);
float e4m3_to_f32(uint8_t b);

// Nearest, ties to even, clamped to [lo, 127].
int8_t f32_to_i8(float x, int lo);

}  // namespace ks_lt
