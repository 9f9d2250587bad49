/*
 * Checks the array type from its element-type table up to construction, views, reshaping,
 * transposing and conversion. Most tests fill an array with its own flat indices, so an expected
 * value can be worked out from a position. Indexing, slicing and reshaping share storage with
 * their source, while copying and type conversion produce independent storage. Failures are
 * checked by exception type and, where the wording matters, by exact message.
 */
#include "core/tensor/nd_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace ks {
namespace {

// Fills the array with 0, 1, 2 and so on in row-major order, so each element equals its flat
// index. The product starts at 1, which gives an empty shape its single element.
NDArray iota32(NDArray::Shape shape) {
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(d);
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return NDArray(DType::float32, std::move(shape), std::move(v));
}

// Returns the text of the exception that f throws. The fallback string makes a missing failure
// show up as a mismatch in the caller's comparison.
template <class F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(DTypeTest, OrderNamesAndSizes) {
  struct Row {
    DType d;
    const char* name;
    std::size_t size;
  };
  const Row rows[] = {
      {DType::float16, "float16", 2}, {DType::float32, "float32", 4}, {DType::float64, "float64", 8},
      {DType::int8, "int8", 1},       {DType::int16, "int16", 2},     {DType::int32, "int32", 4},
      {DType::int64, "int64", 8},     {DType::uint8, "uint8", 1},     {DType::uint16, "uint16", 2},
      {DType::uint32, "uint32", 4},   {DType::uint64, "uint64", 8},   {DType::bool_, "bool", 1},
  };
  // An assertion that stops the test, because the loop below indexes twelve entries.
  ASSERT_EQ(DType::values().size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const DType d = DType::values()[i];
    EXPECT_EQ(d, rows[i].d);
    EXPECT_EQ(d.ordinal(), i);
    EXPECT_EQ(d.name(), rows[i].name);
    EXPECT_EQ(d.itemSize(), rows[i].size);
    EXPECT_EQ(DType::byName(rows[i].name), d);
  }
  EXPECT_EQ(DType(DType::bool_).toString(), "DType.bool_");
  EXPECT_EQ(DType(DType::float16).toString(), "DType.float16");
  EXPECT_TRUE(DType(DType::float16).isFloat());
  EXPECT_FALSE(DType(DType::bool_).isFloat());
  EXPECT_THROW(DType::byName("Float32"), std::invalid_argument);
  // Lookup goes by the name "bool", not by the spelling "bool_" that toString prints, and it is
  // case-sensitive.
  EXPECT_NE(messageOf([] { DType::byName("bool_"); }).find("dtype"), std::string::npos);
}

TEST(NDArrayTest, ConstructionChecksCountAndStorageKind) {
  EXPECT_EQ(messageOf([] { NDArray(DType::float32, {2, 3}, std::vector<float>(5)); }),
            "data has 5 elements, shape [2, 3] needs 6");
  EXPECT_THROW(NDArray(DType::float32, {1}, std::vector<double>(1)), std::invalid_argument);
  // Equal width is not enough: int16 refuses unsigned words, while float16 below takes them as its
  // raw bits.
  EXPECT_THROW(NDArray(DType::int16, {1}, std::vector<std::uint16_t>(1)), std::invalid_argument);
  EXPECT_THROW(NDArray(DType::float32, {-1}, std::vector<float>{}), std::invalid_argument);
  // The count is 2^80, which would wrap to 0 in 64 bits and pass for an empty array if the product
  // were not checked.
  EXPECT_THROW(NDArray::zeros(DType::float64, {1LL << 40, 1LL << 40}), std::invalid_argument);
  NDArray half(DType::float16, {2}, std::vector<std::uint16_t>{0x3C00, 0x7BFF});
  EXPECT_EQ(half.toFloat64List(), (std::vector<double>{1.0, 65504.0}));
  const NDArray scalar = NDArray::zeros(DType::int32, {});
  EXPECT_EQ(scalar.size(), 1u);
  EXPECT_EQ(scalar.toString(), "NDArray(int32, [])");
  EXPECT_EQ(NDArray::zeros(DType::float32, {1, 3, 224, 224}).toString(), "NDArray(float32, [1, 3, 224, 224])");
}

TEST(NDArrayTest, ViewsShareStorage) {
  NDArray a = iota32({4, 3});
  NDArray row = a[2];
  EXPECT_EQ(row.shape(), NDArray::Shape{3});
  EXPECT_EQ(row.toFloat64List(), (std::vector<double>{6, 7, 8}));
  NDArray rows = a.slice(1, 3);
  EXPECT_EQ(rows.shape(), (NDArray::Shape{2, 3}));
  EXPECT_EQ(rows.bytes().size(), 2u * 3 * 4);  // only its own rows
  NDArray flat = a.reshape({-1});
  // Element access takes a flat index within the view. Row 1 of a starts at 1 * 3 = 3, hence the
  // index 3 in the checks that follow.
  rows.setDouble(0, 100.0);  // element (1, 0) of a
  EXPECT_EQ(a.getDouble(3), 100.0);
  EXPECT_EQ(flat.getDouble(3), 100.0);
  // The copy is taken after the write of 100.0, so its own write of 5.0 must leave that value
  // visible in a.
  NDArray own = a.copy();
  own.setDouble(3, 5.0);
  EXPECT_EQ(a.getDouble(3), 100.0);
  EXPECT_EQ(row[1].shape(), NDArray::Shape{});  // indexing a 1-d array gives a 0-d array
  EXPECT_EQ(row[1].getDouble(0), 7.0);
  // A view outlives its parent.
  NDArray survivor = iota32({2, 2})[1];
  EXPECT_EQ(survivor.toFloat64List(), (std::vector<double>{2, 3}));
}

TEST(NDArrayTest, IndexAndSliceFailures) {
  NDArray a = iota32({4, 3});
  EXPECT_THROW(a[4], std::out_of_range);
  // Negative indices do not count from the end as they do in Python.
  EXPECT_THROW(a[-1], std::out_of_range);
  EXPECT_THROW(a.slice(3, 5), std::out_of_range);
  EXPECT_THROW(a.slice(2, 1), std::out_of_range);
  // A start equal to the length is allowed as long as the slice is empty.
  EXPECT_NO_THROW(a.slice(4, 4));
  NDArray scalar = NDArray::zeros(DType::float64, {});
  EXPECT_THROW(scalar[0], std::out_of_range);
  EXPECT_EQ(messageOf([&] { scalar.slice(0, 1); }), "slice of a 0-d array");
  // std::out_of_range also derives from std::logic_error, so the message check above is what tells
  // the two failures apart.
  EXPECT_THROW(scalar.slice(0, 1), std::logic_error);
  EXPECT_THROW(a.getDouble(12), std::out_of_range);
}

TEST(NDArrayTest, Reshape) {
  NDArray ten = iota32({10});
  // The inferred axis would be 10 / 3, which leaves a remainder.
  EXPECT_EQ(messageOf([&] { ten.reshape({-1, 3}); }), "cannot reshape [10] to [-1, 3]");
  EXPECT_EQ(ten.reshape({2, -1}).shape(), (NDArray::Shape{2, 5}));
  EXPECT_EQ(NDArray::zeros(DType::int8, {0, 4}).reshape({-1, 2}).shape(), (NDArray::Shape{0, 2}));
  EXPECT_THROW(iota32({6}).reshape({-1, 0}), std::invalid_argument);  // -1 becomes 0: 0 elements, not 6
  EXPECT_THROW(ten.reshape({-1, -1}), std::invalid_argument);
  EXPECT_THROW(ten.reshape({11}), std::invalid_argument);
}

TEST(NDArrayTest, Transpose) {
  // The default axes are 0, 3, 1, 2, which move the last axis to second place. For c = 2, h = 1, w
  // = 0 the new flat index is (2 * 2 + 1) * 2 + 0 = 10 and the value is (1 * 2 + 0) * 3 + 2 = 8.
  NDArray a = iota32({1, 2, 2, 3});  // value = (h * 2 + w) * 3 + c
  NDArray t = a.transpose();
  EXPECT_EQ(t.shape(), (NDArray::Shape{1, 3, 2, 2}));
  for (int c = 0; c < 3; ++c)
    for (int h = 0; h < 2; ++h)
      for (int w = 0; w < 2; ++w) EXPECT_EQ(t.getDouble((c * 2 + h) * 2 + w), (h * 2 + w) * 3 + c);
  EXPECT_EQ(messageOf([] { iota32({2, 2, 2}).transpose(); }), "axes [0, 3, 1, 2] for ndim 3");
  // An empty array with a huge axis (as a file may declare) transposes at once.
  EXPECT_EQ(NDArray::zeros(DType::int8, {1, 0, 1, 1LL << 60}).transpose().shape(),
            (NDArray::Shape{1, 1LL << 60, 0, 1}));
  // Raw words are moved, float16 included.
  NDArray h(DType::float16, {1, 1, 1, 2}, std::vector<std::uint16_t>{0x7E01, 0x0001});
  const NDArray ht = h.transpose();
  // 0x7E01 is a NaN with payload bits, which a detour through a floating-point value might not
  // preserve.
  EXPECT_EQ(ht.data<std::uint16_t>()[0], 0x7E01);
  EXPECT_EQ(ht.data<std::uint16_t>()[1], 0x0001);
}

TEST(NDArrayTest, Astype) {
  NDArray f(DType::float32, {3}, std::vector<float>{300.7f, -1.9f, std::nanf("")});
  // The NaN in the last element has no integer value. The slice below leaves it out so that the
  // other two can convert.
  EXPECT_THROW(f.astype(DType::int8), std::domain_error);
  NDArray g = f.slice(0, 2).astype(DType::int8);
  // Fractions are cut towards zero first, then the low 8 bits are kept: 300.7 becomes 300, then
  // 300 - 256 = 44, and -1.9 becomes -1.
  EXPECT_EQ(g.toIntList(), (std::vector<std::int64_t>{44, -1}));
  // Any nonzero value is true, NaN included.
  EXPECT_EQ(f.astype(DType::bool_).toIntList(), (std::vector<std::int64_t>{1, 1, 1}));

  NDArray i(DType::int64, {3}, std::vector<std::int64_t>{0, -5, 7});
  EXPECT_EQ(i.astype(DType::bool_).toIntList(), (std::vector<std::int64_t>{0, 1, 1}));
  EXPECT_EQ(i.astype(DType::uint8).toIntList(), (std::vector<std::int64_t>{0, 251, 7}));
  EXPECT_EQ(i.astype(DType::uint64).toIntList(), (std::vector<std::int64_t>{0, -5, 7}));  // same bits

  // 65520 is halfway between the largest finite half, 65504, and 65536, so it rounds to infinity;
  // 65519 still rounds down to 65504.
  NDArray big(DType::float64, {3}, std::vector<double>{65520.0, 65519.0, 0.1});
  const NDArray half = big.astype(DType::float16);
  const auto words = half.data<std::uint16_t>();
  EXPECT_EQ(words[0], 0x7C00);
  EXPECT_EQ(words[1], 0x7BFF);
  EXPECT_EQ(words[2], 0x2E66);
  EXPECT_EQ(big.astype(DType::float32).getDouble(2), static_cast<double>(0.1f));

  NDArray u(DType::uint64, {1}, std::vector<std::uint64_t>{18446744073709551615ull});
  // 2^64 - 1 has no exact double and rounds up to 2^64, while getInt reinterprets the same 64 bits
  // as signed.
  EXPECT_EQ(u.getDouble(0), 18446744073709551616.0);
  EXPECT_EQ(u.getInt(0), -1);
  NDArray d(DType::float64, {1}, std::vector<double>{1.8e19});
  // 1.8e19 exceeds the int64 maximum of about 9.22e18, so a conversion by way of int64 would not
  // hold it.
  EXPECT_EQ(d.astype(DType::uint64).getDouble(0), 1.8e19);

  NDArray same = big.astype(DType::float64);
  same.setDouble(0, 1.0);
  EXPECT_EQ(big.getDouble(0), 65520.0);  // a copy, not a view
}

TEST(NDArrayTest, ElementAccessByType) {
  NDArray b(DType::bool_, {2}, std::vector<std::uint8_t>{0, 1});
  b.setDouble(0, std::nan(""));
  EXPECT_EQ(b.getInt(0), 1);
  b.setInt(1, 0);
  EXPECT_EQ(b.getDouble(1), 0.0);
  NDArray i8 = NDArray::zeros(DType::int8, {1});
  i8.setInt(0, 0x1FF);
  // Only the low 8 bits of 0x1FF are stored: 0xFF, which is -1 as a signed byte.
  EXPECT_EQ(i8.getInt(0), -1);
  EXPECT_THROW(i8.setDouble(0, INFINITY), std::domain_error);
  NDArray f = NDArray::zeros(DType::float32, {1});
  // Overflow in a float type gives infinity, whereas an integer type refuses a non-finite value.
  f.setDouble(0, 1e39);
  EXPECT_EQ(f.getDouble(0), INFINITY);
  EXPECT_THROW(f.getInt(0), std::domain_error);
}

TEST(NDArrayTest, ToFloat64ListPerType) {
  NDArray h(DType::float16, {5}, std::vector<std::uint16_t>{0x0001, 0x03FF, 0x0400, 0x7BFF, 0x8000});
  const auto v = h.toFloat64List();
  EXPECT_EQ(v[0], std::ldexp(1.0, -24));
  EXPECT_EQ(v[1], 1023 * std::ldexp(1.0, -24));
  EXPECT_EQ(v[2], std::ldexp(1.0, -14));
  EXPECT_EQ(v[3], 65504.0);
  EXPECT_TRUE(std::signbit(v[4]));
  NDArray i(DType::int32, {2, 2}, std::vector<std::int32_t>{1, -2, 3, -4});
  // The slice starts two elements into the storage, so this catches a conversion that ignores the
  // view's offset.
  EXPECT_EQ(i.slice(1, 2).toFloat64List(), (std::vector<double>{3, -4}));
  NDArray d(DType::float64, {3}, std::vector<double>{1.5, -2.5, 3.5});
  EXPECT_EQ(d.slice(1, 3).toFloat64List(), (std::vector<double>{-2.5, 3.5}));
  EXPECT_EQ(d.toIntList(), (std::vector<std::int64_t>{1, -2, 3}));
}

}  // namespace
}  // namespace ks
