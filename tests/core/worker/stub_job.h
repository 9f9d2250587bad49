// The job the executor and worker tests hand over: the network "net" at fp32 on a target
// "<backend>:<key>".
#pragma once

#include <string>

#include "core/worker/job.h"

namespace ks::testing {

inline Job stubJob(const std::string& target = "fake:cpu") {
  Job j;
  j.backend = target.substr(0, target.find(':'));
  j.target = target;
  j.workload = "net";
  j.variantId = "net-fp32";
  return j;
}

}  // namespace ks::testing
