/*
 * Filters a backend's targets and picks the variants each one runs. The work rests on
 * allTargets(), which the concrete backend supplies: targets() drops the automatic paths,
 * rivalTarget() searches that shorter list, and autoTarget() searches the full one.
 */
#include "core/model/backend.h"

#include <algorithm>

#include "core/model/workload.h"

namespace ks {

const std::vector<Target>& Backend::targets() {
  // Filtered on the first call and kept, so the returned reference stays valid for later callers.
  if (!targets_) {
    std::vector<Target> kept;
    for (const Target& t : allTargets())
      if (!t.isAuto()) kept.push_back(t);
    targets_ = std::move(kept);
  }
  return *targets_;
}

std::optional<Target> Backend::autoTarget(const Target& target) {
  if (target.role != "npu") return std::nullopt;
  for (const Target& t : allTargets())
    if (t.isAuto()) return t;
  return std::nullopt;
}

std::optional<Target> Backend::rivalTarget(const Target& target) {
  if (target.role != "npu") return std::nullopt;
  for (const Target& t : targets())
    if (t.role == "gpu") return t;
  return std::nullopt;
}

std::vector<Variant> selectVariants(const Workload& workload, Backend& backend, const Target& target) {
  std::vector<Variant> runnable = workload.variantsFor(backend.format());
  std::vector<Variant> out;
  // The outer loop gives the target's precision order priority over division and id; a variant
  // whose precision is not listed is dropped.
  for (const std::string& precision : target.precisions) {
    std::vector<Variant> group;
    for (const Variant& v : runnable)
      if (v.precision == precision) group.push_back(v);
    std::stable_sort(group.begin(), group.end(), [](const Variant& a, const Variant& b) {
      bool as = a.division == "standard", bs = b.division == "standard";
      if (as != bs) return as;
      return a.id < b.id;
    });
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

}  // namespace ks
