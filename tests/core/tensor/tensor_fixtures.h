// Shared helpers of the tensor tests: fixture files and the arrays that make_npy_fixtures.py writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/tensor/nd_array.h"

namespace ks::testing {

inline std::filesystem::path npyFixture(const std::string& name) {
  return std::filesystem::path(KS_SOURCE_DIR) / "tests/fixtures/npy" / name;
}

// A file that cannot be opened gives an empty vector, not an error, so a missing fixture shows up
// later as a decoding failure.
inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// make_npy_fixtures.py's values(): floats k*1.25-2, signed k*41-100, unsigned k*41+3, bool k%3 != 0.
inline NDArray fixtureArray(DType dtype, const NDArray::Shape& shape) {
  // The formulas set a limit on size for the narrow types. Six int8 elements run from -100 to 105,
  // but a seventh would be 146; uint8 holds seven, up to 249, and an eighth would be 290.
  NDArray a = NDArray::zeros(dtype, shape);
  for (std::size_t k = 0; k < a.size(); ++k) {
    const auto i = static_cast<std::int64_t>(k);
    switch (dtype) {
      case DType::float16:
      case DType::float32:
      case DType::float64: a.setDouble(k, i * 1.25 - 2.0); break;
      case DType::int8:
      case DType::int16:
      case DType::int32:
      case DType::int64: a.setInt(k, i * 41 - 100); break;
      case DType::bool_: a.setInt(k, k % 3 != 0); break;
      default: a.setInt(k, i * 41 + 3); break;
    }
  }
  return a;
}

// Compares raw bytes, so 0.0 and -0.0 differ, while NaNs with the same bits count as equal.
inline bool sameArray(const NDArray& a, const NDArray& b) {
  return a.dtype() == b.dtype() && a.shape() == b.shape() &&
         std::vector<std::uint8_t>(a.bytes().begin(), a.bytes().end()) ==
             std::vector<std::uint8_t>(b.bytes().begin(), b.bytes().end());
}

}  // namespace ks::testing
