// Steps of made-up workloads and targets for the driver's rule tests.
#pragma once

#include <memory>
#include <string>

#include "core/model/step.h"
#include "core/model/workload.h"

namespace kstest {

inline ks::Step makeStep(const std::string& workload, const std::string& kind, const std::string& targetKey,
                         int64_t repeats = 3, const std::string& tier = "standard", int64_t minRepeats = 2) {
  // The step holds the workload by shared pointer, so copies of the step keep it alive after this
  // function returns.
  auto w = std::make_shared<ks::Workload>();
  w->id = workload;
  w->name = workload;
  w->kind = kind;
  w->tier = tier;
  ks::Step s;
  s.workload = w;
  s.target.backend = "ort";
  s.target.key = targetKey;
  // A key such as "gpu0" gives the role gpu; other keys, such as "cpu", are their own role.
  s.target.role = targetKey.rfind("gpu", 0) == 0 ? "gpu" : targetKey;
  s.variant.id = workload + "-fp32";
  s.variant.precision = "fp32";
  s.repeats = repeats;
  s.minRepeats = minRepeats;
  return s;
}

// The value is stored under "ips" too, so the stats have a rate whichever key is asked for.
inline ks::Json statsWith(const std::string& key, double value) {
  return ks::Json::object({{"ips", value}, {key, value}});
}

}  // namespace kstest
