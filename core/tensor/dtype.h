// The twelve element types of a tensor, in their fixed order (ordinals are stable; float16 first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ks {

class DType {
 public:
  enum Kind : std::uint8_t {
    float16,
    float32,
    float64,
    int8,
    int16,
    int32,
    int64,
    uint8,
    uint16,
    uint32,
    uint64,
    bool_,
  };
  static constexpr int kCount = 12;

  constexpr DType(Kind k = float32) : kind_(k) {}
  constexpr operator Kind() const { return kind_; }  // lets a DType be switched on and compared
  constexpr Kind kind() const { return kind_; }
  constexpr int ordinal() const { return kind_; }

  std::string_view name() const;  // "float16" ... "bool"
  std::size_t itemSize() const;   // bytes per element
  bool isFloat() const { return kind_ == float16 || kind_ == float32 || kind_ == float64; }
  std::string toString() const;   // "DType.float16", "DType.bool_"

  // The member whose name() is exactly `name`; std::invalid_argument naming "dtype" otherwise.
  static DType byName(std::string_view name);
  static const std::array<DType, kCount>& values();

 private:
  Kind kind_;
};

}  // namespace ks

template <>
struct std::hash<ks::DType> {
  std::size_t operator()(ks::DType d) const noexcept { return static_cast<std::size_t>(d.ordinal()); }
};
