// The one-time discovery pass and the published target list.
#pragma once

#include "backends/ort/target_def.h"

#include <functional>
#include <string>
#include <vector>

namespace ks_ort {

// The published list; the first call runs discovery. Throws when the pass fails (the next call retries).
const std::vector<TargetDef>& targets();

// First published target with exactly this key, or null.
const TargetDef* find_target(const std::string& key);

// Names of the execution providers the runtime can create, in its order.
std::vector<std::string> available_providers();

// The discovery pass over its two sources: device targets (may throw; dropped then) and available providers.
std::vector<TargetDef> build_target_list(const std::function<std::vector<TargetDef>()>& devices,
                                         const std::function<std::vector<std::string>()>& providers);

// The built-in CPU target and the rows of the built-in table whose provider is available, unsorted.
std::vector<TargetDef> fallback_targets(const std::vector<std::string>& available);

// Stable sort: cpu, then gpu, then every other role.
void sort_by_role(std::vector<TargetDef>& list);

// The target list document.
std::string targets_json(const std::vector<TargetDef>& list);

// {"reason":"onnxruntime unavailable: <message>"}
std::string availability_reason(const std::string& message);

}  // namespace ks_ort
