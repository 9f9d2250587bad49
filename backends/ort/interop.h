// Helpers shared by the exports: the boundary texts (backends/common) and the element-type maps.
#pragma once

#include <onnxruntime_c_api.h>

#include <string>

#include "backends/common/c_text.h"

namespace ks_ort {

using ksc::dup;
using ksc::set_err;

// ONNX element type -> interface code 0..8, or -1 when it has none.
int ks_type(ONNXTensorElementDataType t);

// Interface code -> ONNX element type; anything outside 0..8 is UNDEFINED.
ONNXTensorElementDataType ort_type(int code);

// Name of an ONNX element type in the input/output description.
const char* numpy_name(ONNXTensorElementDataType t);

// Element size in bytes of an interface code, 0 outside 0..8.
size_t element_size(int code);

// A path as the runtime's path type (unchanged on Linux).
std::string ort_path(const std::string& path);

}  // namespace ks_ort
