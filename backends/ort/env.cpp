#include "backends/ort/env.h"

#include "backends/ort/ort_api.h"
#include "backends/ort/runtime_log.h"
#include "backends/ort/target_def.h"

#include <cstdlib>
#include <mutex>

namespace ks_ort {

const std::vector<std::string> kCpuPrecisions = {"fp32", "a8w8", "w8", "w4", "xint8"};

namespace {
// Heap objects that are never destroyed: sessions may outlive static destruction.
std::mutex& g_mu = *new std::mutex;
OrtEnv* g_env = nullptr;
}  // namespace

OrtEnv* env() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_env) return g_env;
  const OrtApi& api = ort();
  OrtEnv* e = nullptr;
  // The runtime's telemetry would write a device id and an event database under ~/.cache, outside
  // the data folder, and report sessions: its switch is read when the environment is made.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  // Warnings and worse, as plain text in our log rather than coloured lines on the terminal.
  check(api.CreateEnvWithCustomLogger(runtime_log, nullptr, ORT_LOGGING_LEVEL_WARNING, "kestrum", &e));
  if (OrtStatus* st = api.DisableTelemetryEvents(e)) api.ReleaseStatus(st);
  g_env = e;
  return g_env;
}

}  // namespace ks_ort
