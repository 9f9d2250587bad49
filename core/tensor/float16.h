// IEEE binary16 conversions with NumPy's results: decode is exact, encode rounds once from the double.
#pragma once

#include <cstdint>

namespace ks {

// ±(1 + m/1024)·2^(e−15), subnormals m·2^−24, ±inf; every NaN word decodes to the same quiet NaN.
double halfToDouble(std::uint16_t word);

// Round to nearest, ties to even, directly from the double (never through float32); NaN keeps its sign.
std::uint16_t doubleToHalf(double x);

// halfToDouble of every word, built once on first use (thread-safe), never changed afterwards.
const double* halfTable();

// x rounded to the nearest float32 (ties to even), returned as a double.
double f32(double x);

}  // namespace ks
