#include "core/measure/harness.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/eval/eval_set.h"
#include "core/measure/error_text.h"
#include "core/measure/eval_metrics.h"
#include "core/measure/fidelity.h"
#include "core/measure/probes.h"
#include "core/model/stopped.h"
#include "core/stats/latency_stats.h"

namespace ks {

namespace {

const std::vector<int64_t> kKeptIterations = {8, 17, 26, 29};

Json nonZeroOrNull(const std::optional<double>& v) {
  if (!v || *v == 0.0) return nullptr;
  return *v;
}

Json keyOf(const Json& fidelity, const char* key) {
  if (!fidelity.isObject()) return nullptr;
  return fidelity.get(key);
}

class Attempt {
 public:
  Attempt(Backend& backend, const Target& target, const Workload& workload, const Variant& variant,
          const MeasureConfig& config, const MeasureOptions& options)
      : backend_(backend), target_(target), workload_(workload), variant_(variant), config_(config),
        options_(options), clock_(options.clock ? *options.clock : HarnessClock::steady()) {}

  ~Attempt() { close(); }

  AttemptStats run();

 private:
  void close() {
    if (!session_) return;
    try {
      session_->close();
    } catch (...) {
    }
    session_.reset();
  }
  void check() const { checkStop(options_.stopCheck); }
  double now() const { return clock_.now(); }

  Backend& backend_;
  const Target& target_;
  const Workload& workload_;
  const Variant& variant_;
  const MeasureConfig& config_;
  const MeasureOptions& options_;
  HarnessClock& clock_;
  std::unique_ptr<Session> session_;
};

AttemptStats Attempt::run() {
  const double t0 = now();
  const std::shared_ptr<const NDArrayMap> inputs = workload_.inputs();

  const double tl = now();
  session_ = backend_.load(variant_, target_);
  const double loadS = now() - tl;
  if (config_.prepareOnly) {
    close();
    return {Json::object({{"load_s", loadS}, {"prepared", true}}), std::nullopt};
  }

  check();
  const NDArrayMap main = session_->prepare(*inputs);

  const size_t k = static_cast<size_t>(std::max<int64_t>(1, config_.rotateK));
  std::shared_ptr<const EvalSet> evalSetP;
  if (workload_.eval) evalSetP = evalSet(workload_, inputs.get());
  std::vector<NDArrayMap> prepared;
  if (evalSetP) {
    const size_t n = config_.eval ? evalSetP->samples.size() : std::min(k, evalSetP->samples.size());
    for (size_t i = 0; i < n; ++i) prepared.push_back(session_->prepare(evalSetP->samples[i]));
  }
  std::vector<NDArrayMap> rotation;
  if (prepared.empty()) {
    rotation.push_back(main);
  } else {
    rotation.assign(prepared.begin(), prepared.begin() + static_cast<std::ptrdiff_t>(std::min(k, prepared.size())));
  }

  const double tw = now();
  const double tc = now();
  NDArrayMap cold = session_->predict(main);
  const double coldMs = (now() - tc) * 1000.0;
  for (int64_t i = 0; i + 1 < config_.warmupIters; ++i) {
    check();
    session_->predict(rotation[static_cast<size_t>(i) % rotation.size()]);
  }
  const double warmupS = now() - tw;

  const double tt = now();
  TimedLoopResult loop =
      session_->timedLoop(rotation, kKeptIterations, config_.maxIters, config_.minIters, options_.progress,
                          config_.minSeconds, options_.stopCheck, std::max<int64_t>(0, config_.warmupIters));
  const double loopS = now() - tt;

  // After the timed loop, so that the profiled copy runs on the inputs the session ran (a backend
  // may keep them) and its extra session does not sit between the warm-up and the timing.
  const double tp = now();
  Json placement = nullptr;
  if (config_.eval) {
    if (auto report = backend_.placement(*session_)) placement = Json(std::move(*report));
  }
  const double placementS = now() - tp;

  Json stats = latencyStats(loop.latencies);
  JsonObject& s = stats.asObject();
  const BurstAndDrift bd = burstAndDrift(loop.latencies);
  s.set("burst_ms", bd.burstMs);
  s.set("drift", bd.drift);
  const double ips = s.at("ips").asDouble();

  s.set("load_s", loadS);
  s.set("cold_ms", coldMs);
  s.set("placement", std::move(placement));
  s.set("timer", session_->timer());
  s.set("py_ips", nullptr);

  const Json flops = nonZeroOrNull(workload_.flops);
  const Json bytes = nonZeroOrNull(variant_.bytes ? std::optional<double>(static_cast<double>(*variant_.bytes))
                                                   : std::nullopt);
  s.set("gflops", flops.isNull() ? Json(nullptr) : Json(flops.asDouble() / 1e9));
  s.set("tops", flops.isNull() ? Json(nullptr) : Json(flops.asDouble() * ips / 1e12));
  if (workload_.tokensPerInference && *workload_.tokensPerInference != 0) {
    s.set("tokens_per_s", static_cast<double>(*workload_.tokensPerInference) * ips);
  } else {
    s.set("tokens_per_s", nullptr);
  }
  s.set("weight_mb", bytes.isNull() ? Json(nullptr) : Json(bytes.asDouble() / 1e6));
  s.set("gbps", bytes.isNull() ? Json(nullptr) : Json(bytes.asDouble() * ips / 1e9));
  s.set("intensity", flops.isNull() || bytes.isNull() ? Json(nullptr) : Json(flops.asDouble() / bytes.asDouble()));

  std::shared_ptr<const NDArrayMap> workloadRef;
  const NDArrayMap* reference = nullptr;
  if (options_.reference) {
    reference = &*options_.reference;
  } else {
    workloadRef = workload_.reference();
    reference = workloadRef.get();
  }
  const Json fidelity = reference ? outputFidelity(*reference, cold, workload_.outputKind) : Json(nullptr);
  s.set("fidelity_db", keyOf(fidelity, "snr_db"));
  s.set("fidelity_top1", keyOf(fidelity, "top1"));
  s.set("fidelity_cos", keyOf(fidelity, "cosine"));
  Json task = nullptr;
  for (const char* name : {"argmax_agree", "token_cosine"}) {
    const Json v = keyOf(fidelity, name);
    if (!v.isNull()) {
      task = Json::array({name, v});
      break;
    }
  }
  s.set("fidelity_task", std::move(task));
  s.set("eval", nullptr);
  s.set("gate_pass", !workload_.eval && config_.eval ? passesGate(fidelity, workload_.gate) : Json(nullptr));
  s.set("gate_pass_strict", nullptr);
  s.set("gate_margin", nullptr);
  s.set("timed_check", nullptr);

  if (options_.partial) options_.partial(stats);

  double checkS = 0.0, evalS = 0.0;
  if (evalSetP) {
    const double te = now();
    const std::vector<NDArrayMap>& toRun = config_.eval ? prepared : rotation;
    std::vector<NDArrayMap> collected;
    for (const NDArrayMap& item : toRun) {
      check();
      collected.push_back(session_->predict(item));
      if (collected.size() == rotation.size()) checkS = now() - te;
    }
    if (rotation.size() >= 2) {
      Json verdict = nullptr;
      for (const auto& [i, outputs] : loop.kept) {
        const bool same = sameOutput(outputs, collected.at(static_cast<size_t>(i) % rotation.size()));
        if (!same) {
          verdict = false;
          break;
        }
        verdict = true;
      }
      s.set("timed_check", verdict);
    }
    if (config_.eval) {
      const Json metrics = evalMetrics(workload_.outputKind, evalSetP->reference, collected, evalSetP->inputs);
      s.set("eval", metrics);
      const GateVerdict gate = checkGate(metrics, Json(workload_.gate));
      s.set("gate_pass", gate.pass);
      s.set("gate_margin", gate.margin);
      s.set("gate_pass_strict",
            checkGate(metrics, workload_.gateStrict ? Json(*workload_.gateStrict) : Json(nullptr)).pass);
      const Json mode = cudaMathMismatch(target_, workload_, variant_, metrics.isObject() ? metrics.get("snr_db")
                                                                                          : Json(nullptr));
      if (!mode.isNull()) {
        s.set("math_mode", mode);
        s.set("gate_pass", false);
        s.set("gate_pass_strict", false);
      }
    }
    if (s.at("timed_check") == Json(false)) {
      s.set("gate_pass", false);
      s.set("gate_pass_strict", false);
    }
    evalS = now() - te - checkS;
  }

  const double seconds = probeSeconds(config_.minSeconds);
  const double tprobe = now();
  JsonObject probes;
  for (const std::string& key : probeKeys()) probes.set(key, nullptr);
  if (config_.probes == "standard" || config_.probes == "deep") {
    const ProbeRate rate = probeRate(*session_, rotation, options_.stopCheck, seconds, clock_);
    const double r = rate.ips;
    s.set("probe_ips", r);
    auto fill = [&](JsonObject figures) {
      for (auto& [key, v] : figures) probes.set(key, std::move(v));
    };
    fill(concurrencyProbe(*session_, main, r, options_.stopCheck, seconds));
    fill(batchProbe(*session_, main, r, options_.stopCheck, seconds, clock_));
    if (target_.role == "npu") {
      fill(wakeProbe(*session_, main, rate.medianMs, options_.stopCheck, clock_));
      if (config_.probes == "deep") {
        fill(deepProbes(backend_, target_, variant_, *session_, main, *inputs, loadS, seconds, r,
                        options_.stopCheck, options_.rivalVariant, clock_));
      }
    }
  }
  for (auto& [key, v] : probes) s.set(key, std::move(v));

  s.set("warmup_s", warmupS);
  s.set("loop_s", loopS);
  s.set("check_s", checkS);
  s.set("eval_s", evalS);
  s.set("placement_s", placementS);
  s.set("probe_s", now() - tprobe);
  s.set("attempt_s", now() - t0);

  AttemptStats result{std::move(stats), std::nullopt};
  if (config_.eval) result.rawOutput = std::move(cold);
  close();
  return result;
}

}  // namespace

double probeSeconds(double minSeconds) {
  const double s = minSeconds / 6.0;
  return std::isnan(s) ? 0.25 : std::max(s, 0.25);
}

AttemptStats measure(Backend& backend, const Target& target, const Workload& workload, const Variant& variant,
                     const MeasureConfig& config, const MeasureOptions& options) {
  try {
    Attempt attempt(backend, target, workload, variant, config, options);
    return attempt.run();
  } catch (const Stopped&) {
    throw;
  } catch (...) {
    return {Json::object({{"error", describeError(std::current_exception())}}), std::nullopt};
  }
}

bool sameOutput(const NDArrayMap& a, const NDArrayMap& b) {
  for (const auto& [name, x] : a) {
    const NDArray* y = b.find(name);
    if (!y || x.size() != y->size() || !x.dtype().isFloat()) continue;
    const std::vector<double> xv = x.toFloat64List(), yv = y->toFloat64List();
    const double p = fidelity::norm(xv) * fidelity::norm(yv);
    if (p != 0.0) {
      if (fidelity::dot(xv, yv) / p < 0.999) return false;
    } else {
      for (size_t i = 0; i < xv.size(); ++i) {
        if (!(xv[i] == yv[i])) return false;
      }
    }
  }
  return true;
}

Json cudaMathMismatch(const Target& target, const Workload& workload, const Variant& variant, const Json& snrDb) {
  if (!snrDb.isNumber() || workload.kind != "peak" || target.id().rfind("onnxruntime:cuda", 0) != 0) return nullptr;
  const double snr = snrDb.asDouble();
  if (variant.precision == "fp32" && snr < 69.0) return "ran as TF32";
  if (variant.precision == "tf32" && snr >= 69.0) return "ran as FP32";
  return nullptr;
}

}  // namespace ks
