// Test doubles of the run driver: a scratch pack, a backend with CPU and two identical discrete GPU
// targets, and a scripted executor that charges a virtual clock for each attempt.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/driver/run_benchmark.h"
#include "core/model/model_test_support.h"
#include "core/model/suite.h"
#include "core/worker/box_executor.h"
#include "tests/core/measure/virtual_clock.h"

namespace kstest {

// A pack of one peak test and one network; the files exist but hold nothing a backend could load.
inline const char* kDriverManifest = R"({
 "suite": "driver-fixture", "suite_version": "1.0",
 "workloads": [
  {"id": "peak_fp16", "name": "Peak FP16", "kind": "peak", "flops": 2000000000.0, "inputs": "data/peak_in.npz",
   "variants": [{"format": "onnx", "precision": "fp16", "path": "models/peak_fp16.onnx"}]},
  {"id": "net", "name": "Net", "kind": "network", "flops": 1000000000.0, "inputs": "data/net_in.npz",
   "output_kind": "dense",
   "variants": [{"format": "onnx", "precision": "fp32", "path": "models/net_fp32.onnx"}]}
 ]})";

struct DriverPack {
  ScratchDir dir;
  ks::Suite suite;
  DriverPack() {
    dir.manifest(kDriverManifest);
    for (const char* f : {"data/peak_in.npz", "data/net_in.npz", "models/peak_fp16.onnx", "models/net_fp32.onnx"})
      dir.touch(f);
    suite = ks::loadSuite(dir.path());
  }
};

inline ks::Target target(const std::string& key, const std::string& role, const std::string& kind,
                         const std::string& model, const std::string& device) {
  ks::Target t;
  t.backend = "ort";
  t.key = key;
  t.role = role;
  t.name = role == "cpu" ? "Fake CPU" : "Fake GPU 16GB #" + device.substr(device.size() - 1);
  t.precisions = {"fp32", "fp16"};
  t.vendor = "Fake";
  t.device = {kind, model, device};
  return t;
}

inline std::shared_ptr<ListBackend> driverBackend(bool gpus = true) {
  std::vector<ks::Target> targets = {target("cpu", "cpu", "cpu", "Fake CPU 8-core", "cpu")};
  if (gpus) {
    targets.push_back(target("gpu0", "gpu", "dgpu", "Fake GPU 16GB", "gpu0"));
    targets.push_back(target("gpu1", "gpu", "dgpu", "Fake GPU 16GB", "gpu1"));
  }
  return std::make_shared<ListBackend>("ort", "onnx", targets);
}

// Stats an attempt of a step could give: counts as a peak figure and as a delivered result.
inline ks::JsonObject goodStats(double ips, double tops) {
  return ks::JsonObject{{"load_s", 0.5},     {"warmup_s", 0.2},  {"loop_s", 2.0},       {"ips", ips},
                        {"median_ms", 1.0},  {"tops", tops},     {"gate_pass", true},   {"gate_pass_strict", true},
                        {"placement", ks::Json::object({{"accel_pct", 100.0}})}};
}

// Answers each job with what `answer` gives; records jobs, their start times and the windows armed.
class ScriptedExecutor : public ks::BoxExecutor {
 public:
  using Answer = std::function<ks::AttemptResult(const ks::Job&, int call)>;
  ScriptedExecutor(Answer answer, ks::test::VirtualClock* clock, double attemptSeconds = 3.0)
      : answer_(std::move(answer)), clock_(clock), attemptSeconds_(attemptSeconds) {}

  ks::AttemptResult run(const ks::Job& job, const ks::ProgressFn& progress, const ks::CancelledFn&) override {
    std::lock_guard lock(mutex);
    jobs.push_back(job);
    starts.push_back(clock_ ? clock_->t : 0.0);
    if (progress) progress(0.5);
    if (clock_) clock_->t += attemptSeconds_;
    return answer_(job, static_cast<int>(jobs.size()) - 1);
  }

  ks::AttemptResult runBox(const ks::Job& job, const ks::ArmFn& arm, const ks::CancelledFn&) override {
    {
      std::lock_guard lock(mutex);
      boxJobs.push_back(job);
    }
    if (failBox) return ks::AttemptCrashed{"crashed (SIGSEGV)"};
    ks::BoxWindow w = arm();
    std::lock_guard lock(mutex);
    windows.push_back(w);
    return ks::AttemptDone{ks::JsonObject{{"iters_in_window", 500.0}, {"window_s", 5.0}, {"ips", 100.0},
                                          {"tops", boxTops}, {"start_lag_ms", 0.1}, {"gate_pass", true}},
                           std::nullopt};
  }

  void close() override { ++closes; }

  std::mutex mutex;
  std::vector<ks::Job> jobs;
  std::vector<double> starts;
  std::vector<ks::Job> boxJobs;
  std::vector<ks::BoxWindow> windows;
  std::atomic<int> closes{0};
  double boxTops = 40.0;
  bool failBox = false;

 private:
  Answer answer_;
  ks::test::VirtualClock* clock_;
  double attemptSeconds_;
};

// Every event of a run as JSON, in order.
struct EventLog {
  std::vector<ks::Json> events;
  ks::EventFn fn() {
    return [this](const ks::EngineEvent& e) { events.push_back(e.toJson()); };
  }
  std::vector<ks::Json> ofType(const std::string& type) const {
    std::vector<ks::Json> out;
    for (const ks::Json& e : events)
      if (e.at("event") == ks::Json(type)) out.push_back(e);
    return out;
  }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const ks::Json& e : ofType("log")) out.push_back(e.at("message").asString());
    return out;
  }
};

}  // namespace kstest
