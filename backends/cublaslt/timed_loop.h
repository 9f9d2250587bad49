// The measuring loop: warm-up, timed chains over rotating input sets, captures, progress and stop.
#pragma once

#include <cstdint>
#include <string>

#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/cublaslt/session.h"

namespace ks_lt {

struct LoopConfig {
  int32_t warmup_iters = 10;
  int32_t min_iters = 30;
  int32_t max_iters = 20000;
  double min_seconds = 4.0;
};

// Members present and numeric replace the defaults; integers are truncated toward zero.
LoopConfig loop_config(const ksjson::Value& v);

// The fraction of the loop done, at most 1.
double loop_fraction(const LoopConfig& c, int64_t count, double elapsed);

struct LoopCall {
  const ks_tensors* inputs = nullptr;
  int k = 0;
  const char* config_json = nullptr;
  const int* capture_iters = nullptr;
  int n_capture = 0;
  const int32_t* cancel = nullptr;
  ks_progress_fn progress = nullptr;
  void* user = nullptr;
};

struct LoopResult {
  double* times = nullptr;
  int count = 0;
  char* index_json = nullptr;
  ks_tensors* captured = nullptr;
};

// Answers 0 with the result filled, 3 when stopped, 4 with a message for a bad configuration; throws on failure.
int timed_loop(Session& s, const LoopCall& call, LoopResult& result, std::string& message);

}  // namespace ks_lt
