/*
 * Answers questions about element types from one table indexed by the enum value, so name, item
 * size and printed form take one array access, while lookup by name scans the members in order.
 */
#include "core/tensor/dtype.h"

#include <stdexcept>

namespace ks {
namespace {

struct DTypeInfo {
  std::string_view name;
  std::string_view identifier;
  std::size_t itemSize;
};

// Rows must follow the order of DType::Kind, since kind_ is the index; a missing row would still
// compile and leave a zero-filled entry at the end.
constexpr std::array<DTypeInfo, DType::kCount> kInfo = {{
    {"float16", "float16", 2},
    {"float32", "float32", 4},
    {"float64", "float64", 8},
    {"int8", "int8", 1},
    {"int16", "int16", 2},
    {"int32", "int32", 4},
    {"int64", "int64", 8},
    {"uint8", "uint8", 1},
    {"uint16", "uint16", 2},
    {"uint32", "uint32", 4},
    {"uint64", "uint64", 8},
    {"bool", "bool_", 1},
}};

}  // namespace

std::string_view DType::name() const { return kInfo[kind_].name; }

std::size_t DType::itemSize() const { return kInfo[kind_].itemSize; }

std::string DType::toString() const { return "DType." + std::string(kInfo[kind_].identifier); }

DType DType::byName(std::string_view name) {
  for (DType d : values()) {
    if (d.name() == name) return d;
  }
  throw std::invalid_argument("Invalid argument (dtype): \"" + std::string(name) + "\"");
}

const std::array<DType, DType::kCount>& DType::values() {
  static const std::array<DType, kCount> all = {float16, float32, float64, int8,   int16,  int32,
                                                int64,   uint8,   uint16,  uint32, uint64, bool_};
  return all;
}

}  // namespace ks
