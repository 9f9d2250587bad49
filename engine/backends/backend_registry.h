// The process-wide registry of measurement backends by name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/backend.h"

namespace ks {

// Makes a new backend, or throws.
using BackendFactory = std::function<std::shared_ptr<Backend>()>;

// Registers (or replaces in place) the factory under the name and returns it.
BackendFactory registerBackend(const std::string& name, BackendFactory factory);
// The registered names in registration order.
std::vector<std::string> registeredBackendNames();
// Empties the registry (tests).
void clearBackendRegistry();

// The name the registry files a name under: "ort" is "onnxruntime"; other names stand for themselves.
std::string canonicalBackendName(const std::string& name);

// Calls the factory of the (alias-resolved) name. An unregistered name throws std::invalid_argument
// "unknown backend '<name>' (choose from <names>)".
std::shared_ptr<Backend> createBackend(const std::string& name);

struct CreatedBackends {
  std::vector<std::shared_ptr<Backend>> backends;
  std::vector<std::string> notes;  // one per name that gave no backend
};

// "onnxruntime", "cublaslt".
const std::vector<std::string>& defaultBackendNames();

// Each name in order (the default names when none are given); never fails: a name that gives no
// backend, or a backend that another name already gave, leaves a note instead.
CreatedBackends createBackends(const std::optional<std::vector<std::string>>& names = std::nullopt);

}  // namespace ks
