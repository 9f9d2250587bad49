// Tensors between the host's NDArray and the interface's ks_tensor / ks_tensors records.
#pragma once

#include <cstdint>
#include <vector>

#include "backends/common/ks_backend.h"
#include "core/tensor/dtype.h"
#include "core/tensor/nd_array.h"
#include "core/tensor/npz.h"
#include "engine/binding/native_scope.h"

namespace ks {

// The interface's element-type code; std::invalid_argument "dtype <name> cannot cross the C ABI" for
// float64, uint16, uint32 and uint64.
int32_t ksDtype(DType dtype);
// The host type of a code; NativeBackendError "unexpected dtype <code> from the backend" for bfloat16 and
// every unknown code.
DType hostDtype(int32_t code);

// Writes the input sets into `out`, one set after another, each in its map order, all memory in `scope`.
void _writeTensors(NativeScope& scope, const std::vector<NDArrayMap>& inputSets, ks_tensors& out);
// Copies one record into host memory; nothing of the library's memory is kept.
NDArray _readTensor(const ks_tensor& item);
// Records first .. first + count - 1; a later record of the same name replaces the earlier one.
NDArrayMap _readTensors(const ks_tensor* items, int64_t first, int64_t count);

}  // namespace ks
