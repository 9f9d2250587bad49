/*
 * Looks up and filters workloads by linear scans that keep their stored order. The returned lists
 * share ownership of the workloads and copy none of them.
 */
#include "core/model/suite.h"

#include <stdexcept>

namespace ks {

// The reference stays valid only while the suite or another shared pointer keeps that workload
// alive.
const Workload& Suite::get(const std::string& id) const {
  for (const WorkloadPtr& w : workloads)
    if (w->id == id) return *w;
  throw std::runtime_error("no workload " + id);
}

std::vector<WorkloadPtr> Suite::peak() const {
  std::vector<WorkloadPtr> out;
  for (const WorkloadPtr& w : workloads)
    if (w->isPeak() && !w->isLarge()) out.push_back(w);
  return out;
}

std::vector<WorkloadPtr> Suite::largePeak() const {
  std::vector<WorkloadPtr> out;
  for (const WorkloadPtr& w : workloads)
    if (w->isPeak() && w->isLarge()) out.push_back(w);
  return out;
}

std::vector<WorkloadPtr> Suite::scored() const {
  std::vector<WorkloadPtr> out;
  for (const WorkloadPtr& w : workloads)
    if (w->scored) out.push_back(w);
  return out;
}

}  // namespace ks
