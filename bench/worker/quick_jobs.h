// The jobs a quick CPU run sends for one workload, for the worker benchmarks.
#pragma once

#include <vector>

#include "core/model/workload.h"
#include "core/worker/job.h"

namespace ksbench {

inline std::vector<ks::Job> quickJobsOf(const ks::Workload& w, bool eval) {
  std::vector<ks::Job> jobs;
  for (const ks::Variant& v : w.variantsFor("onnx")) {
    if (v.precision != "fp32" && v.precision != "a8w8") continue;  // what a quick CPU run measures
    ks::Job j;
    j.backend = "onnxruntime";
    j.target = "onnxruntime:cpu";
    j.workload = w.id;
    j.variantId = v.id;
    j.cfg.minSeconds = 0.2;
    j.cfg.minIters = 10;
    j.cfg.warmupIters = 3;
    j.cfg.eval = eval;
    jobs.push_back(std::move(j));
  }
  return jobs;
}

}  // namespace ksbench
