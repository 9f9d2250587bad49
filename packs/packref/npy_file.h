#pragma once
// Just enough of NumPy's .npy format for the reference tool: version 1.0, little-endian, C order.

#include <cstdint>
#include <string>
#include <vector>

namespace ks::packref {

struct NpyArray {
  std::string descr;           // NumPy type string, e.g. "<f4", "<i8", "|u1"
  std::vector<int64_t> shape;  // outermost first; empty for a scalar
  std::vector<uint8_t> data;   // row-major element bytes
};

NpyArray readNpy(const std::string& path);
void writeNpy(const std::string& path, const NpyArray& array);

}  // namespace ks::packref
