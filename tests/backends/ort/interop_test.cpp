/*
 * Checks the two-way mapping between the program's integer element codes and ONNX Runtime's
 * element types, the helpers that hand C strings to callers, and exported C functions that can be
 * called without an open session. Strings made by the helpers go back through ks_free, while
 * tensor lists go back through ks_tensors_free, which releases the buffers inside them too.
 */
#include "backends/common/ks_backend.h"
#include "backends/ort/interop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(Interop, ElementTypeMaps) {
  struct Row {
    int code;
    ONNXTensorElementDataType ort;
    const char* name;
    size_t bytes;
  } rows[] = {
      {0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "float32", 4}, {1, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, "float16", 2},
      {2, ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, "unsupported", 2}, {3, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8, "int8", 1},
      {4, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, "uint8", 1},   {5, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16, "int16", 2},
      {6, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, "int32", 4},   {7, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, "int64", 8},
      {8, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, "bool", 1},
  };
  // Each row is looked up in both directions, so codes 0 to 8 and their types must be exact
  // inverses. Code 2 has a type and a size of 2 bytes, yet its name is "unsupported".
  for (const auto& r : rows) {
    EXPECT_EQ(ks_ort::ort_type(r.code), r.ort);
    EXPECT_EQ(ks_ort::ks_type(r.ort), r.code);
    EXPECT_STREQ(ks_ort::numpy_name(r.ort), r.name);
    EXPECT_EQ(ks_ort::element_size(r.code), r.bytes);
  }
  for (int code : {-1, 9, 1000}) EXPECT_EQ(ks_ort::ort_type(code), ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED);
  for (auto t : {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16, ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE,
                 ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64}) {
    EXPECT_EQ(ks_ort::ks_type(t), -1);
    EXPECT_STREQ(ks_ort::numpy_name(t), "unsupported");
  }
}

TEST(Interop, DupAndSetErr) {
  char* p = ks_ort::dup(std::string("a\0b", 3));
  // Four bytes are compared: the three of the string, with the zero in the middle kept, and the
  // terminator that dup adds.
  EXPECT_EQ(std::memcmp(p, "a\0b\0", 4), 0);
  ks_free(p);
  ks_ort::set_err(nullptr, "ignored");
  char* err = nullptr;
  ks_ort::set_err(&err, "boom");
  EXPECT_STREQ(err, "boom");
  ks_free(err);
  // Failure paths call it from catch blocks: it must never throw out of them.
  const std::string text = "x";
  // The string is built beforehand because turning a literal into a std::string can throw, which
  // would make the whole expression not noexcept.
  static_assert(noexcept(ks_ort::set_err(&err, text)));
}

TEST(Exports, PredictBatchIsUnsupported) {
  // A made-up address and count: the refused call must leave both as they are.
  ks_tensors outputs{reinterpret_cast<ks_tensor*>(0x1234), 7};
  char* err = nullptr;
  EXPECT_EQ(ks_session_predict_batch(nullptr, nullptr, 4, &outputs, &err), 2);
  EXPECT_STREQ(err, "ONNX Runtime sessions have no batched path");
  EXPECT_EQ(outputs.items, reinterpret_cast<ks_tensor*>(0x1234));
  EXPECT_EQ(outputs.count, 7);
  ks_free(err);
  EXPECT_EQ(ks_session_predict_batch(nullptr, nullptr, 1, nullptr, nullptr), 2);
}

TEST(Exports, TensorsFree) {
  ks_tensors_free(nullptr, 0);
  ks_tensors_free(nullptr, 1);
  // Empty list with its one zeroed item: only items (and the struct when asked) are freed.
  auto* list = static_cast<ks_tensors*>(std::malloc(sizeof(ks_tensors)));
  list->items = static_cast<ks_tensor*>(std::calloc(1, sizeof(ks_tensor)));
  list->count = 0;
  ks_tensors_free(list, 1);
  // This struct lives on the stack, so the second argument below has to be 0; the malloc'd list
  // above passes 1 to have the struct freed as well.
  ks_tensors on_stack{static_cast<ks_tensor*>(std::calloc(2, sizeof(ks_tensor))), 2};
  on_stack.items[0].name = ks_ort::dup("x");
  on_stack.items[0].shape = static_cast<int64_t*>(std::malloc(8));
  on_stack.items[0].data = std::malloc(16);
  on_stack.items[1].name = ks_ort::dup("y");  // NULL shape and data are fine
  ks_tensors_free(&on_stack, 0);  // leak-checked under ASan
}

TEST(Exports, NameVersionAndTable) {
  EXPECT_EQ(ks_abi_version(), 2);
  EXPECT_STREQ(ks_backend_name(), "onnxruntime");
  // This compares addresses, not text: repeated calls return the same string.
  EXPECT_EQ(ks_backend_name(), ks_backend_name());
  const ks_backend_api* api = ks_get_api_onnxruntime();
  EXPECT_EQ(api->version, 2u);
  ks_session_close(nullptr);
  EXPECT_EQ(ks_session_placement(nullptr), nullptr);
}

}  // namespace
