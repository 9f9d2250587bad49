/*
 * Reports how a session executes, as JSON text. placement_json makes the session's context
 * current, runs the chain on the probe input to measure the time spent outside host ReLU, then
 * writes that share next to facts already stored in the session. io_spec_json runs nothing and
 * only describes the input and output tensors.
 */
#include "backends/cublaslt/placement.h"

#include <chrono>
#include <cstdio>

#include "backends/common/ksjson.h"
#include "backends/cublaslt/chain.h"
#include "backends/cublaslt/reference.h"

namespace ks_lt {

namespace {

// The first run is a warm-up and is not timed; the counter is cleared again after it so that only
// the two timed runs count. With 0.010 s of wall time and 0.002 s in host ReLU the result is 80.
double accel_pct(Session& s) {
  const std::vector<unsigned char> probe = probe_input(s);
  std::vector<unsigned char> out(s.act_bytes, 0);
  s.host_relu_seconds = 0;
  run_chain(s, s.algo, probe.data(), out.data());
  s.host_relu_seconds = 0;
  const auto t0 = std::chrono::steady_clock::now();
  run_chain(s, s.algo, probe.data(), out.data());
  run_chain(s, s.algo, probe.data(), out.data());
  const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 1e9;
  if (!(wall > 0)) return 0.0;
  const double pct = (1.0 - s.host_relu_seconds / wall) * 100.0;
  // Host time above the wall time would give a negative share, which is reported as 0.
  return pct > 0 ? pct : 0.0;
}

// Writes a list holding one tensor, such as [{"name":"x","dtype":"float16","shape":[4,8]}].
void tensor_spec(ksjson::Writer& w, const char* name, const char* dtype, int32_t m, int32_t k) {
  w.open('[');
  w.open('{');
  w.key("name");
  w.str(name);
  w.key("dtype");
  w.str(dtype);
  w.key("shape");
  w.open('[');
  w.integer(m);
  w.integer(k);
  w.close(']');
  w.close('}');
  w.close(']');
}

}  // namespace

std::string placement_json(Session& s) {
  s.make_current();
  const double pct = accel_pct(s);
  const bool host = s.path.relu == 2;
  ksjson::Writer w('{');
  w.key("source");
  w.str("cublaslt");
  w.key("accel_pct");
  w.num(pct);
  w.key("op_counts");
  w.open('{');
  w.key("NPU");
  w.integer(0);
  w.key("GPU");
  w.integer(s.layers);
  w.key("CPU");
  w.integer(host ? s.layers : 0);
  w.close('}');
  w.key("fallback_top");
  w.open('[');
  if (host) w.str("Relu");
  w.close(']');
  w.key("sync_count");
  // Host ReLU counts two synchronisations per layer plus one, so 3 layers give 7; the other paths
  // count one for the whole chain.
  w.integer(host ? 2 * static_cast<int64_t>(s.layers) + 1 : 1);
  w.key("precision");
  w.str(s.precision);
  w.key("algo_id");
  w.integer(s.algo_id);
  w.key("path");
  w.str(s.path.name);
  w.key("candidates");
  w.raw(s.candidates);
  w.key("compute_capability");
  w.str(std::to_string(s.target->cc_major) + "." + std::to_string(s.target->cc_minor));
  w.key("pinned");
  w.boolean(s.pinned);
  w.key("workspace_bytes");
  w.integer(static_cast<int64_t>(s.workspace_bytes));
  w.key("gpu_relu");
  w.boolean(s.path.relu == 1);
  w.close('}');
  return w.out;
}

std::string io_spec_json(const Session& s) {
  // Only fp16 exchanges half floats with the caller; the other precisions use float32, the same
  // split row_snr makes when reading decoded output.
  const char* dtype = s.precision_code == kFp16 ? "float16" : "float32";
  ksjson::Writer w('{');
  w.key("inputs");
  tensor_spec(w, "x", dtype, s.m, s.k);
  w.key("outputs");
  tensor_spec(w, "y", dtype, s.m, s.k);
  w.key("supports_batch");
  w.boolean(false);
  w.key("supports_concurrency");
  w.boolean(false);
  w.key("timer");
  w.str("cublaslt");
  w.close('}');
  return w.out;
}

}  // namespace ks_lt
