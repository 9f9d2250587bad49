/*
 * Runs jobs through the executor that measures in the calling process, with a stub backend and
 * injected measuring functions. The executor turns the names in a job into a backend, target,
 * workload and variant, calls the matching function and wraps its result or exception as an
 * attempt result. The stub notes what it was handed in an object owned by the test, so both the
 * inputs and the result can be checked.
 */
#include "core/worker/in_process_executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/model/stopped.h"
#include "tests/core/worker/stub_job.h"

namespace ks {
namespace {

using testing::stubJob;

class StubBackend : public Backend {
 public:
  std::string name() const override { return "stub"; }
  std::string format() const override { return "onnx"; }
  bool available() override { return true; }
  std::optional<std::string> reason() const override { return std::nullopt; }
  // Callers get a reference, so the list has to live in a member. It is filled on the first call
  // and not changed afterwards, which keeps references to its elements valid.
  const std::vector<Target>& allTargets() override {
    if (targets_.empty()) {
      Target t;
      t.backend = "stub";
      t.key = "cpu";
      t.role = "cpu";
      targets_.push_back(t);
    }
    return targets_;
  }
  JsonObject versions() override { return {}; }
  // The injected functions do the measuring, so no session is needed. Should one be loaded after
  // all, the exception makes it noticeable.
  std::unique_ptr<Session> load(const Variant&, const Target&) override { throw std::logic_error("not here"); }
  std::optional<JsonObject> placement(Session&) override { return std::nullopt; }

 private:
  std::vector<Target> targets_;
};

// Two variants in one workload let a job name one and have the other as its rival.
Suite stubSuite() {
  auto w = std::make_shared<Workload>();
  w->id = "net";
  Variant a, b;
  a.id = "net-fp32";
  b.id = "net-fp16";
  w->variants = {a, b};
  Suite s;
  s.workloads.push_back(w);
  return s;
}

struct Seen {
  std::string variant;
  std::shared_ptr<const Variant> rival;
  bool hadReference = false;
};

// The measuring lambda holds seen by reference and during by value. The caller's Seen must
// therefore outlive the executor, while a temporary callback may be passed.
InProcessExecutor executor(Seen& seen, std::function<void()> during = {}) {
  MeasureFn measure = [&seen, during](Backend&, const Target& t, const Workload&, const Variant& v,
                                      const MeasureConfig&, const MeasureOptions& options) -> AttemptStats {
    seen.variant = v.id;
    // The rival is copied, so the test can look at it after the call without relying on how long
    // the options live.
    if (options.rivalVariant) seen.rival = std::make_shared<const Variant>(*options.rivalVariant);
    seen.hadReference = options.reference.has_value();
    // The hook runs before progress and the stop check, so an exception from it ends the attempt
    // before either is used.
    if (during) during();
    // Some tests pass {} for progress and the stop check, so each is tested for being set before
    // it is called.
    if (options.progress) options.progress(0.5);
    if (options.stopCheck && options.stopCheck()) throw Stopped();
    AttemptStats out;
    out.stats = Json::object({{"target", t.id()}});
    out.rawOutput = NDArrayMap{};
    return out;
  };
  BoxMeasureFn box = [](Backend&, const Target&, const Workload&, const Variant&, const ArmFn& arm,
                        const StopCheck&) {
    const BoxWindow w = arm();
    // The window is in microseconds: 0 to 5000000 gives 5.0 s.
    return JsonObject{{"window_s", static_cast<double>(w.endUs - w.startUs) / 1e6}};
  };
  return InProcessExecutor(measure, box, {std::make_shared<StubBackend>()}, stubSuite());
}

TEST(InProcessExecutor, MeasuresTheNamedVariant) {
  Seen seen;
  auto ex = executor(seen);
  // Starts outside the range 0 to 1, so the 0.5 checked below must have come through the callback.
  double fraction = -1;
  Job job = stubJob("stub:cpu");
  job.rivalVariantId = "net-fp16";
  job.reference = NDArrayMap{};
  const AttemptResult r = ex.run(job, [&](double f) { fraction = f; }, [] { return false; });
  ASSERT_TRUE(std::holds_alternative<AttemptDone>(r)) << attemptKindName(r);
  const auto& done = std::get<AttemptDone>(r);
  EXPECT_EQ(done.stats->at("target").asString(), "stub:cpu");
  EXPECT_TRUE(done.rawOutput);
  EXPECT_EQ(seen.variant, "net-fp32");
  ASSERT_NE(seen.rival, nullptr);
  EXPECT_EQ(seen.rival->id, "net-fp16");
  EXPECT_TRUE(seen.hadReference);
  EXPECT_EQ(fraction, 0.5);
}

TEST(InProcessExecutor, UnknownRivalIsNoRival) {
  Seen seen;
  auto ex = executor(seen);
  Job job = stubJob("stub:cpu");
  job.rivalVariantId = "nope";
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(job, {}, {})));
  // A rival that cannot be found does not fail the attempt, unlike a missing backend, target,
  // workload or variant. The measurement simply runs without one.
  EXPECT_EQ(seen.rival, nullptr);
}

TEST(InProcessExecutor, FailedLookupsAndFailuresAreErrors) {
  struct Case {
    const char* field;
    const char* value;
    const char* message;
  };
  // Each case replaces one name in an otherwise valid job, so the message belongs to that lookup.
  // A missing workload is reported as RuntimeError, the other three as ArgumentError.
  const std::vector<Case> cases = {
      {"backend", "other", "ArgumentError: no backend other"},
      {"target", "stub:gpu", "ArgumentError: no target stub:gpu"},
      {"workload", "absent", "RuntimeError: no workload absent"},
      {"variant", "net-int8", "ArgumentError: no variant net-int8 in workload net"},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto ex = executor(seen);
    Job job = stubJob("stub:cpu");
    std::string field = c.field;
    if (field == "backend") job.backend = c.value;
    if (field == "target") job.target = c.value;
    if (field == "workload") job.workload = c.value;
    if (field == "variant") job.variantId = c.value;
    const AttemptResult r = ex.run(job, {}, {});
    ASSERT_TRUE(std::holds_alternative<AttemptError>(r)) << c.field;
    EXPECT_EQ(std::get<AttemptError>(r).message, c.message);
  }
  Seen seen;
  // An exception from the measuring function becomes an error result too, and the path in its text
  // is cut down to the file name.
  auto failing = executor(seen, [] { throw std::runtime_error("load failed for /home/u/packs/net.onnx"); });
  const AttemptResult r = failing.run(stubJob("stub:cpu"), {}, {});
  ASSERT_TRUE(std::holds_alternative<AttemptError>(r));
  EXPECT_EQ(std::get<AttemptError>(r).message, "RuntimeError: load failed for net.onnx");
}

TEST(InProcessExecutor, StopIsStoppedAndBoxUsesTheWindow) {
  Seen seen;
  auto ex = executor(seen);
  // The stub throws Stopped once the check says true, and this becomes a result kind of its own
  // and not an error.
  EXPECT_TRUE(std::holds_alternative<AttemptStopped>(ex.run(stubJob("stub:cpu"), {}, [] { return true; })));
  // The window returned by the arm callback reaches the box function, whose return value becomes
  // the stats.
  const AttemptResult box = ex.runBox(stubJob("stub:cpu"), [] { return BoxWindow{0, 5000000}; }, {});
  ASSERT_TRUE(std::holds_alternative<AttemptDone>(box));
  EXPECT_EQ(std::get<AttemptDone>(box).stats->at("window_s").asDouble(), 5.0);
}

}  // namespace
}  // namespace ks
