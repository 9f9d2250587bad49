/*
 * Takes one variant through a single attempt on one session and turns what it observes into a flat
 * JSON record. Each phase leaves its results in the attempt's fields for later ones: the cold
 * outputs feed the fidelity figures, and the kept loop outputs are compared with a later rerun.
 * The record starts as the latency statistics and is extended in place, with nulls written first
 * and overwritten once a figure is known. Gates are settled late, because a failed output check or
 * a wrong math mode overrides a pass.
 */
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

// Timed-loop iterations whose outputs are kept for the later check. Each is matched to its input
// by index modulo the rotation size: with four inputs they fall on positions 0, 1, 2 and 1.
const std::vector<int64_t> kKeptIterations = {8, 17, 26, 29};

// Zero counts as unknown, so figures derived from it become null and the intensity never divides
// by zero bytes.
Json nonZeroOrNull(const std::optional<double>& v) {
  if (!v || *v == 0.0) return nullptr;
  return *v;
}

Json keyOf(const Json& fidelity, const char* key) {
  if (!fidelity.isObject()) return nullptr;
  return fidelity.get(key);
}

// Holds references to all its arguments, so they must outlive it; measure() keeps it on the stack
// for one run().
class Attempt {
 public:
  Attempt(Backend& backend, const Target& target, const Workload& workload, const Variant& variant,
          const MeasureConfig& config, const MeasureOptions& options)
      : backend_(backend), target_(target), workload_(workload), variant_(variant), config_(config),
        options_(options), clock_(options.clock ? *options.clock : Clock::system()) {}

  // Covers the paths where run() throws. After a normal run the session is already gone and this
  // does nothing.
  ~Attempt() { close(); }

  AttemptStats run();

 private:
  // Swallows errors because the destructor calls it, possibly while another exception unwinds. The
  // reset makes a second call harmless.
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

  void load();
  void prepareRotation();
  void warmUp();
  void timeLoop();
  void profilePlacement();
  void throughputFigures(JsonObject& s) const;
  void fidelityFigures(JsonObject& s) const;
  void checkAndEvaluate(JsonObject& s);
  void probe(JsonObject& s);

  Backend& backend_;
  const Target& target_;
  const Workload& workload_;
  const Variant& variant_;
  const MeasureConfig& config_;
  const MeasureOptions& options_;
  Clock& clock_;
  std::unique_ptr<Session> session_;

  // What the phases leave for the ones after them.
  std::shared_ptr<const NDArrayMap> inputs_;
  // The workload's own inputs as the session takes them; used for the cold run and most probes,
  // while timing uses rotation_.
  NDArrayMap main_;
  std::shared_ptr<const EvalSet> evalSet_;
  std::vector<NDArrayMap> prepared_;  // the eval samples as the session takes them
  std::vector<NDArrayMap> rotation_;  // what the warm-up and the timed loop cycle through
  NDArrayMap cold_;
  TimedLoopResult loop_;
  Json placement_ = nullptr;
  double loadS_ = 0, coldMs_ = 0, warmupS_ = 0, loopS_ = 0, placementS_ = 0, checkS_ = 0, evalS_ = 0;
};

// The phases in the order they run; each is timed on the attempt's clock.
AttemptStats Attempt::run() {
  const double t0 = now();
  inputs_ = workload_.inputs();
  load();
  // Ends before any inference, so the record has only the load time and the prepared mark.
  if (config_.prepareOnly) {
    close();
    return {Json::object({{"load_s", loadS_}, {"prepared", true}}), std::nullopt};
  }
  check();
  main_ = session_->prepare(*inputs_);
  profilePlacement();
  prepareRotation();
  warmUp();
  timeLoop();

  Json stats = latencyStats(loop_.latencies);
  // A reference into stats: each figure set through s lands in the record, and s must not be used
  // once stats is moved out below.
  JsonObject& s = stats.asObject();
  throughputFigures(s);
  fidelityFigures(s);
  // Called before the rerun and the probes, so the copy holds timing and fidelity, while the eval
  // and timed_check entries are still null.
  if (options_.partial) options_.partial(stats);
  checkAndEvaluate(s);
  const double tprobe = now();
  probe(s);

  s.set("warmup_s", warmupS_);
  s.set("loop_s", loopS_);
  s.set("check_s", checkS_);
  s.set("eval_s", evalS_);
  s.set("placement_s", placementS_);
  s.set("probe_s", now() - tprobe);
  s.set("attempt_s", now() - t0);

  AttemptStats result{std::move(stats), std::nullopt};
  // Moved only now because fidelityFigures reads the cold outputs earlier.
  if (config_.eval) result.rawOutput = std::move(cold_);
  close();
  return result;
}

void Attempt::load() {
  const double tl = now();
  session_ = backend_.load(variant_, target_);
  // Covers the backend's load alone, without input preparation; the deep probes later divide it by
  // the time of a second load.
  loadS_ = now() - tl;
}

// Chooses the inputs to cycle through. With rotateK 4 and 10 samples, an eval run prepares all 10
// and rotates the first 4, while a run without eval prepares just 4. A rotateK of 0 or less counts
// as 1.
void Attempt::prepareRotation() {
  const size_t k = static_cast<size_t>(std::max<int64_t>(1, config_.rotateK));
  if (workload_.eval) evalSet_ = evalSet(workload_, inputs_.get());
  if (evalSet_) {
    const size_t n = config_.eval ? evalSet_->samples.size() : std::min(k, evalSet_->samples.size());
    for (size_t i = 0; i < n; ++i) prepared_.push_back(session_->prepare(evalSet_->samples[i]));
  }
  // Without eval samples the main inputs stand in, so the rotation is never empty and the modulo
  // indexing elsewhere holds.
  if (prepared_.empty()) {
    rotation_.push_back(main_);
  } else {
    rotation_.assign(prepared_.begin(), prepared_.begin() + static_cast<std::ptrdiff_t>(std::min(k, prepared_.size())));
  }
}

void Attempt::warmUp() {
  const double tw = now();
  const double tc = now();
  // The first inference uses the main inputs, not a rotation sample, because its outputs are
  // compared with the reference for those inputs.
  cold_ = session_->predict(main_);
  coldMs_ = (now() - tc) * 1000.0;
  // The cold inference counts as the first warm-up iteration: warmupIters 5 gives four more here,
  // and 1 or less gives none.
  for (int64_t i = 0; i + 1 < config_.warmupIters; ++i) {
    check();
    session_->predict(rotation_[static_cast<size_t>(i) % rotation_.size()]);
  }
  warmupS_ = now() - tw;
}

void Attempt::timeLoop() {
  const double tt = now();
  // Leaves the latencies for the statistics and the kept outputs for checkAndEvaluate, which
  // relies on iteration i having used rotation entry i modulo the size.
  loop_ = session_->timedLoop(rotation_, kKeptIterations, config_.maxIters, config_.minIters, options_.progress,
                              config_.minSeconds, options_.stopCheck, std::max<int64_t>(0, config_.warmupIters));
  loopS_ = now() - tt;
}

// Before the session first runs, so that the partial figures carry it: an entry whose worker dies
// after its partial keeps a residency that can still count. Done before the cold inference, it sits
// beside no timing.
void Attempt::profilePlacement() {
  const double tp = now();
  if (config_.eval) {
    // When the backend has no report, placement_ stays null and is recorded so.
    if (auto report = backend_.placement(*session_)) placement_ = Json(std::move(*report));
  }
  placementS_ = now() - tp;
}

void Attempt::throughputFigures(JsonObject& s) const {
  const BurstAndDrift bd = burstAndDrift(loop_.latencies);
  s.set("burst_ms", bd.burstMs);
  s.set("drift", bd.drift);
  // Relies on latencyStats having stored "ips"; the rate figures below scale with it.
  const double ips = s.at("ips").asDouble();

  s.set("load_s", loadS_);
  s.set("cold_ms", coldMs_);
  s.set("placement", placement_);
  s.set("timer", session_->timer());
  s.set("py_ips", nullptr);

  const Json flops = nonZeroOrNull(workload_.flops);
  const Json bytes = nonZeroOrNull(variant_.bytes ? std::optional<double>(static_cast<double>(*variant_.bytes))
                                                   : std::nullopt);
  // For 2e9 flops, 1e7 weight bytes and 500 inferences per second: gflops 2, tops 1, weight_mb 10,
  // gbps 5 and intensity 200 flops per byte.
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
}

void Attempt::fidelityFigures(JsonObject& s) const {
  // Keeps the workload's reference alive while the raw pointer below is in use.
  std::shared_ptr<const NDArrayMap> workloadRef;
  const NDArrayMap* reference = nullptr;
  if (options_.reference) {
    reference = &*options_.reference;
  } else {
    workloadRef = workload_.reference();
    reference = workloadRef.get();
  }
  const Json fidelity = reference ? outputFidelity(*reference, cold_, workload_.outputKind) : Json(nullptr);
  s.set("fidelity_db", keyOf(fidelity, "snr_db"));
  s.set("fidelity_top1", keyOf(fidelity, "top1"));
  s.set("fidelity_cos", keyOf(fidelity, "cosine"));
  Json task = nullptr;
  // The first metric present wins and is stored with its name, for example ["argmax_agree", 0.98].
  for (const char* name : {"argmax_agree", "token_cosine"}) {
    const Json v = keyOf(fidelity, name);
    if (!v.isNull()) {
      task = Json::array({name, v});
      break;
    }
  }
  s.set("fidelity_task", std::move(task));
  // These nulls keep the keys in the record when checkAndEvaluate returns early for lack of an
  // eval set.
  s.set("eval", nullptr);
  // Without an eval set, the fidelity of the cold run decides the gate. With one, this stays null
  // until the eval metrics are known.
  s.set("gate_pass", !workload_.eval && config_.eval ? passesGate(fidelity, workload_.gate) : Json(nullptr));
  s.set("gate_pass_strict", nullptr);
  s.set("gate_margin", nullptr);
  s.set("timed_check", nullptr);
}

// The outputs the timed loop kept against the same inputs run again, and the eval-set metrics and gates.
void Attempt::checkAndEvaluate(JsonObject& s) {
  if (!evalSet_) return;
  const double te = now();
  // The rotation is a prefix of the prepared samples, so in both cases the first outputs collected
  // line up with the rotation positions.
  const std::vector<NDArrayMap>& toRun = config_.eval ? prepared_ : rotation_;
  std::vector<NDArrayMap> collected;
  for (const NDArrayMap& item : toRun) {
    check();
    collected.push_back(session_->predict(item));
    // The time up to here belongs to the check, as the rotation has been rerun; the remaining
    // samples count as evaluation time.
    if (collected.size() == rotation_.size()) checkS_ = now() - te;
  }
  // With a single rotation input no comparison is made and timed_check stays null.
  if (rotation_.size() >= 2) {
    // Stays null if the loop kept nothing, and turns false at the first mismatch. Kept iteration
    // 17 with four inputs is compared with collected output 1.
    Json verdict = nullptr;
    for (const auto& [i, outputs] : loop_.kept) {
      const bool same = sameOutput(outputs, collected.at(static_cast<size_t>(i) % rotation_.size()));
      if (!same) {
        verdict = false;
        break;
      }
      verdict = true;
    }
    s.set("timed_check", verdict);
  }
  if (config_.eval) {
    const Json metrics = evalMetrics(workload_.outputKind, evalSet_->reference, collected, evalSet_->inputs);
    s.set("eval", metrics);
    const GateVerdict gate = checkGate(metrics, Json(workload_.gate));
    s.set("gate_pass", gate.pass);
    s.set("gate_margin", gate.margin);
    s.set("gate_pass_strict",
          checkGate(metrics, workload_.gateStrict ? Json(*workload_.gateStrict) : Json(nullptr)).pass);
    const Json mode = cudaMathMismatch(target_, workload_, variant_, metrics.isObject() ? metrics.get("snr_db")
                                                                                        : Json(nullptr));
    // A wrong math mode fails both gates whatever the metrics say; the margin stays as measured.
    if (!mode.isNull()) {
      s.set("math_mode", mode);
      s.set("gate_pass", false);
      s.set("gate_pass_strict", false);
    }
  }
  // Applies without eval too: a mismatch then turns the null gates into false.
  if (s.at("timed_check") == Json(false)) {
    s.set("gate_pass", false);
    s.set("gate_pass_strict", false);
  }
  // What is left after the rerun of the rotation: the other samples, the metrics and the gates.
  evalS_ = now() - te - checkS_;
}

void Attempt::probe(JsonObject& s) {
  const double seconds = probeSeconds(config_.minSeconds);
  JsonObject probes;
  // Every probe key is present as null first, so records have the same probe keys at every probe
  // level; probe_ips is added only when probes run.
  for (const std::string& key : probeKeys()) probes.set(key, nullptr);
  if (config_.probes == "standard" || config_.probes == "deep") {
    // Gives the baseline the other probes divide by. A failure here is not absorbed and becomes
    // the attempt's error.
    const ProbeRate rate = probeRate(*session_, rotation_, options_.stopCheck, seconds, clock_);
    const double r = rate.ips;
    s.set("probe_ips", r);
    auto fill = [&](JsonObject figures) {
      for (auto& [key, v] : figures) probes.set(key, std::move(v));
    };
    fill(concurrencyProbe(*session_, main_, r, options_.stopCheck, seconds));
    fill(batchProbe(*session_, main_, r, options_.stopCheck, seconds, clock_));
    // Deep probes are nested under the npu role; on other targets "deep" measures the same as
    // "standard".
    if (target_.role == "npu") {
      fill(wakeProbe(*session_, main_, rate.medianMs, options_.stopCheck, clock_));
      if (config_.probes == "deep") {
        fill(deepProbes(backend_, target_, variant_, *session_, main_, *inputs_, loadS_, seconds, r,
                        options_.stopCheck, options_.rivalVariant, clock_));
      }
    }
  }
  for (auto& [key, v] : probes) s.set(key, std::move(v));
}

}  // namespace

JsonObject AttemptStats::takeStats() { return stats.isObject() ? std::move(stats.asObject()) : JsonObject(); }

double probeSeconds(double minSeconds) {
  const double s = minSeconds / 6.0;
  // NaN is handled apart because std::max would return it as its first argument. A minimum of 3 s
  // gives 0.5 s, and 0.6 s is raised to 0.25 s.
  return std::isnan(s) ? 0.25 : std::max(s, 0.25);
}

AttemptStats measure(Backend& backend, const Target& target, const Workload& workload, const Variant& variant,
                     const MeasureConfig& config, const MeasureOptions& options) {
  try {
    // Declared inside the try, so unwinding closes the session before a handler runs.
    Attempt attempt(backend, target, workload, variant, config, options);
    return attempt.run();
  } catch (const Stopped&) {
    // Passed on so that the caller can tell a requested stop from a failed attempt.
    throw;
  } catch (...) {
    return {Json::object({{"error", describeError(std::current_exception())}}), std::nullopt};
  }
}

bool sameOutput(const NDArrayMap& a, const NDArrayMap& b) {
  for (const auto& [name, x] : a) {
    const NDArray* y = b.find(name);
    // Outputs that cannot be compared are skipped, so two maps with no comparable output count as
    // the same.
    if (!y || x.size() != y->size() || !x.dtype().isFloat()) continue;
    const std::vector<double> xv = x.toFloat64List(), yv = y->toFloat64List();
    const double p = fidelity::norm(xv) * fidelity::norm(yv);
    if (p != 0.0) {
      // Cosine test: (3, 4) against (4, 3) gives 24 / 25 = 0.96 and fails.
      if (fidelity::dot(xv, yv) / p < 0.999) return false;
    } else {
      // A zero norm leaves the cosine undefined, so elements must match exactly: all zeros agree
      // with all zeros but not with one nonzero value.
      for (size_t i = 0; i < xv.size(); ++i) {
        if (!(xv[i] == yv[i])) return false;
      }
    }
  }
  return true;
}

Json cudaMathMismatch(const Target& target, const Workload& workload, const Variant& variant, const Json& snrDb) {
  // The rfind at position 0 is a prefix test, so ids with more text after the prefix match too.
  if (!snrDb.isNumber() || workload.kind != "peak" || target.id().rfind("onnxruntime:cuda", 0) != 0) return nullptr;
  const double snr = snrDb.asDouble();
  // An fp32 variant at 65 dB is reported as TF32, and a tf32 variant at exactly 69 dB as FP32.
  if (variant.precision == "fp32" && snr < 69.0) return "ran as TF32";
  if (variant.precision == "tf32" && snr >= 69.0) return "ran as FP32";
  return nullptr;
}

}  // namespace ks
