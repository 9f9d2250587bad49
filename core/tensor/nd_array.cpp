/*
 * Builds arrays over a shared byte buffer and reads, writes, views and converts their elements. An
 * array is a dtype, a shape, a byte offset and an element count; indexing, slicing and reshaping
 * change these and share the buffer, while copy, astype and transpose allocate. Elements stay
 * contiguous in row-major order even in a view, so a flat index alone finds an element. Sizes are
 * checked for overflow when storage is attached, and views rely on that. Element access converts
 * through double or int64, with setDouble and setInt handing over to each other by dtype.
 */
#include "core/tensor/nd_array.h"

#include <cmath>
#include <cstring>

#include "core/tensor/float16.h"

namespace ks {
namespace {

// memcpy reads the element without demanding that p be aligned for T or that a T object live
// there; a cast pointer would need both.
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
void store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Truncates toward zero. A finite double beyond the 64-bit range saturates; [2^63, 2^64) keeps its unsigned
// value so that uint64 elements get NumPy's result.
std::int64_t truncateToInt(double x) {
  if (std::isnan(x) || std::isinf(x)) {
    throw std::domain_error("cannot convert " + std::string(std::isnan(x) ? "NaN" : "infinity") +
                            " to an integer");
  }
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 18446744073709551616.0;
  if (x >= kTwo63) {
    // 1e19 becomes the unsigned 10000000000000000000, whose bits read as int64 are
    // -8446744073709551616; setInt on a uint64 element stores those bits, so the element holds
    // 1e19 again.
    if (x < kTwo64) return static_cast<std::int64_t>(static_cast<std::uint64_t>(x));
    return INT64_MAX;
  }
  if (x < -kTwo63) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

}  // namespace

std::string shapeToString(const NDArray::Shape& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

NDArray::NDArray() : dtype_(DType::float32), shape_{0} {}

NDArray::NDArray(DType dtype, Shape shape, std::shared_ptr<std::uint8_t> base, std::size_t offset,
                 std::size_t count)
    : dtype_(dtype), shape_(std::move(shape)), base_(std::move(base)), offset_(offset), count_(count) {}

// The empty product makes a 0-d shape count 1. Both the element count and the byte size must fit:
// float64 with shape [2^60] passes the first test, but its 2^63 bytes exceed PTRDIFF_MAX and are
// rejected.
std::size_t NDArray::checkedCount(DType dtype, const Shape& shape) {
  std::uint64_t count = 1;
  for (std::int64_t d : shape) {
    if (d < 0) throw std::invalid_argument("shape " + shapeToString(shape) + " has a negative dimension");
    if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(d), &count)) {
      throw std::invalid_argument("shape " + shapeToString(shape) + " is too large");
    }
  }
  std::uint64_t bytes;
  if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(dtype.itemSize()), &bytes) ||
      bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
    throw std::invalid_argument("shape " + shapeToString(shape) + " is too large");
  }
  return static_cast<std::size_t>(count);
}

std::size_t NDArray::viewCount(const Shape& shape) {
  std::size_t count = 1;
  for (std::int64_t d : shape) count *= static_cast<std::size_t>(d);
  return count;
}

NDArray NDArray::fromBytes(DType dtype, Shape shape, std::vector<std::uint8_t> bytes) {
  const std::size_t need = checkedCount(dtype, shape);
  if (bytes.size() != need * dtype.itemSize()) {
    throw std::invalid_argument("data has " + std::to_string(bytes.size() / dtype.itemSize()) +
                                " elements, shape " + shapeToString(shape) + " needs " + std::to_string(need));
  }
  // The shared_ptr below points at the first byte but shares ownership of the vector, so the
  // vector lives until the last array over it is gone.
  auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  std::shared_ptr<std::uint8_t> base(owner, owner->data());
  return NDArray(dtype, std::move(shape), std::move(base), 0, need);
}

// checkedCount runs before the allocation, so an impossible shape throws instead of requesting a
// wrapped size. All-zero bytes mean 0 or false in each dtype.
NDArray NDArray::zeros(DType dtype, Shape shape) {
  const std::size_t count = checkedCount(dtype, shape);
  return fromBytes(dtype, std::move(shape), std::vector<std::uint8_t>(count * dtype.itemSize(), 0));
}

void NDArray::checkIndex(std::size_t i) const {
  if (i >= count_) {
    throw std::out_of_range("element index " + std::to_string(i) + " outside " + std::to_string(count_) +
                            " elements");
  }
}

double NDArray::getDouble(std::size_t i) const {
  checkIndex(i);
  const std::uint8_t* p = base_.get() + offset_ + i * dtype_.itemSize();
  switch (dtype_) {
    case DType::float16: return halfTable()[load<std::uint16_t>(p)];
    case DType::float32: return load<float>(p);
    case DType::float64: return load<double>(p);
    case DType::int8: return load<std::int8_t>(p);
    case DType::int16: return load<std::int16_t>(p);
    case DType::int32: return load<std::int32_t>(p);
    case DType::int64: return static_cast<double>(load<std::int64_t>(p));
    case DType::uint8: return load<std::uint8_t>(p);
    case DType::uint16: return load<std::uint16_t>(p);
    case DType::uint32: return load<std::uint32_t>(p);
    case DType::uint64: return static_cast<double>(load<std::uint64_t>(p));
    case DType::bool_: return *p != 0 ? 1.0 : 0.0;
  }
  return 0.0;
}

std::int64_t NDArray::getInt(std::size_t i) const {
  checkIndex(i);
  const std::uint8_t* p = base_.get() + offset_ + i * dtype_.itemSize();
  switch (dtype_) {
    case DType::float16:
    case DType::float32:
    case DType::float64: return truncateToInt(getDouble(i));
    case DType::int8: return load<std::int8_t>(p);
    case DType::int16: return load<std::int16_t>(p);
    case DType::int32: return load<std::int32_t>(p);
    case DType::int64: return load<std::int64_t>(p);
    case DType::uint8: return load<std::uint8_t>(p);
    case DType::uint16: return load<std::uint16_t>(p);
    case DType::uint32: return load<std::uint32_t>(p);
    case DType::uint64: return static_cast<std::int64_t>(load<std::uint64_t>(p));
    case DType::bool_: return *p;
  }
  return 0;
}

void NDArray::setDouble(std::size_t i, double x) {
  checkIndex(i);
  std::uint8_t* p = base_.get() + offset_ + i * dtype_.itemSize();
  switch (dtype_) {
    case DType::float16: store(p, doubleToHalf(x)); return;
    case DType::float32: store(p, static_cast<float>(x)); return;
    case DType::float64: store(p, x); return;
    // Tested without truncating first, so 0.5 stores 1, and NaN counts as true rather than as an
    // error.
    case DType::bool_: *p = (std::isnan(x) || x != 0.0) ? 1 : 0; return;
    // Integer elements truncate first and then wrap: 300.7 into int8 becomes 300, whose low byte
    // is 44. NaN and infinity throw before the element is touched.
    default: setInt(i, truncateToInt(x)); return;
  }
}

void NDArray::setInt(std::size_t i, std::int64_t v) {
  checkIndex(i);
  std::uint8_t* p = base_.get() + offset_ + i * dtype_.itemSize();
  const auto u = static_cast<std::uint64_t>(v);  // integer stores keep the low bits (two's complement)
  switch (dtype_) {
    case DType::float16:
    case DType::float32:
    // This cannot bounce back and forth: setDouble stores the float dtypes itself and calls setInt
    // just for the integer ones.
    case DType::float64: setDouble(i, static_cast<double>(v)); return;
    case DType::int8:
    case DType::uint8: store(p, static_cast<std::uint8_t>(u)); return;
    case DType::int16:
    case DType::uint16: store(p, static_cast<std::uint16_t>(u)); return;
    case DType::int32:
    case DType::uint32: store(p, static_cast<std::uint32_t>(u)); return;
    case DType::int64:
    case DType::uint64: store(p, u); return;
    case DType::bool_: *p = v != 0 ? 1 : 0; return;
  }
}

// Float dtypes choose their conversion once, outside the loop, and skip the bounds check per
// element; the rest go through getDouble.
std::vector<double> NDArray::toFloat64List() const {
  std::vector<double> out(count_);
  const std::uint8_t* p = base_.get() + offset_;
  switch (dtype_) {
    case DType::float64:
      // An empty array may have a null pointer, which memcpy must not receive even for zero bytes.
      if (count_) std::memcpy(out.data(), p, count_ * sizeof(double));
      break;
    case DType::float32:
      for (std::size_t i = 0; i < count_; ++i) out[i] = load<float>(p + 4 * i);
      break;
    case DType::float16: {
      const double* table = halfTable();
      for (std::size_t i = 0; i < count_; ++i) out[i] = table[load<std::uint16_t>(p + 2 * i)];
      break;
    }
    default:
      for (std::size_t i = 0; i < count_; ++i) out[i] = getDouble(i);
      break;
  }
  return out;
}

std::vector<std::int64_t> NDArray::toIntList() const {
  std::vector<std::int64_t> out(count_);
  for (std::size_t i = 0; i < count_; ++i) out[i] = getInt(i);
  return out;
}

// Drops the first axis and moves the offset: for float32 [2, 3], index 1 gives shape [3], inner =
// 3 and an offset 12 bytes further on. A 1-d array gives a 0-d view of one element. Negative
// indices are rejected, not counted from the end.
NDArray NDArray::operator[](std::int64_t i) const {
  if (shape_.empty()) throw std::out_of_range("index " + std::to_string(i) + " of a 0-d array");
  if (i < 0 || i >= shape_[0]) {
    throw std::out_of_range("index " + std::to_string(i) + " outside 0.." + std::to_string(shape_[0] - 1));
  }
  Shape rest(shape_.begin() + 1, shape_.end());
  const std::size_t inner = viewCount(rest);
  return NDArray(dtype_, std::move(rest), base_, offset_ + static_cast<std::size_t>(i) * inner * dtype_.itemSize(),
                 inner);
}

// Keeps the number of axes; start == end is allowed and gives a first axis of 0.
NDArray NDArray::slice(std::int64_t start, std::int64_t end) const {
  if (shape_.empty()) throw std::logic_error("slice of a 0-d array");
  if (start < 0 || end < start || end > shape_[0]) {
    throw std::out_of_range("slice " + std::to_string(start) + ".." + std::to_string(end) + " outside 0.." +
                            std::to_string(shape_[0]));
  }
  Shape shape = shape_;
  shape[0] = end - start;
  const std::size_t inner = viewCount(Shape(shape_.begin() + 1, shape_.end()));
  return NDArray(dtype_, std::move(shape), base_,
                 offset_ + static_cast<std::size_t>(start) * inner * dtype_.itemSize(),
                 static_cast<std::size_t>(end - start) * inner);
}

NDArray NDArray::reshape(const Shape& newShape) const {
  Shape shape = newShape;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] != -1) continue;
    // p is the product of the other axes. For 12 elements, [-1, 4] gives 12 / 4 = 3, while [-1, 5]
    // gives 2 and fails the count check below, so the division needs no remainder test. A second
    // -1 leaves a negative axis and is rejected there too.
    std::int64_t p = 1;
    bool fits = true;
    for (std::size_t j = 0; j < shape.size(); ++j) {
      if (j != k && __builtin_mul_overflow(p, shape[j], &p)) fits = false;
    }
    // With a zero among the other axes any value would give the same count, so 0 is chosen and a
    // division by zero avoided.
    if (fits) shape[k] = p == 0 ? 0 : static_cast<std::int64_t>(count_) / p;
    break;
  }
  std::uint64_t count = 1;
  bool same = true;
  for (std::int64_t d : shape) {
    if (d < 0 || __builtin_mul_overflow(count, static_cast<std::uint64_t>(d), &count)) {
      same = false;
      break;
    }
  }
  if (!same || count != count_) {
    throw std::invalid_argument("cannot reshape " + shapeToString(shape_) + " to " + shapeToString(newShape));
  }
  return NDArray(dtype_, std::move(shape), base_, offset_, count_);
}

NDArray NDArray::copy() const {
  auto span = bytes();
  return fromBytes(dtype_, shape_, std::vector<std::uint8_t>(span.begin(), span.end()));
}

NDArray NDArray::astype(DType dtype) const {
  if (dtype == dtype_) return copy();
  NDArray out = zeros(dtype, shape_);
  // Integer to integer must avoid double: 2^53 + 1 would come out as 2^53. When either side is a
  // float, setDouble supplies the rounding or truncation.
  if (dtype.isFloat() || dtype_.isFloat()) {
    for (std::size_t i = 0; i < count_; ++i) out.setDouble(i, getDouble(i));
  } else {
    for (std::size_t i = 0; i < count_; ++i) out.setInt(i, getInt(i));
  }
  return out;
}

NDArray NDArray::transpose() const {
  if (shape_.size() != 4) {
    throw std::invalid_argument("axes [0, 3, 1, 2] for ndim " + std::to_string(shape_.size()));
  }
  const std::size_t s0 = shape_[0], s1 = shape_[1], s2 = shape_[2], s3 = shape_[3];
  NDArray out = zeros(dtype_, {shape_[0], shape_[3], shape_[1], shape_[2]});
  if (count_ == 0) return out;  // a zero axis beside a huge one must not spin through the huge one
  const std::size_t item = dtype_.itemSize();
  const std::uint8_t* src = base_.get() + offset_;
  std::uint8_t* dst = out.mutableBytes().data();
  // Source strides in elements are [s1*s2*s3, s2*s3, s3, 1]; the result walks (n, c, h, w).
  std::size_t k = 0;
  for (std::size_t n = 0; n < s0; ++n) {
    for (std::size_t c = 0; c < s3; ++c) {
      for (std::size_t h = 0; h < s1; ++h) {
        for (std::size_t w = 0; w < s2; ++w, ++k) {
          // For shape [1, 2, 2, 3] with c = 1, h = 1, w = 0, the source element is ((0·2 + 1)·2 +
          // 0)·3 + 1 = 7 and it lands at k = 6. Whole items are copied as bytes, so no dtype needs
          // its own case.
          const std::size_t from = ((n * s1 + h) * s2 + w) * s3 + c;
          std::memcpy(dst + k * item, src + from * item, item);
        }
      }
    }
  }
  return out;
}

std::string NDArray::toString() const {
  return "NDArray(" + std::string(dtype_.name()) + ", " + shapeToString(shape_) + ")";
}

}  // namespace ks
