// Makes the library openers bind every backend library they open as an FfiBackend.
#pragma once

#include <memory>

#include "core/model/backend.h"
#include "engine/backends/backend_openers.h"

namespace ks {

// An FfiBackend over the library, through its function table when it has one.
std::shared_ptr<Backend> bindBackendLibrary(const BackendLibrary& library);
// Installs bindBackendLibrary as the openers' binder; programs call it once at start-up.
void installFfiBackendBinder();

}  // namespace ks
