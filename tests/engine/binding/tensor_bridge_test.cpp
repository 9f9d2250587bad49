/*
 * Sends maps of arrays over the C ABI and back: _writeTensors fills a ks_tensors record, and
 * _readTensor or _readTensors turns its items into NDArrays again. Each writing test opens a
 * NativeScope first and keeps it alive while it looks at the records. Errors are told apart by
 * side: a host type with no code raises std::invalid_argument, while a bad code or record from the
 * backend raises NativeBackendError.
 */
#include "engine/binding/tensor_bridge.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/binding/native_backend_error.h"

namespace {

using ks::DType;
using ks::NDArray;

TEST(BindingDtypes, CodesBothWays) {
  // The codes jump from 1 to 3; the last loop below expects 2 to be refused.
  const std::pair<DType, int32_t> table[] = {
      {DType::float32, 0}, {DType::float16, 1}, {DType::int8, 3},  {DType::uint8, 4},
      {DType::int16, 5},   {DType::int32, 6},   {DType::int64, 7}, {DType::bool_, 8},
  };
  for (const auto& [dtype, code] : table) {
    EXPECT_EQ(ks::ksDtype(dtype), code) << dtype.name();
    EXPECT_EQ(ks::hostDtype(code), dtype) << code;
  }
  for (DType d : {DType::float64, DType::uint16, DType::uint32, DType::uint64}) {
    try {
      ks::ksDtype(d);
      ADD_FAILURE() << d.name();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "dtype " + std::string(d.name()) + " cannot cross the C ABI");
    }
  }
  // One code in the gap, one past the last row and one negative, so a check of the upper bound
  // alone would not pass.
  for (int32_t code : {2, 9, -1}) {
    try {
      ks::hostDtype(code);
      ADD_FAILURE() << code;
    } catch (const ks::NativeBackendError& e) {
      EXPECT_EQ(e.message(), "unexpected dtype " + std::to_string(code) + " from the backend");
      EXPECT_EQ(std::string(e.what()), "NativeBackendError: " + e.message());
    }
  }
}

TEST(BindingTensors, EmptyListHasOneZeroRecordAndCountZero) {
  ks::NativeScope scope;
  ks_tensors out{};
  ks::_writeTensors(scope, {}, out);
  // The count alone tells that the list is empty; items still points at one readable record.
  ASSERT_NE(out.items, nullptr);
  EXPECT_EQ(out.count, 0);
  const ks_tensor zero{};
  EXPECT_EQ(std::memcmp(&out.items[0], &zero, sizeof zero), 0);
}

TEST(BindingTensors, SetsTravelInOrderAndReadBackBitForBit) {
  // float16 words including a NaN payload, -0 and a subnormal must come back unchanged.
  const NDArray half(DType::float16, {2, 2}, std::vector<uint16_t>{0x7E01, 0x8000, 0x0001, 0x3C00});
  const NDArray scalar(DType::int64, {}, std::vector<int64_t>{-42});
  const NDArray flags(DType::bool_, {3}, std::vector<uint8_t>{1, 0, 1});
  const NDArray b(DType::float32, {1}, std::vector<float>{2.5f});
  ks::NativeScope scope;
  ks_tensors out{};
  // The sets are laid end to end: x, s and f take items 0 to 2, and the x of the second set takes
  // item 3.
  ks::_writeTensors(scope, {ks::NDArrayMap{{"x", half}, {"s", scalar}, {"f", flags}}, ks::NDArrayMap{{"x", b}}},
                    out);
  ASSERT_EQ(out.count, 4);
  EXPECT_STREQ(out.items[0].name, "x");
  EXPECT_STREQ(out.items[1].name, "s");
  EXPECT_STREQ(out.items[3].name, "x");
  EXPECT_EQ(out.items[0].dtype, 1);
  // 2 x 2 elements of 2 bytes each.
  EXPECT_EQ(out.items[0].nbytes, 8);
  EXPECT_EQ(out.items[1].ndim, 0);
  EXPECT_NE(out.items[1].shape, nullptr);  // a one-cell block even without dimensions
  EXPECT_EQ(out.items[2].nbytes, 3);

  const NDArray backHalf = ks::_readTensor(out.items[0]);
  EXPECT_EQ(backHalf.dtype(), DType::float16);
  EXPECT_EQ(backHalf.shape(), (NDArray::Shape{2, 2}));
  const auto words = backHalf.data<uint16_t>();
  // Compared as integer words, because a NaN compared as a number is unequal even to itself.
  EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.end()), (std::vector<uint16_t>{0x7E01, 0x8000, 0x0001, 0x3C00}));
  const NDArray backScalar = ks::_readTensor(out.items[1]);
  EXPECT_TRUE(backScalar.shape().empty());
  EXPECT_EQ(backScalar.size(), 1u);
  EXPECT_EQ(backScalar.getInt(0), -42);

  // The second set alone, and a later record of one name replacing the earlier.
  EXPECT_EQ(ks::_readTensors(out.items, 3, 1).at("x").getDouble(0), 2.5);
  // Four records give three names: x keeps its first place but takes the float32 value of item 3.
  const ks::NDArrayMap all = ks::_readTensors(out.items, 0, 4);
  EXPECT_EQ(all.names(), (std::vector<std::string>{"x", "s", "f"}));
  EXPECT_EQ(all.at("x").dtype(), DType::float32);
}

TEST(BindingTensors, AViewCrossesWithItsOwnBytesOnly) {
  const NDArray whole(DType::int32, {3, 2}, std::vector<int32_t>{1, 2, 3, 4, 5, 6});
  ks::NativeScope scope;
  ks_tensors out{};
  // Row 1 is two int32 values, so 8 bytes cross and not the 24 of the whole array.
  ks::_writeTensors(scope, {ks::NDArrayMap{{"row", whole[1]}}}, out);
  ASSERT_EQ(out.items[0].nbytes, 8);
  EXPECT_EQ(ks::_readTensor(out.items[0]).toIntList(), (std::vector<int64_t>{3, 4}));
}

TEST(BindingTensors, UncrossableTypeFailsBeforeAnyCall) {
  ks::NativeScope scope;
  ks_tensors out{};
  const NDArray wide(DType::float64, {1}, std::vector<double>{1.0});
  EXPECT_THROW(ks::_writeTensors(scope, {ks::NDArrayMap{{"ok", NDArray::zeros(DType::int8, {1})}, {"x", wide}}}, out),
               std::invalid_argument);
  EXPECT_EQ(out.items, nullptr);  // the record is only filled once everything was written
}

TEST(BindingTensors, MalformedRecordsFailInsteadOfReadingWildPointers) {
  // Four float32 elements need 16 bytes, but the record states 8.
  int64_t shape[1] = {4};
  float data[2] = {1, 2};
  ks_tensor t{const_cast<char*>("y"), 0, 1, shape, data, 8};  // says 4 elements, holds 2
  EXPECT_THROW(ks::_readTensor(t), ks::NativeBackendError);
  ks_tensor noShape{const_cast<char*>("y"), 0, 1, nullptr, data, 8};
  EXPECT_THROW(ks::_readTensor(noShape), ks::NativeBackendError);
}

}  // namespace
