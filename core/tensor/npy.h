// NumPy .npy files: read versions 1.0 to 3.0, write version 1.0 exactly as np.save does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/tensor/nd_array.h"
#include "core/tensor/npy_format_error.h"

namespace ks {

// Parses one .npy file held in memory. Every fault of the file, truncation included, is an NpyFormatError;
// nothing is allocated beyond the element bytes the file really holds.
NDArray decodeNpy(std::span<const std::uint8_t> bytes);

// One version 1.0 .npy file, byte-identical to np.save of the same array.
std::vector<std::uint8_t> encodeNpy(const NDArray& array);

// The magic, version, length field and padded header of encodeNpy, without the element bytes.
std::vector<std::uint8_t> npyHeader(const NDArray& array);

// The element type of a descr such as "<f4", "|u1" or "f8".
DType dtypeFromDescr(const std::string& descr);

}  // namespace ks
