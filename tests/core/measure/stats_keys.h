// The keys of an attempt's stats, in the order the harness writes them: the latency summary's first.
#pragma once

#include <string>
#include <vector>

#include "core/measure/probes.h"
#include "tests/core/stats/latency_keys.h"

namespace ks::test {

// Builds the expected key list in order, so a key added to the stats must be added here at the
// same place. The two flags each add one key.
inline std::vector<std::string> statsKeys(bool mathMode, bool probes) {
  std::vector<std::string> keys = latencyKeys();
  for (const char* k : {"burst_ms", "drift", "load_s", "cold_ms", "placement", "timer", "py_ips", "gflops", "tops",
                        "tokens_per_s", "weight_mb", "gbps", "intensity", "fidelity_db", "fidelity_top1",
                        "fidelity_cos", "fidelity_task", "eval", "gate_pass", "gate_pass_strict", "gate_margin",
                        "timed_check"})
    keys.push_back(k);
  if (mathMode) keys.push_back("math_mode");
  if (probes) keys.push_back("probe_ips");
  // Added whatever the flags say: `probes` governs only "probe_ips".
  for (const auto& k : ks::probeKeys()) keys.push_back(k);
  for (const char* k : {"warmup_s", "loop_s", "check_s", "eval_s", "placement_s", "probe_s", "attempt_s"})
    keys.push_back(k);
  return keys;
}

}  // namespace ks::test
