// An in-test backend and session on a virtual clock: each inference costs a chosen number of virtual
// seconds, the model doubles its input "x" into "y", and every call is logged.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/measure/clock.h"
#include "core/model/backend.h"
#include "core/model/session.h"
#include "core/model/stopped.h"
#include "tests/core/measure/virtual_clock.h"

namespace ks::test {

// What the doubles should do. Sessions and backend keep a reference and read it at each call, so a
// test can change a field between calls.
struct Behaviour {
  double latency = 0.002;                   // virtual seconds per inference
  std::function<double(double idle)> wake;  // extra seconds after an idle time
  double scale = 2.0;                       // y = scale * x
  int64_t loopIters = 30;
  std::vector<double> loopLatencies;        // overrides loopIters when set
  // Called with each kept output of the timed loop and its iteration index before the output is
  // stored, so a test can make chosen iterations differ from the model.
  std::function<void(NDArrayMap&, int64_t index)> perturbKept;
  bool supportsBatch = true;
  bool supportsConcurrency = true;
  std::vector<double> concurrencyRates;     // answers of concurrencyIps in turn; empty: unsupported
  std::optional<std::pair<double, double>> contention;
  double batchCallSeconds = -1;             // virtual seconds per predictBatch; -1: 16 x latency
  std::string failOn;                       // "load", "prepare", "predict", "loop", "placement"
  std::string failText = "backend failed";
  // The doubles only raise `Log::stop`; the stop check a test passes in has to read it. A negative
  // value turns this off.
  int64_t stopAfterPredicts = -1;           // the stop check answers true after this many predicts
};

// Shared by a backend and its sessions, so `calls` gives one order across all of them.
struct Log {
  std::vector<std::string> calls;
  // Counts successful loads by the backend; a session built directly adds to `closed` but not
  // here.
  int opened = 0;
  int closed = 0;
  int64_t predicts = 0;
  // Stays -1 until a timed loop gets past its stop and failure checks, then holds the latest
  // loop's value.
  int64_t loopWarmup = -1;
  std::vector<std::vector<NDArrayMap>> loopInputs;
  bool stop = false;
};

// Borrows the behaviour, log and clock, which must outlive it.
class DoubleSession : public Session {
 public:
  DoubleSession(const Behaviour& b, Log& log, VirtualClock& clock, std::string where)
      : b_(b), log_(log), clock_(clock), where_(std::move(where)) {}

  bool supportsBatch() const override { return b_.supportsBatch; }
  bool supportsConcurrency() const override { return b_.supportsConcurrency; }
  std::string timer() const override { return "native"; }

  NDArrayMap prepare(const NDArrayMap& inputs) override {
    log_.calls.push_back("prepare@" + where_);
    if (b_.failOn == "prepare") throw std::runtime_error(b_.failText);
    NDArrayMap out;
    for (const auto& [k, v] : inputs) out.set(k, v.astype(DType::float32));
    return out;
  }
  // Neither logs nor moves the clock, so single, batch and loop calls can share it and charge
  // their own time. With the default scale {1, 2} becomes {2, 4}.
  NDArrayMap model(const NDArrayMap& inputs) const {
    const NDArray& x = inputs.at("x");
    NDArray y = NDArray::zeros(DType::float32, x.shape());
    for (size_t i = 0; i < x.size(); ++i) y.setDouble(i, x.getDouble(i) * b_.scale);
    return {{"y", y}};
  }
  // A failing call is logged but not counted, and costs no time.
  NDArrayMap predict(const NDArrayMap& inputs) override {
    log_.calls.push_back("predict@" + where_);
    if (b_.failOn == "predict") throw std::runtime_error(b_.failText);
    ++log_.predicts;
    // Tested after the increment, so a value of 3 raises the flag during the third inference;
    // nothing here lowers it again.
    if (b_.stopAfterPredicts >= 0 && log_.predicts >= b_.stopAfterPredicts) log_.stop = true;
    // The wake cost depends on all sleep since the last inference, so `idle` has to be read before
    // it is cleared; a second inference right after sees an idle time of 0.
    clock_.t += b_.latency + (b_.wake ? b_.wake(clock_.idle) : 0.0);
    clock_.idle = 0.0;
    return model(inputs);
  }
  // Leaves `predicts` and `idle` untouched. By default 16 sets at 2 ms cost 0.032 s.
  std::vector<NDArrayMap> predictBatch(const std::vector<NDArrayMap>& sets) override {
    log_.calls.push_back("batch@" + where_);
    clock_.t += b_.batchCallSeconds >= 0 ? b_.batchCallSeconds : b_.latency * static_cast<double>(sets.size());
    std::vector<NDArrayMap> out;
    for (const auto& s : sets) out.push_back(model(s));
    return out;
  }
  // Runs no real loop: the latencies come from the behaviour, and the limits on iterations and
  // time are ignored. By default that is 30 iterations of 2 ms, or 0.06 s on the clock. The stop
  // check is asked once, before anything else can fail.
  TimedLoopResult timedLoop(const std::vector<NDArrayMap>& sets, const std::vector<int64_t>& keep, int64_t,
                            int64_t, ProgressFn progress, double, StopCheck stopCheck,
                            int64_t warmupIters) override {
    log_.calls.push_back("loop@" + where_);
    if (stopCheck && stopCheck()) throw Stopped();
    if (b_.failOn == "loop") throw std::runtime_error(b_.failText);
    log_.loopWarmup = warmupIters;
    log_.loopInputs.push_back(sets);
    TimedLoopResult r;
    r.latencies = b_.loopLatencies;
    if (r.latencies.empty()) r.latencies.assign(static_cast<size_t>(b_.loopIters), b_.latency);
    for (double l : r.latencies) clock_.t += l;
    const auto n = static_cast<int64_t>(r.latencies.size());
    // Iteration i uses set i modulo the number of sets, so with 3 sets iteration 7 takes set 1;
    // `sets` must not be empty. Indices past the end of the run are left out of `kept`.
    for (int64_t i : keep) {
      if (i >= n) continue;
      NDArrayMap out = model(sets[static_cast<size_t>(i) % sets.size()]);
      if (b_.perturbKept) b_.perturbKept(out, i);
      r.kept[i] = std::move(out);
    }
    if (progress) progress(1.0);
    return r;
  }
  std::optional<double> concurrencyIps(const NDArrayMap&, int64_t streams, int64_t iters, StopCheck) override {
    log_.calls.push_back("concurrency" + std::to_string(streams) + "x" + std::to_string(iters));
    // The call is logged even when no rate is left, so a test can still see the stream and
    // iteration counts asked for.
    if (next_ >= b_.concurrencyRates.size()) return std::nullopt;
    return b_.concurrencyRates[next_++];
  }
  std::optional<std::pair<double, double>> contentionIps(Session&, const NDArrayMap&, const NDArrayMap&,
                                                         int64_t iters, StopCheck) override {
    log_.calls.push_back("contention x" + std::to_string(iters));
    return b_.contention;
  }
  void close() override {
    // A second close changes nothing, so `opened` and `closed` can be compared even if a session
    // is closed twice.
    if (closed_) return;
    closed_ = true;
    ++log_.closed;
    log_.calls.push_back("close@" + where_);
  }

 private:
  const Behaviour& b_;
  Log& log_;
  VirtualClock& clock_;
  std::string where_;
  size_t next_ = 0;
  bool closed_ = false;
};

class DoubleBackend : public Backend {
 public:
  DoubleBackend(std::string name, std::vector<Target> targets, Behaviour& b, Log& log, VirtualClock& clock)
      : name_(std::move(name)), targets_(std::move(targets)), b_(b), log_(log), clock_(clock) {}

  std::string name() const override { return name_; }
  std::string format() const override { return "onnx"; }
  bool available() override { return true; }
  std::optional<std::string> reason() const override { return std::nullopt; }
  const std::vector<Target>& allTargets() override { return targets_; }
  JsonObject versions() override { return {}; }
  // The failure comes before the clock and `opened` change, so a failed load counts as no session.
  // The session gets references to the caller's objects, not to this backend.
  std::unique_ptr<Session> load(const Variant& variant, const Target& target) override {
    log_.calls.push_back("load " + variant.id + "@" + target.key);
    if (b_.failOn == "load") throw std::runtime_error(b_.failText);
    clock_.t += loadSeconds;
    ++log_.opened;
    return std::make_unique<DoubleSession>(b_, log_, clock_, target.key);
  }
  std::optional<JsonObject> placement(Session&) override {
    log_.calls.push_back("placement");
    if (b_.failOn == "placement") throw std::runtime_error(b_.failText);
    return JsonObject{{"CPUExecutionProvider", 3}};
  }

  double loadSeconds = 0.5;

 private:
  std::string name_;
  std::vector<Target> targets_;
  Behaviour& b_;
  Log& log_;
  VirtualClock& clock_;
};

inline Target makeTarget(const std::string& backend, const std::string& key, const std::string& role,
                         bool isAuto = false) {
  Target t;
  t.backend = backend;
  t.key = key;
  t.role = role;
  t.name = key;
  t.precisions = {"fp32"};
  // The option is absent, not false, on an ordinary target.
  if (isAuto) t.options.set("auto", true);
  return t;
}

}  // namespace ks::test
