// The keys of the latency summary, in the order it writes them.
#pragma once

#include <string>
#include <vector>

namespace ks::test {

inline std::vector<std::string> latencyKeys() {
  return {"iterations", "avg_ms", "std_ms", "median_ms", "p95_ms", "p99_ms", "best_ms",
          "ips", "sustain_pct", "lat_hist", "hist_lo", "hist_hi", "timeline_ms"};
}

}  // namespace ks::test
