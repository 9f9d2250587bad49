// The version report: runtime version, available providers, EP devices and plugin registrations.
#pragma once

#include <string>

namespace ks_ort {

// Throws when the environment cannot be created or a runtime call fails.
std::string versions_json();

}  // namespace ks_ort
