// One call of a backend library's timed loop over a fixed count, for the benchmarks that set it against
// a bare loop of the runtime's own calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/common/ks_backend.h"

namespace ksbench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Seconds per iteration of ks_session_timed_loop (wall time of the call, no warm-up inside); *reported,
// when given, gets the mean of the times the loop itself reports. A failed call ends the benchmark.
inline double timedLoop(void* session, const ks_tensors* in, int iters, double* reported = nullptr) {
  const std::string cfg = "{\"warmup_iters\":0,\"min_seconds\":0,\"min_iters\":" + std::to_string(iters) +
                          ",\"max_iters\":" + std::to_string(iters) + "}";
  double* times = nullptr;
  int count = 0;
  char* index = nullptr;
  ks_tensors* captured = nullptr;
  char* err = nullptr;
  const auto t0 = Clock::now();
  const int rc = ks_session_timed_loop(session, in, 1, cfg.c_str(), nullptr, 0, nullptr, nullptr, nullptr, &times,
                                       &count, &index, &captured, &err);
  const double wall = since(t0);
  if (rc != 0) {
    std::fprintf(stderr, "timed loop failed: %d %s\n", rc, err ? err : "");
    std::exit(1);
  }
  if (reported) {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += times[i];
    *reported = count > 0 ? sum / count : 0.0;
  }
  ks_free(times);
  ks_free(index);
  ks_tensors_free(captured, 1);
  return wall / iters;
}

}  // namespace ksbench
