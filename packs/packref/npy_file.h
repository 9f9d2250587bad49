#pragma once
// .npy files of the reference tool, read and written by core/tensor's codec; faults name the file.

#include <string>

#include "core/tensor/nd_array.h"

namespace ks::packref {

NDArray readNpy(const std::string& path);
// Written atomically, byte-identical to np.save of the same array.
void writeNpy(const std::string& path, const NDArray& array);

}  // namespace ks::packref
