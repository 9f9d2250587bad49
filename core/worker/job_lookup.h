// Finding what a job names: its target among a backend's targets, its variants in the workload.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/model/backend.h"
#include "core/model/suite.h"
#include "core/model/target.h"
#include "core/model/variant.h"
#include "core/model/workload.h"
#include "core/worker/job.h"

namespace ks {

// The first target whose backend name and key, joined by ":", equal the name; std::invalid_argument
// "no target <name>" otherwise.
Target findJobTarget(Backend& backend, const std::string& targetName);
// The first variant with that id; std::invalid_argument "no variant <id>" otherwise.
const Variant& findJobVariant(const Workload& workload, const std::string& variantId);
// The rival variant: none without an id or when no variant has it.
const Variant* findRivalVariant(const Workload& workload, const std::optional<std::string>& variantId);

// Everything a job names, found.
struct ResolvedJob {
  Backend& backend;
  Target target;
  const Workload& workload;
  const Variant& variant;
  const Variant* rival;  // none without a rival id or when no variant has it
};
using BackendLookup = std::function<Backend&(const std::string& name)>;
// Finds, in this order, the backend (through `backendFor`), the target, the workload, the variant and
// the rival; the first that is missing throws as its finder does.
ResolvedJob resolveJob(const Job& job, const BackendLookup& backendFor, const Suite& suite);

}  // namespace ks
