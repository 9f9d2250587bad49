/*
 * Copies tensors both ways across the C interface. Going out, names, shapes and data are placed in
 * the call's NativeScope, so the records are valid only while that scope lives and never point
 * into the host arrays. Coming back, the type code is translated and the record checked before its
 * bytes are copied. An unsupported host type is the caller's error, std::invalid_argument, while a
 * bad record is a NativeBackendError.
 */
#include "engine/binding/tensor_bridge.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/binding/native_backend_error.h"

namespace ks {

int32_t ksDtype(DType dtype) {
  switch (dtype.kind()) {
    case DType::float32: return KS_FLOAT32;
    case DType::float16: return KS_FLOAT16;
    case DType::int8: return KS_INT8;
    case DType::uint8: return KS_UINT8;
    case DType::int16: return KS_INT16;
    case DType::int32: return KS_INT32;
    case DType::int64: return KS_INT64;
    case DType::bool_: return KS_BOOL;
    default: break;
  }
  throw std::invalid_argument("dtype " + std::string(dtype.name()) + " cannot cross the C ABI");
}

DType hostDtype(int32_t code) {
  switch (code) {
    case KS_FLOAT32: return DType::float32;
    case KS_FLOAT16: return DType::float16;
    case KS_INT8: return DType::int8;
    case KS_UINT8: return DType::uint8;
    case KS_INT16: return DType::int16;
    case KS_INT32: return DType::int32;
    case KS_INT64: return DType::int64;
    case KS_BOOL: return DType::bool_;
    default: break;
  }
  throw NativeBackendError("unexpected dtype " + std::to_string(code) + " from the backend");
}

void _writeTensors(NativeScope& scope, const std::vector<NDArrayMap>& inputSets, ks_tensors& out) {
  size_t n = 0;
  for (const NDArrayMap& set : inputSets) n += set.size();
  // The array cannot grow, so the tensors are counted first and the loop below must visit the same
  // ones. With sets of 2 and 3 tensors, n is 5 and the second set starts at items[2].
  auto* items = scope.cells<ks_tensor>(n);
  size_t i = 0;
  for (const NDArrayMap& set : inputSets) {
    for (const auto& [name, array] : set) {
      ks_tensor& t = items[i++];
      t.name = scope.text(name);
      t.dtype = ksDtype(array.dtype());
      t.ndim = static_cast<int32_t>(array.ndim());
      // A scalar has ndim 0 but still gets a non-null shape, because cells gives at least one
      // element.
      t.shape = scope.cells<int64_t>(array.ndim());
      for (size_t d = 0; d < array.ndim(); ++d) t.shape[d] = array.shape()[d];
      const auto bytes = array.bytes();
      t.data = scope.bytes(bytes.size());
      if (!bytes.empty()) std::memcpy(t.data, bytes.data(), bytes.size());
      t.nbytes = static_cast<int64_t>(bytes.size());
    }
  }
  out.items = items;
  out.count = static_cast<int32_t>(n);
}

NDArray _readTensor(const ks_tensor& item) {
  const DType dtype = hostDtype(item.dtype);
  const char* name = item.name ? item.name : "";
  // A malformed record must become a failure, not a read through a bad pointer.
  if (item.ndim < 0 || (item.ndim > 0 && item.shape == nullptr) || item.nbytes < 0 ||
      (item.nbytes > 0 && item.data == nullptr)) {
    throw NativeBackendError("malformed tensor record " + std::string(name) + " from the backend");
  }
  // For ndim 0 the shape may be null; adding zero to it gives an empty range, so a scalar passes.
  NDArray::Shape shape(item.shape, item.shape + item.ndim);
  const auto* data = static_cast<const uint8_t*>(item.data);
  std::vector<uint8_t> bytes(data, data + item.nbytes);
  try {
    return NDArray::fromBytes(dtype, std::move(shape), std::move(bytes));
  } catch (const std::invalid_argument& e) {
    // The arguments came from the backend's record, so their rejection is reported as a backend
    // failure that names the tensor.
    throw NativeBackendError("tensor " + std::string(name) + " from the backend: " + e.what());
  }
}

NDArrayMap _readTensors(const ks_tensor* items, int64_t first, int64_t count) {
  NDArrayMap out;
  // With first 2 and count 3 this reads items[2] to items[4]; a count of zero gives an empty map
  // without touching items.
  for (int64_t i = first; i < first + count; ++i) {
    const ks_tensor& item = items[i];
    out.set(item.name ? item.name : "", _readTensor(item));
  }
  return out;
}

}  // namespace ks
