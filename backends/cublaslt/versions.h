// The version report and the driver-version test of availability.
#pragma once

#include <optional>
#include <string>

#include "backends/cublaslt/loader.h"

namespace ks_lt {

// "<major>.<minor>" of a driver version number such as 12080.
std::string driver_version_text(int version);

// The reason a driver below CUDA 13 cannot be used; nothing when the version decides nothing.
std::optional<std::string> too_old_driver(const Driver& d);

// "<major>.<minor>.<patch>" of a cuBLASLt version number such as 130800.
std::string lt_version_text(size_t version);

// {"cublaslt": ..., "cuda_driver": ...}: the version of the cuBLASLt that sessions use, loaded here when
// a driver loads.
std::string versions_json();

}  // namespace ks_lt
