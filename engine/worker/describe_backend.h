// The worker's JSON description of a backend and of its targets, the answer to "describe".
#pragma once

#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/target.h"

namespace ks {

// "name", "format", "spec", "available", "reason", "targets", "versions".
JsonObject describeBackend(Backend& backend);
// "backend", "key", "role", "name", "precisions", "vendor", "options", "device".
JsonObject targetToJson(const Target& target);

}  // namespace ks
