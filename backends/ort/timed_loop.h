// The native timed loop over rotating input sets, and the single inference the probes repeat.
#pragma once

#include "backends/ort/session.h"

#include <string>
#include <vector>

namespace ks_ort {

struct TimedLoopConfig {
  int warmup_iters = 10;
  int min_iters = 30;
  int max_iters = 20000;
  double min_seconds = 4.0;
};

// Reads the configuration text (NULL is "{}"); false when it is not one complete JSON document.
bool parse_loop_config(const char* text, TimedLoopConfig& out);

// One plain inference; every output is released at once. Throws the runtime's error.
void run_once(const Session& s, const std::vector<ValuePtr>& inputs);

}  // namespace ks_ort
