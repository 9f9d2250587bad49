/*
 * Turns the names in a job into the objects they stand for by linear search, where the first match
 * wins. A ResolvedJob owns its target but only refers to the backend, workload and variants, so
 * the backend and the suite must outlive it.
 */
#include "core/worker/job_lookup.h"

#include <stdexcept>
#include <utility>

namespace ks {

Target findJobTarget(Backend& backend, const std::string& targetName) {
  for (const Target& t : backend.targets()) {
    if (t.id() == targetName) return t;
  }
  throw std::invalid_argument("no target " + targetName);
}

const Variant& findJobVariant(const Workload& workload, const std::string& variantId) {
  for (const Variant& v : workload.variants) {
    if (v.id == variantId) return v;
  }
  throw std::invalid_argument("no variant " + variantId + " in workload " + workload.id);
}

ResolvedJob resolveJob(const Job& job, const BackendLookup& backendFor, const Suite& suite) {
  Backend& backend = backendFor(job.backend);
  Target target = findJobTarget(backend, job.target);
  const Workload& workload = suite.get(job.workload);
  const Variant& variant = findJobVariant(workload, job.variantId);
  return {backend, std::move(target), workload, variant, findRivalVariant(workload, job.rivalVariantId)};
}

const Variant* findRivalVariant(const Workload& workload, const std::optional<std::string>& variantId) {
  // An unknown rival gives null where findJobVariant throws: a job can run without its comparison.
  if (!variantId) return nullptr;
  for (const Variant& v : workload.variants) {
    if (v.id == *variantId) return &v;
  }
  return nullptr;
}

}  // namespace ks
