/*
 * Translates between ONNX element types and the interface's own codes through one table whose
 * index is the code, so both directions, the sizes and the names stay in step.
 */
#include "backends/ort/interop.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ks_ort {
namespace {

struct TypeRow {
  ONNXTensorElementDataType ort;
  size_t bytes;
  const char* name;
};

// Indexed by interface code.
constexpr TypeRow kTypes[] = {
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, 4, "float32"},
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, 2, "float16"},
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, 2, "unsupported"},
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8, 1, "int8"},
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, 1, "uint8"},
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16, 2, "int16"},
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, 4, "int32"},
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, 8, "int64"},
    {ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, 1, "bool"},
};
// Follows the table, so a row added at the end widens every range check here.
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

}  // namespace

// Searches the table for the inverse mapping: INT64 gives 7, while DOUBLE has no row and gives -1.
int ks_type(ONNXTensorElementDataType t) {
  for (int i = 0; i < kTypeCount; ++i)
    if (kTypes[i].ort == t) return i;
  return -1;
}

ONNXTensorElementDataType ort_type(int code) {
  if (code < 0 || code >= kTypeCount) return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  return kTypes[code].ort;
}

// BFLOAT16 has code 2 and a size of 2 bytes, yet reads "unsupported" here just like a type without
// a code.
const char* numpy_name(ONNXTensorElementDataType t) {
  int code = ks_type(t);
  return code < 0 ? "unsupported" : kTypes[code].name;
}

size_t element_size(int code) { return code < 0 || code >= kTypeCount ? 0 : kTypes[code].bytes; }

std::string ort_path(const std::string& path) { return path; }

}  // namespace ks_ort
