/*
 * Checks the measuring probes against a session that runs on a virtual clock, so expected rates,
 * ratios and sleeps follow from chosen numbers instead of real time. Each test sets fields of `b`,
 * runs a probe and reads its JSON keys, the calls in `log` or the sleeps in `clock`. The session
 * holds references to these three, so a change to `b` between two probes takes effect on a session
 * that already exists. Answers from `concurrencyRates` are the exception: the session itself
 * counts how many it has given.
 */
#include "core/measure/probes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/model/stopped.h"
#include "tests/core/measure/session_double.h"

using ks::DType;
using ks::Json;
using ks::JsonObject;
using ks::NDArray;
using ks::NDArrayMap;
using ks::Target;
using ks::Variant;
using namespace ks::test;

namespace {

class Probes : public ::testing::Test {
 protected:
  Probes() { variant.id = "v"; }
  // The session borrows the fixture's members and must not outlive the test; "t" is the suffix of
  // its log entries, as in "predict@t".
  DoubleSession session() { return DoubleSession(b, log, clock, "t"); }

  Behaviour b;
  Log log;
  VirtualClock clock;
  Variant variant;
  NDArrayMap in{{"x", NDArray(DType::float32, {2}, std::vector<float>{1, 2})}};
};

}  // namespace

// The first inference already uses up the 0.25 s, so the count of 10 comes from the minimum alone;
// at 1 s each that is 1 per second and a median of 1000 ms.
TEST_F(Probes, SequentialRateTakesAtLeastTenSamples) {
  b.latency = 1.0;  // far beyond the probe seconds
  DoubleSession s = session();
  const ks::ProbeRate r = ks::probeRate(s, {in, in, in}, nullptr, 0.25, clock);
  EXPECT_EQ(log.predicts, 10);
  EXPECT_DOUBLE_EQ(r.ips, 1.0);
  EXPECT_DOUBLE_EQ(r.medianMs, 1000.0);

  b.latency = 0.01;
  // Assigning in place resets the counts while the session's reference to `log` stays valid.
  log = Log{};
  ks::probeRate(s, {in}, nullptr, 0.25, clock);
  EXPECT_GE(log.predicts, 25);  // 25 x 10 ms, one more where the float sum falls short
  EXPECT_LE(log.predicts, 26);
}

// The sequential rate passed is 100, so 104 on two streams gives 1.04 and stops there, while 105
// gives 1.05 and lets the four-stream run follow.
TEST_F(Probes, FourStreamsOnlyFromAFivePercentGain) {
  for (const auto& [x2, measured] : {std::pair{1.04, false}, std::pair{1.05, true}}) {
    SCOPED_TRACE(x2);
    // The first rate answers the two-stream call, the second the four-stream call.
    b.concurrencyRates = {x2 * 100.0, 300.0};
    log = Log{};
    // A new session per pass starts again at the first rate; a reused one would go on from where
    // the last pass ended.
    DoubleSession s = session();
    const JsonObject o = ks::concurrencyProbe(s, in, 100.0, nullptr, 1.0);
    EXPECT_DOUBLE_EQ(o.at("parallel_x").asDouble(), x2);
    EXPECT_EQ(o.at("parallel4_x").isNull(), !measured);
    // n = max(8, floor(s / 2 * r)) per stream, then max(6, n / 2) for four streams.
    EXPECT_EQ(log.calls.front(), "concurrency2x50");
    if (measured) {
      EXPECT_EQ(log.calls.back(), "concurrency4x25");
    }
  }
  // The rates are still set, so the null comes from this flag and not from a lack of answers.
  b.supportsConcurrency = false;
  DoubleSession s = session();
  EXPECT_TRUE(ks::concurrencyProbe(s, in, 100.0, nullptr, 1.0).at("par_ips").isNull());
}

TEST_F(Probes, BatchWithoutMeasurableTimeGivesNulls) {
  // Zero counts as a set time, so the batch calls leave the clock where it was and no rate can be
  // formed.
  b.batchCallSeconds = 0.0;
  DoubleSession s = session();
  const JsonObject o = ks::batchProbe(s, in, 100.0, nullptr, 1.0, clock);
  EXPECT_EQ(o.keys(), (std::vector<std::string>{"batch_x", "batch_ips", "dispatch_ms"}));
  for (const auto& [k, v] : o) EXPECT_TRUE(v.isNull()) << k;

  // 16 inferences per call in 0.08 s: 200/s against a sequential 100/s saves 5 ms per inference.
  b.batchCallSeconds = 0.08;
  const JsonObject fast = ks::batchProbe(s, in, 100.0, nullptr, 1.0, clock);
  EXPECT_NEAR(fast.at("batch_ips").asDouble(), 200.0, 1e-9);
  EXPECT_NEAR(fast.at("batch_x").asDouble(), 2.0, 1e-9);
  EXPECT_NEAR(fast.at("dispatch_ms").asDouble(), 5.0, 1e-9);
  b.supportsBatch = false;
  EXPECT_TRUE(ks::batchProbe(s, in, 100.0, nullptr, 1.0, clock).at("batch_x").isNull());
}

// The gate is the shortest gap after which an inference is clearly slower than the 2 ms baseline,
// or null if there is none. In the last case the gaps of 0.05 and 0.25 s still cost 2 ms and only
// 0.75 s costs 5 ms, so the gate is 0.75.
TEST_F(Probes, WakeCurveGapsAndGate) {
  struct Case {
    const char* name;
    std::function<double(double)> wake;
    Json gate;
  };
  const Case cases[] = {
      {"never slower", nullptr, nullptr},
      {"slower from the shortest gap", [](double idle) { return idle > 0.01 ? 0.001 : 0.0; }, 0.05},
      {"slower from the longest gap", [](double idle) { return idle > 0.5 ? 0.003 : 0.0; }, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.latency = 0.002;
    b.wake = c.wake;
    // The clock is shared by all cases, so without this the sleep counts below would add up over
    // them.
    clock.sleeps.clear();
    DoubleSession s = session();
    const JsonObject o = ks::wakeProbe(s, in, 2.0, nullptr, clock);
    ASSERT_TRUE(o.at("wake_curve").isArray());
    const auto& curve = o.at("wake_curve").asArray();
    ASSERT_EQ(curve.size(), 3u);
    EXPECT_EQ(curve[0].at("gap_s").asDouble(), 0.05);
    EXPECT_EQ(curve[1].at("gap_s").asDouble(), 0.25);
    EXPECT_EQ(curve[2].at("gap_s").asDouble(), 0.75);
    EXPECT_EQ(o.at("gate_s"), c.gate);
    EXPECT_DOUBLE_EQ(o.at("wake_ms").asDouble(), curve[2].at("ms").asDouble());
    EXPECT_NEAR(o.at("wake2_x").asDouble(), 1.0, 1e-9);  // the follow-up inference is not idle
    // Three rounds of 1 + 5 + 15 idle steps of 50 ms (a last step of 0 ms where the sum falls short).
    const std::vector<int64_t> sleeps = clock.sleepsMs();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 50), 63);
    EXPECT_EQ(std::count_if(sleeps.begin(), sleeps.end(), [](int64_t ms) { return ms != 50 && ms != 0; }), 0);
  }
  // A baseline of 0 ms gives nulls instead of a curve.
  DoubleSession s = session();
  EXPECT_TRUE(ks::wakeProbe(s, in, 0.0, nullptr, clock).at("wake_ms").isNull());
}

// A stop passes through the probes as `Stopped`. A backend failure leaves `probeRate` as an
// exception, but `wakeProbe` and `rateProbe` turn it into nulls.
TEST_F(Probes, StopsPassFailuresDoNot) {
  DoubleSession s = session();
  int asked = 0;
  const ks::StopCheck stopSoon = [&] { return ++asked > 3; };
  EXPECT_THROW(ks::wakeProbe(s, in, 2.0, stopSoon, clock), ks::Stopped);
  // Without the reset the check would answer true at the first question of the next probe.
  asked = 0;
  EXPECT_THROW(ks::probeRate(s, {in}, stopSoon, 0.25, clock), ks::Stopped);
  b.failOn = "predict";
  EXPECT_THROW(ks::probeRate(s, {in}, nullptr, 0.25, clock), std::runtime_error);
  EXPECT_TRUE(ks::wakeProbe(s, in, 2.0, nullptr, clock).at("wake_x").isNull());
  EXPECT_TRUE(ks::rateProbe(s, in, nullptr, 100.0, 1.0, clock).at("auto_x").isNull());
}

TEST_F(Probes, DeepProbesWithoutRivalStillReloadAndAuto) {
  const Target npu = makeTarget("double", "npu", "npu");
  const Target autoNpu = makeTarget("double", "npu-auto", "npu", true);
  DoubleBackend backend{"double", {npu, autoNpu}, b, log, clock};
  // The session could answer a contention call, so a missing key shows that none was wanted.
  b.contention = std::make_pair(1.0, 1.0);
  DoubleSession main = session();
  Variant rival = variant;
  // No GPU target: no contention even with a rival variant.
  JsonObject o = ks::deepProbes(backend, npu, variant, main, in, in, 1.0, 0.25, 500.0, nullptr, rival, clock);
  EXPECT_FALSE(o.contains("contention_x"));
  EXPECT_NEAR(o.at("reload_s").asDouble(), 0.5, 1e-12);
  // The 1.0 s passed in, divided by the reload's 0.5 s.
  EXPECT_NEAR(o.at("cache_x").asDouble(), 2.0, 1e-9);
  // At 2 ms per inference the auto target reaches 500 per second, the same as the 500.0 passed in.
  EXPECT_NEAR(o.at("auto_x").asDouble(), 1.0, 1e-9);
  // `main` is built directly and not counted as opened, so the counts would differ if the probes
  // closed it too.
  EXPECT_EQ(log.opened, log.closed);

  // A reload that takes no time leaves cache_x out; a failing load leaves its section out.
  backend.loadSeconds = 0.0;
  o = ks::deepProbes(backend, npu, variant, main, in, in, 1.0, 0.25, 500.0, nullptr, std::nullopt, clock);
  EXPECT_EQ(o.at("reload_s").asDouble(), 0.0);
  EXPECT_FALSE(o.contains("cache_x"));
  // Reload and auto both need a load, so with loads failing no key remains.
  b.failOn = "load";
  o = ks::deepProbes(backend, npu, variant, main, in, in, 1.0, 0.25, 500.0, nullptr, std::nullopt, clock);
  EXPECT_TRUE(o.empty());
}
