// A small n-dimensional row-major tensor with NumPy's element semantics for the twelve element types.
//
// Failures: std::invalid_argument (bad arguments, shapes that do not fit), std::out_of_range (an index or
// range outside the array), std::logic_error (slicing a 0-d array), std::domain_error (NaN or an infinity
// converted to an integer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/tensor/dtype.h"

namespace ks {

class NDArray {
 public:
  using Shape = std::vector<std::int64_t>;

  // An empty 1-d float32 array.
  NDArray();

  // Takes over typed storage without copying it. T must be the dtype's storage kind: uint16_t for float16
  // words, float, double, the signed or unsigned integer of the element's width, uint8_t (0 or 1) for bool_.
  template <class T>
  NDArray(DType dtype, Shape shape, std::vector<T> data);

  // Takes over raw little-endian element bytes without copying them.
  static NDArray fromBytes(DType dtype, Shape shape, std::vector<std::uint8_t> bytes);
  static NDArray zeros(DType dtype, Shape shape);

  DType dtype() const { return dtype_; }
  const Shape& shape() const { return shape_; }
  std::size_t ndim() const { return shape_.size(); }
  std::size_t size() const { return count_; }  // element count, 1 for a 0-d array

  // The array's own elements (a view, not a copy; a slice exposes only its rows). The span lives only as long
  // as some array over the storage does: keep the array, not just the span of a temporary.
  std::span<const std::uint8_t> bytes() const { return {base_.get() + offset_, count_ * dtype_.itemSize()}; }
  std::span<std::uint8_t> mutableBytes() { return {base_.get() + offset_, count_ * dtype_.itemSize()}; }
  template <class T>
  std::span<const T> data() const;
  template <class T>
  std::span<T> mutableData();

  // Element i in flat row-major order.
  double getDouble(std::size_t i) const;
  std::int64_t getInt(std::size_t i) const;  // floats truncated toward zero; uint64 as the same 64 bits signed
  void setDouble(std::size_t i, double x);
  void setInt(std::size_t i, std::int64_t v);

  std::vector<double> toFloat64List() const;
  std::vector<std::int64_t> toIntList() const;

  // Views over the same storage: a write through one shows through the others.
  NDArray operator[](std::int64_t i) const;
  NDArray slice(std::int64_t start, std::int64_t end) const;
  NDArray reshape(const Shape& newShape) const;  // the first -1 is inferred

  // Arrays with storage of their own.
  NDArray copy() const;
  NDArray astype(DType dtype) const;
  NDArray transpose() const;  // 4-d only, axes [0, 3, 1, 2]: NHWC -> NCHW

  std::string toString() const;  // NDArray(float32, [1, 3, 224, 224])

  template <class T>
  static bool holdsStorageOf(DType dtype);

 private:
  NDArray(DType dtype, Shape shape, std::shared_ptr<std::uint8_t> base, std::size_t offset, std::size_t count);
  static std::size_t checkedCount(DType dtype, const Shape& shape);
  static std::size_t viewCount(const Shape& shape);  // shape of a view whose product is already known to fit
  void checkIndex(std::size_t i) const;

  DType dtype_;
  Shape shape_;
  std::shared_ptr<std::uint8_t> base_;  // owns the whole buffer; views share it
  std::size_t offset_ = 0;              // bytes
  std::size_t count_ = 0;               // elements
};

std::string shapeToString(const NDArray::Shape& shape);  // [2, 3]

template <class T>
bool NDArray::holdsStorageOf(DType dtype) {
  if constexpr (std::is_same_v<T, float>) {
    return dtype == DType::float32;
  } else if constexpr (std::is_same_v<T, double>) {
    return dtype == DType::float64;
  } else if constexpr (std::is_same_v<T, bool>) {
    return false;  // bool_ elements are bytes; std::vector<bool> has no contiguous storage
  } else if constexpr (std::is_integral_v<T>) {
    if (sizeof(T) != dtype.itemSize() || dtype == DType::float32 || dtype == DType::float64) return false;
    if (dtype == DType::float16 || dtype == DType::bool_) return std::is_unsigned_v<T>;
    const bool signedKind = dtype == DType::int8 || dtype == DType::int16 || dtype == DType::int32 ||
                            dtype == DType::int64;
    return std::is_signed_v<T> == signedKind;
  } else {
    return false;
  }
}

template <class T>
NDArray::NDArray(DType dtype, Shape shape, std::vector<T> data) : dtype_(dtype), shape_(std::move(shape)) {
  if (!holdsStorageOf<T>(dtype)) {
    throw std::invalid_argument("storage type does not hold " + std::string(dtype.name()) + " elements");
  }
  const std::size_t need = checkedCount(dtype, shape_);
  if (data.size() != need) {
    throw std::invalid_argument("data has " + std::to_string(data.size()) + " elements, shape " +
                                shapeToString(shape_) + " needs " + std::to_string(need));
  }
  auto owner = std::make_shared<std::vector<T>>(std::move(data));
  base_ = std::shared_ptr<std::uint8_t>(owner, reinterpret_cast<std::uint8_t*>(owner->data()));
  count_ = need;
}

template <class T>
std::span<const T> NDArray::data() const {
  if (!holdsStorageOf<T>(dtype_)) {
    throw std::invalid_argument("storage type does not hold " + std::string(dtype_.name()) + " elements");
  }
  return {reinterpret_cast<const T*>(base_.get() + offset_), count_};
}

template <class T>
std::span<T> NDArray::mutableData() {
  if (!holdsStorageOf<T>(dtype_)) {
    throw std::invalid_argument("storage type does not hold " + std::string(dtype_.name()) + " elements");
  }
  return {reinterpret_cast<T*>(base_.get() + offset_), count_};
}

}  // namespace ks
