/*
 * Runs ks::measure against a scripted backend on a virtual clock, so that times, rates and the
 * order of calls come out as known numbers. The fixture writes small input and reference files; a
 * test then changes the workload, the config or the backend's behaviour, measures, and reads both
 * the stats and the log of calls. Behaviour, log and clock are shared between the fixture and the
 * backend, so a test that counts calls over several runs clears the log before each further one.
 * Tables at the end check the helpers cudaMathMismatch, sameOutput and probeSeconds directly.
 */
#include "core/measure/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/measure/probes.h"
#include "core/model/stopped.h"
#include "tests/core/measure/session_double.h"
#include "tests/core/measure/stats_keys.h"
#include "tests/core/results/temp_dir.h"

using ks::DType;
using ks::Json;
using ks::JsonObject;
using ks::MeasureConfig;
using ks::NDArray;
using ks::NDArrayMap;
using ks::Target;
using ks::Variant;
using ks::Workload;
using namespace ks::test;

namespace {

NDArray f32(NDArray::Shape shape, const std::vector<float>& v) { return NDArray(DType::float32, std::move(shape), v); }

// The backend double multiplies its input by b.scale, which starts at 2, so the reference written
// here is twice the input and an unchanged fixture measures as a perfect match.
class Harness : public ::testing::Test {
 protected:
  Harness() {
    ks::writeNpz(dir / "inputs.npz", {{"x", f32({1, 4}, {1, 2, 3, 4})}});
    ks::writeNpz(dir / "ref.npz", {{"y", f32({1, 4}, {2, 4, 6, 8})}});
    workload.id = "w";
    workload.name = "W";
    workload.inputsPath = dir / "inputs.npz";
    workload.referencePath = dir / "ref.npz";
    workload.outputKind = "embedding";
    // Round numbers keep the derived figures easy to check. With 4,000,000 bytes this is 500
    // operations per byte, and at 500 inferences a second it makes 1 TOPS and 2 GB/s.
    workload.flops = 2e9;
    variant.id = "w-fp32";
    variant.precision = "fp32";
    variant.bytes = 4'000'000;
    config.minSeconds = 1.2;
    config.warmupIters = 4;
  }

  // n evaluation samples; sample i is x + i, its reference 2 (x + i).
  void addEvalSet(int64_t n) {
    std::vector<float> xs, ys;
    for (int64_t i = 0; i < n; ++i) {
      for (float v : {1.f, 2.f, 3.f, 4.f}) {
        xs.push_back(v + static_cast<float>(i));
        ys.push_back(2.f * (v + static_cast<float>(i)));
      }
    }
    ks::writeNpz(dir / "eval_in.npz", {{"x", f32({n, 4}, xs)}});
    ks::writeNpz(dir / "eval_ref.npz", {{"y", f32({n, 4}, ys)}});
    ks::EvalSpec spec;
    spec.inputs = dir / "eval_in.npz";
    spec.reference = dir / "eval_ref.npz";
    spec.n = n;
    workload.eval = spec;
    workload.gate = {{"min_snr_db", 30.0}};
  }

  // The options point into the fixture and must not outlive it. The stop flag is part of the log,
  // so clearing the log also takes back an earlier stop.
  ks::MeasureOptions options() {
    ks::MeasureOptions o;
    o.clock = &clock;
    o.stopCheck = [this] { return log.stop; };
    return o;
  }

  ks::AttemptStats run(const Target& target) { return ks::measure(backend, target, workload, variant, config, options()); }
  ks::AttemptStats run() { return run(cpu); }

  int64_t count(const std::string& call) const {
    return std::count(log.calls.begin(), log.calls.end(), call);
  }

  TempDir dir;
  Behaviour b;
  Log log;
  VirtualClock clock;
  Target cpu = makeTarget("double", "cpu", "cpu");
  Target gpu = makeTarget("double", "gpu0", "gpu");
  Target npu = makeTarget("double", "npu", "npu");
  Target autoNpu = makeTarget("double", "npu-auto", "npu", true);
  // Members are initialised in the order of their declaration, so the targets, b, log and clock
  // have to stay above the backend that is built from them.
  DoubleBackend backend{"double", {cpu, npu, autoNpu, gpu}, b, log, clock};
  Workload workload;
  Variant variant;
  MeasureConfig config;
};

}  // namespace

TEST_F(Harness, StatsKeysInOrderWithFiguresFromTheVirtualClock) {
  const ks::AttemptStats r = run();
  const Json& s = r.stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_EQ(s.asObject().keys(), statsKeys(false, false));
  EXPECT_EQ(s.at("iterations").asInt(), 30);
  // One inference takes 2 ms on the virtual clock, hence 500 a second; the tolerance covers
  // rounding in the summed times.
  EXPECT_NEAR(s.at("ips").asDouble(), 500.0, 1e-9);
  EXPECT_NEAR(s.at("load_s").asDouble(), 0.5, 1e-12);
  EXPECT_NEAR(s.at("cold_ms").asDouble(), 2.0, 1e-9);
  EXPECT_EQ(s.at("placement"), Json::object({{"CPUExecutionProvider", 3}}));
  EXPECT_EQ(s.at("timer"), Json("native"));
  EXPECT_TRUE(s.at("py_ips").isNull());
  EXPECT_DOUBLE_EQ(s.at("gflops").asDouble(), 2.0);
  EXPECT_NEAR(s.at("tops").asDouble(), 2e9 * 500 / 1e12, 1e-12);
  EXPECT_TRUE(s.at("tokens_per_s").isNull());
  EXPECT_DOUBLE_EQ(s.at("weight_mb").asDouble(), 4.0);
  EXPECT_NEAR(s.at("gbps").asDouble(), 2.0, 1e-9);
  EXPECT_DOUBLE_EQ(s.at("intensity").asDouble(), 500.0);
  EXPECT_EQ(s.at("fidelity_db").asDouble(), 120.0);
  EXPECT_EQ(s.at("fidelity_top1"), Json(true));
  EXPECT_TRUE(s.at("fidelity_task").isNull());
  EXPECT_TRUE(s.at("eval").isNull());
  EXPECT_EQ(s.at("gate_pass"), Json(true));  // default gate, no eval set, eval on
  EXPECT_TRUE(s.at("timed_check").isNull());
  for (const auto& k : ks::probeKeys()) EXPECT_TRUE(s.at(k).isNull()) << k;
  EXPECT_EQ(s.at("check_s").asDouble(), 0.0);
  EXPECT_EQ(s.at("eval_s").asDouble(), 0.0);
  // Cold inference plus warmupIters - 1 harness warm-up inferences; the native loop gets its own.
  EXPECT_NEAR(s.at("warmup_s").asDouble(), 4 * 0.002, 1e-9);
  EXPECT_NEAR(s.at("loop_s").asDouble(), 30 * 0.002, 1e-9);
  // The parts add up to 0.5 + 0.008 + 0.06 = 0.568 s. The virtual clock moves only for scripted
  // work, so time charged twice or left out would show here.
  EXPECT_NEAR(s.at("attempt_s").asDouble(), 0.5 + 4 * 0.002 + 30 * 0.002, 1e-9);
  EXPECT_EQ(log.predicts, 4);
  EXPECT_EQ(log.loopWarmup, 4);
  ASSERT_TRUE(r.rawOutput.has_value());
  EXPECT_EQ(r.rawOutput->at("y").toFloat64List(), (std::vector<double>{2, 4, 6, 8}));
  EXPECT_EQ(log.closed, 1);
  // The close must also come last: a call after it would use a session that is gone.
  EXPECT_EQ(log.calls.back(), "close@cpu");
}

TEST_F(Harness, PrepareOnlyLoadsAndCloses) {
  config.prepareOnly = true;
  const ks::AttemptStats r = run();
  EXPECT_EQ(r.stats.asObject().keys(), (std::vector<std::string>{"load_s", "prepared"}));
  EXPECT_EQ(r.stats.at("prepared"), Json(true));
  EXPECT_NEAR(r.stats.at("load_s").asDouble(), 0.5, 1e-12);
  // The exact list shows that no input was prepared and nothing ran between load and close.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"load w-fp32@cpu", "close@cpu"}));
  EXPECT_FALSE(r.rawOutput.has_value());
}

TEST_F(Harness, WarmupAndRotationBounds) {
  struct Case {
    int64_t warmup;
    int64_t rotateK;
    int64_t predicts;
    int64_t loopWarmup;
  };
  // The cold inference runs even when no warm-up is asked for, so the count is the larger of 1 and
  // warmup, while the loop's own warm-up is the larger of 0 and warmup. Rotation sizes of -3 and 8
  // both end at one input, as there is no eval set to rotate through.
  for (const Case c : {Case{0, 0, 1, 0}, Case{1, -3, 1, 1}, Case{-2, 1, 1, 0}, Case{3, 8, 3, 3}}) {
    SCOPED_TRACE(c.warmup);
    log = Log{};
    config.warmupIters = c.warmup;
    config.rotateK = c.rotateK;
    const Json s = run().stats;
    ASSERT_FALSE(s.contains("error")) << s.dump();
    EXPECT_EQ(log.predicts, c.predicts);
    EXPECT_EQ(log.loopWarmup, c.loopWarmup);
    ASSERT_EQ(log.loopInputs.size(), 1u);
    EXPECT_EQ(log.loopInputs[0].size(), 1u);  // no eval set: the main input alone
  }
}

// Zero operations and absent bytes both count as unknown, so figures built on them are null and
// not 0. The token rate needs neither: 16 tokens times 500 inferences a second.
TEST_F(Harness, ThroughputFiguresNeedNonZeroCounts) {
  workload.flops = 0.0;
  workload.tokensPerInference = 16;
  variant.bytes = std::nullopt;
  const Json s = run().stats;
  for (const char* k : {"gflops", "tops", "weight_mb", "gbps", "intensity"}) EXPECT_TRUE(s.at(k).isNull()) << k;
  EXPECT_NEAR(s.at("tokens_per_s").asDouble(), 16 * 500.0, 1e-6);
}

TEST_F(Harness, EvalSetMetricsGatesAndTimedCheck) {
  addEvalSet(5);
  config.rotateK = 3;
  const ks::AttemptStats r = run();
  const Json& s = r.stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_EQ(s.asObject().keys(), statsKeys(false, false));
  // All five samples prepared and run; the first three rotate through the loop.
  EXPECT_EQ(count("prepare@cpu"), 6);
  ASSERT_EQ(log.loopInputs.size(), 1u);
  EXPECT_EQ(log.loopInputs[0].size(), 3u);
  // One cold inference, three more for warm-up and one for each of the five samples.
  EXPECT_EQ(log.predicts, 1 + 3 + 5);
  ASSERT_TRUE(s.at("eval").isObject());
  EXPECT_EQ(s.at("eval").at("n").asInt(), 5);
  EXPECT_EQ(s.at("eval").at("snr_db").asDouble(), 120.0);
  EXPECT_EQ(s.at("gate_pass"), Json(true));
  EXPECT_TRUE(s.at("gate_pass_strict").isNull());
  // The slack is the figure less its bound: 120 - 30 = 90.
  EXPECT_EQ(s.at("gate_margin"), Json::object({{"bound", "min_snr_db"}, {"slack", 90.0}}));
  EXPECT_EQ(s.at("timed_check"), Json(true));
  // The three rotated samples are run one at a time for the timed check, and their outputs serve
  // the eval as well, so eval_s covers just the two samples left over.
  EXPECT_NEAR(s.at("check_s").asDouble(), 3 * 0.002, 1e-9);
  EXPECT_NEAR(s.at("eval_s").asDouble(), 2 * 0.002, 1e-9);
}

TEST_F(Harness, AKeptOutputThatDriftsFailsBothGates) {
  addEvalSet(4);
  // A strict gate is needed here, because without one gate_pass_strict is null and could not turn
  // false.
  workload.gateStrict = JsonObject{{"min_snr_db", 60.0}};
  // Rotate the output a little: cosine 0.998 against the one-at-a-time output.
  b.perturbKept = [](NDArrayMap& out, int64_t i) {
    // A single altered output among those kept must be enough to fail the check.
    if (i != 17) return;
    NDArray& y = *out.find("y");
    const std::vector<double> v = y.toFloat64List();
    // u is orthogonal to v, since v0 v1 - v1 v0 + v2 v3 - v3 v2 = 0. Adding c of v and s of u,
    // with u scaled to the length of v, keeps the length, because c * c + s * s = 1, and makes the
    // cosine with v equal c. v is a copy, so writing into y does not disturb the values still to
    // be read.
    const double c = 0.998, s = std::sqrt(1 - c * c);
    // In the plane of v and a unit vector orthogonal to it.
    std::vector<double> u = {v[1], -v[0], v[3], -v[2]};
    double nv = 0, nu = 0;
    for (size_t k = 0; k < 4; ++k) nv += v[k] * v[k], nu += u[k] * u[k];
    for (size_t k = 0; k < 4; ++k) y.setDouble(k, c * v[k] + s * std::sqrt(nv / nu) * u[k]);
  };
  const Json s = run().stats;
  EXPECT_EQ(s.at("timed_check"), Json(false));
  // The drift is in the outputs kept from the loop and not in the eval's own inferences. The gates
  // fail because the timed check did, whatever the eval figures say.
  EXPECT_EQ(s.at("gate_pass"), Json(false));
  EXPECT_EQ(s.at("gate_pass_strict"), Json(false));
}

// Switching eval off drops the placement report, the eval figures, the gates and the raw output.
// The timed check stays, since it compares the loop with single inferences and needs no reference.
// Three inputs are prepared: the main one and the two that rotate.
TEST_F(Harness, EvalSetWithoutEvalRunsOnlyTheRotation) {
  addEvalSet(5);
  config.eval = false;
  config.rotateK = 2;
  const ks::AttemptStats r = run();
  const Json& s = r.stats;
  EXPECT_EQ(count("prepare@cpu"), 3);
  EXPECT_EQ(count("placement"), 0);
  EXPECT_TRUE(s.at("placement").isNull());
  EXPECT_TRUE(s.at("eval").isNull());
  EXPECT_TRUE(s.at("gate_pass").isNull());
  EXPECT_EQ(s.at("timed_check"), Json(true));
  EXPECT_FALSE(r.rawOutput.has_value());

  // A loop of 8 iterations keeps nothing: no check.
  log = Log{};
  b.loopIters = 8;
  EXPECT_TRUE(run().stats.at("timed_check").isNull());
}

// Each step of an attempt fails in turn, and each failure replaces the stats by one error text. A
// message that already starts with its type is not given a second prefix, and a path is cut to the
// file name.
TEST_F(Harness, FailuresBecomeOneErrorText) {
  struct Case {
    const char* failOn;
    const char* text;
    const char* want;
    int closed;
  };
  const Case cases[] = {
      {"load", "cannot open /home/u/packs/net.onnx", "RuntimeError: cannot open net.onnx", 0},
      {"prepare", "bad input", "RuntimeError: bad input", 1},
      {"predict", "RuntimeError: already named", "RuntimeError: already named", 1},
      {"loop", "loop refused", "RuntimeError: loop refused", 1},
      {"placement", "no report", "RuntimeError: no report", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failOn);
    log = Log{};
    b.failOn = c.failOn;
    b.failText = c.text;
    const ks::AttemptStats r = run();
    EXPECT_EQ(r.stats, Json::object({{"error", c.want}}));
    // A failed load leaves no session to close. After that point the session must be closed
    // exactly once, however the attempt ends.
    EXPECT_EQ(log.closed, c.closed);
    EXPECT_EQ(log.opened, c.closed);
  }
}

TEST_F(Harness, BadFilesAndShapesNeverCrash) {
  // A reference of the wrong shape: no fidelity, the default gate undecided; still measured.
  ks::writeNpz(dir / "ref.npz", {{"y", f32({1, 3}, {2, 4, 6})}});
  Json s = run().stats;
  ASSERT_FALSE(s.contains("error"));
  EXPECT_TRUE(s.at("fidelity_db").isNull());
  EXPECT_TRUE(s.at("gate_pass").isNull());

  // Outputs that hold NaN: no fidelity either.
  b.scale = std::nan("");
  s = run().stats;
  EXPECT_TRUE(s.at("fidelity_db").isNull());
  b.scale = 2.0;

  // Eval references that do not fit the outputs: the error form names the output.
  ks::writeNpz(dir / "wrong.npz", {{"y", f32({2, 3}, {1, 2, 3, 4, 5, 6})}});
  addEvalSet(2);
  workload.eval->reference = dir / "wrong.npz";
  // Workloads keep their eval set in a cache. It is dropped so that the next run reads the
  // reference named just above.
  workload.evalSetCache().reset();
  s = run().stats;
  // The reference has three values per sample and the double returns four, and the message gives
  // both counts.
  EXPECT_EQ(s, Json::object({{"error", "ArgumentError: output y has 4 values, want 3"}}));

  // A missing inputs file.
  Workload missing;
  missing.inputsPath = dir / "nope.npz";
  const Json e = ks::measure(backend, cpu, missing, variant, config, options()).stats;
  ASSERT_TRUE(e.contains("error"));
  EXPECT_EQ(e.asObject().size(), 1u);
  // The temporary folder must not appear in the text, for the same reason that paths are cut in
  // the other failures.
  EXPECT_EQ(e.at("error").asString().find(dir.path().string()), std::string::npos) << e.dump();
}

// An eval set with no samples is not the same as having none: without a set the default gate may
// pass on fidelity alone, but here there is a set and no evidence from it, so the gates stay null.
TEST_F(Harness, AnEmptyEvalSetLeavesTheGatesUndecided) {
  addEvalSet(0);
  const Json s = run().stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_TRUE(s.at("eval").isNull());
  EXPECT_TRUE(s.at("gate_pass").isNull());
  EXPECT_TRUE(s.at("gate_margin").isNull());
  EXPECT_TRUE(s.at("timed_check").isNull());
  ASSERT_EQ(log.loopInputs.size(), 1u);
  EXPECT_EQ(log.loopInputs[0].size(), 1u);  // the main input alone
}

TEST_F(Harness, AGateWithUnknownOrBadKeys) {
  addEvalSet(3);
  workload.gate = {{"require_top1", true}, {"min_frobnication", 3}};
  Json s = run().stats;
  EXPECT_EQ(s.at("gate_pass"), Json(true));
  // An unknown key is ignored, and require_top1 has no number to be near to, so there is no bound
  // from which to take a margin.
  EXPECT_TRUE(s.at("gate_margin").isNull());
  workload.gate = {{"min_snr_db", "high"}};
  s = run().stats;
  EXPECT_EQ(s.asObject().keys(), (std::vector<std::string>{"error"}));
  // The bad bound surfaces when the gate is judged, after the measurement, and still turns the
  // whole attempt into the error form.
  EXPECT_EQ(s.at("error").asString().rfind("TypeError: ", 0), 0u) << s.dump();
}

TEST_F(Harness, StopDuringWarmupOrEvalReachesTheCallerAndCloses) {
  for (int64_t after : {2, 6}) {  // the second warm-up inference; an eval inference
    SCOPED_TRACE(after);
    log = Log{};
    addEvalSet(4);
    b.stopAfterPredicts = after;
    // A stop is a request and not a failure, so it passes through as an exception where other
    // errors become text. The session is closed on the way out.
    EXPECT_THROW(run(), ks::Stopped);
    EXPECT_EQ(log.closed, 1);
    EXPECT_EQ(log.opened, 1);
  }
}

// The placement report is made once the session has loaded and taken its main inputs, before it first
// runs, so the partial figures carry it: they are what is left of an attempt whose worker dies after
// them, and without a placement an accelerator's entry can never count.
TEST_F(Harness, PartialGetsTheTimedFiguresAndThePlacement) {
  addEvalSet(3);
  b.concurrencyRates = {1.5 * 500, 2.0 * 500};
  config.probes = "standard";
  std::vector<Json> partials;
  ks::MeasureOptions o = options();
  o.partial = [&](const Json& s) { partials.push_back(s); };
  const Json s = ks::measure(backend, gpu, workload, variant, config, o).stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  // The callback runs once, after the timed loop and before eval and probes, which is why eval is
  // still null there and probe_s absent.
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_TRUE(partials[0].contains("ips"));
  EXPECT_TRUE(partials[0].at("eval").isNull());
  EXPECT_FALSE(partials[0].contains("probe_s"));
  EXPECT_TRUE(s.at("eval").isObject());

  const Json report = Json::object({{"CPUExecutionProvider", 3}});
  EXPECT_EQ(partials[0].at("placement"), report);
  EXPECT_EQ(s.at("placement"), report);
  EXPECT_EQ(s.asObject().keys(), statsKeys(false, true));
  ASSERT_GE(log.calls.size(), 4u);
  // The fourth call prepares the first eval sample. The report thus comes after the main input is
  // prepared and before anything else is, and the count below shows that it is not fetched again
  // for the final stats.
  EXPECT_EQ(std::vector<std::string>(log.calls.begin(), log.calls.begin() + 4),
            (std::vector<std::string>{"load w-fp32@gpu0", "prepare@gpu0", "placement", "prepare@gpu0"}));
  EXPECT_EQ(count("placement"), 1);
}

TEST_F(Harness, ProbesNoneStandardDeep) {
  // "none": the probe keys are null and "probe_ips" is absent (checked in the first test); "standard" on a
  // GPU: sequential, concurrency and batch figures only.
  b.concurrencyRates = {1.5 * 500, 2.0 * 500};
  config.probes = "standard";
  Json s = run(gpu).stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_EQ(s.asObject().keys(), statsKeys(false, true));
  EXPECT_NEAR(s.at("probe_ips").asDouble(), 500.0, 1e-6);
  EXPECT_NEAR(s.at("parallel_x").asDouble(), 1.5, 1e-6);
  EXPECT_NEAR(s.at("parallel4_x").asDouble(), 2.0, 1e-6);
  EXPECT_NEAR(s.at("batch_x").asDouble(), 1.0, 1e-6);
  for (const char* k : {"wake_ms", "wake_curve", "contention_x", "reload_s", "auto_x"}) EXPECT_TRUE(s.at(k).isNull());
  // The wake probe has to let the device idle, so an empty list of sleeps shows that it did not
  // run on the GPU.
  EXPECT_TRUE(clock.sleeps.empty());

  // "deep" on the NPU: wake, contention against the GPU, reload and the automatic target.
  log = Log{};
  // With no rates the double answers that concurrency is unsupported, which leaves parallel_x null
  // without failing the attempt.
  b.concurrencyRates = {};
  // Beside the rival the NPU keeps 300 of its 500, so contention_x is 0.6; both together reach
  // 1000, so hetero_x is 2.0.
  b.contention = std::make_pair(300.0, 700.0);
  b.wake = [](double idle) { return idle > 0.2 ? 0.002 : 0.0; };  // doubles after 0.25 s of idle
  config.probes = "deep";
  ks::MeasureOptions o = options();
  Variant rival = variant;
  rival.id = "w-fp16";
  o.rivalVariant = rival;
  s = ks::measure(backend, npu, workload, variant, config, o).stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_TRUE(s.at("parallel_x").isNull());  // unsupported answer
  EXPECT_NEAR(s.at("wake_x").asDouble(), 2.0, 1e-6);
  // After 0.05 s of idle nothing is added; after 0.25 s the 2 ms inference takes 4 ms. That is the
  // first gap with a slow start, and the factor is 2.
  EXPECT_EQ(s.at("gate_s").asDouble(), 0.25);
  EXPECT_NEAR(s.at("contention_x").asDouble(), 0.6, 1e-6);
  EXPECT_NEAR(s.at("hetero_x").asDouble(), 2.0, 1e-6);
  EXPECT_EQ(s.at("rival_ips").asDouble(), 700.0);
  EXPECT_NEAR(s.at("reload_s").asDouble(), 0.5, 1e-12);
  EXPECT_NEAR(s.at("cache_x").asDouble(), 1.0, 1e-9);
  EXPECT_NEAR(s.at("auto_x").asDouble(), 1.0, 1e-6);
  EXPECT_EQ(count("load w-fp16@gpu0"), 1);
  // One load is the measurement and the other the reload probe. The rival and the automatic target
  // are loaded once each, and the last check makes sure that all these sessions were closed.
  EXPECT_EQ(count("load w-fp32@npu"), 2);
  EXPECT_EQ(count("load w-fp32@npu-auto"), 1);
  EXPECT_EQ(log.opened, log.closed);
}

TEST_F(Harness, Tf32NoteOnACudaTarget) {
  // A peak test in fp32 whose eval SNR is 60 dB (outputs off by one part in a thousand).
  const Target cuda = makeTarget("onnxruntime", "cuda-gpu", "gpu");
  DoubleBackend ort{"onnxruntime", {cuda}, b, log, clock};
  workload.kind = "peak";
  addEvalSet(3);
  workload.gate = {{"min_snr_db", 30.0}};
  // Outputs of 2.002 x against references of 2 x leave an error of one part in a thousand, 20
  // log10(1000) = 60 dB. The main reference is rewritten to the new scale, so the offset shows in
  // the eval set alone.
  b.scale = 2.002;
  ks::writeNpz(dir / "ref.npz", {{"y", f32({1, 4}, {2.002f, 4.004f, 6.006f, 8.008f})}});
  config.probes = "standard";
  const Json s = ks::measure(ort, cuda, workload, variant, config, options()).stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_EQ(s.asObject().keys(), statsKeys(true, true));
  EXPECT_EQ(s.at("math_mode"), Json("ran as TF32"));
  EXPECT_EQ(s.at("gate_pass"), Json(false));
  // No strict gate is set, which elsewhere gives null, but the math mode note turns both results
  // false. The 60 dB would have met the bound of 30.
  EXPECT_EQ(s.at("gate_pass_strict"), Json(false));
  EXPECT_NEAR(s.at("eval").at("snr_db").asDouble(), 60.0, 0.01);

  // The same on the CPU path of the same backend: no note.
  const Target ortCpu = makeTarget("onnxruntime", "cpu", "cpu");
  EXPECT_FALSE(ks::measure(ort, ortCpu, workload, variant, config, options()).stats.contains("math_mode"));
}

TEST(CudaMathMismatch, Table) {
  const Target cuda = makeTarget("onnxruntime", "cuda-gpu", "gpu");
  const Target cpu = makeTarget("onnxruntime", "cpu", "cpu");
  Workload peak;
  peak.kind = "peak";
  Workload net;
  auto variantOf = [](const char* p) {
    Variant v;
    v.precision = p;
    return v;
  };
  struct Case {
    const Target& target;
    const Workload& workload;
    const char* precision;
    Json snr;
    Json want;
  };
  // The limit is 69.0 dB. An fp32 run below it is taken for TF32, and a tf32 run at or above it
  // for FP32. Other precisions, a null SNR, workloads that are not peak and targets off CUDA get
  // no note.
  const Case cases[] = {
      {cuda, peak, "fp32", 68.9, "ran as TF32"},  {cuda, peak, "fp32", 69.0, nullptr},
      {cuda, peak, "tf32", 69.0, "ran as FP32"},  {cuda, peak, "tf32", 68.9, nullptr},
      {cuda, peak, "fp16", 10.0, nullptr},        {cuda, peak, "fp32", nullptr, nullptr},
      {cuda, net, "fp32", 10.0, nullptr},         {cpu, peak, "fp32", 10.0, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ks::cudaMathMismatch(c.target, c.workload, variantOf(c.precision), c.snr), c.want)
        << c.target.id() << " " << c.precision << " " << c.snr.dump();
  }
}

// Only the direction of each output counts, so a scaled copy is the same. Pairs that cannot be
// compared are skipped, and true means that no difference was found, even when nothing was
// compared.
TEST(SameOutput, Table) {
  auto m = [](std::vector<float> v) {
    const auto n = static_cast<int64_t>(v.size());
    return NDArrayMap{{"y", f32({n}, v)}};
  };
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    NDArrayMap a;
    NDArrayMap b;
    bool want;
  };
  const Case cases[] = {
      {"equal", m({1, 2}), m({1, 2}), true},
      {"scaled: same direction", m({1, 2}), m({2, 4}), true},
      {"orthogonal", m({1, 0}), m({0, 1}), false},
      {"zeros equal", m({0, 0}), m({0, 0}), true},
      {"zero against non-zero", m({0, 0}), m({0, 1}), false},
      {"NaN cosine does not fail", m({1, nan}), m({1, 2}), true},
      {"other count skipped", m({1, 0}), m({0, 1, 0}), true},
      {"missing in b skipped", m({1, 0}), NDArrayMap{{"z", f32({2}, {0, 1})}}, true},
      {"integer a skipped", NDArrayMap{{"y", NDArray(DType::int64, {2}, std::vector<int64_t>{1, 0})}}, m({0, 1}),
       true},
      {"nothing compared", NDArrayMap{}, m({1}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::sameOutput(c.a, c.b), c.want) << c.name;
}

TEST(ProbeSeconds, AtLeastAQuarter) {
  EXPECT_EQ(ks::probeSeconds(3.0), 0.5);
  EXPECT_EQ(ks::probeSeconds(1.0), 0.25);
  // NaN must end at the floor as well. Comparisons with NaN are false, so the order of arguments
  // matters in a maximum: std::max(0.25, NaN) is 0.25, but std::max(NaN, 0.25) is NaN.
  EXPECT_EQ(ks::probeSeconds(std::nan("")), 0.25);
}
