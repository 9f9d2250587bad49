#include "core/measure/box_measure.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/model/stopped.h"
#include "core/results/temp_dir.h"
#include "core/tensor/npz.h"

namespace {

// Each prediction takes 10 ms of a clock that moves only by predictions and sleeps.
class TickSession : public ks::Session {
 public:
  explicit TickSession(int64_t* clock) : clock_(clock) {}
  bool supportsBatch() const override { return false; }
  ks::NDArrayMap prepare(const ks::NDArrayMap& inputs) override { return inputs; }
  ks::NDArrayMap predict(const ks::NDArrayMap& inputs) override {
    ++predictions;
    *clock_ += 10'000;
    return inputs;
  }
  std::vector<ks::NDArrayMap> predictBatch(const std::vector<ks::NDArrayMap>&) override { return {}; }
  ks::TimedLoopResult timedLoop(const std::vector<ks::NDArrayMap>&, const std::vector<int64_t>&, int64_t, int64_t,
                                ks::ProgressFn, double, ks::StopCheck, int64_t) override {
    return {};
  }
  std::optional<double> concurrencyIps(const ks::NDArrayMap&, int64_t, int64_t, ks::StopCheck) override {
    return std::nullopt;
  }
  std::optional<std::pair<double, double>> contentionIps(Session&, const ks::NDArrayMap&, const ks::NDArrayMap&,
                                                         int64_t, ks::StopCheck) override {
    return std::nullopt;
  }
  void close() override {}
  int predictions = 0;

 private:
  int64_t* clock_;
};

struct Card {
  int64_t clock = 0;
  TickSession session{&clock};
  ks::Workload workload;
  // The wall clock is the tick counter; each sleep of the waiting loop moves it by 1 ms.
  struct Ticks : ks::Clock {
    explicit Ticks(int64_t* us) : us(us) {}
    double now() override { return static_cast<double>(*us) / 1e6; }
    void sleep(double seconds) override { *us += std::llround(seconds * 1e6); }
    int64_t wallUs() override { return *us; }
    int64_t* us;
  } ticks{&clock};
  Card() {
    workload.flops = 2e12;
    workload.inputsPath = "/nonexistent/in.npz";
  }
};

TEST(BoxMeasure, WarmsUpThenCountsOnlyWhatFallsInsideTheWindow) {
  Card card;
  // The workload reads its inputs from a file; an empty set is enough for this session.
  ks::test::TempDir temp;
  const std::string dir = temp.path().string();
  ks::NDArrayMap in;
  ks::writeNpz(dir + "/box_in.npz", in);
  card.workload.inputsPath = dir + "/box_in.npz";
  int64_t armedAt = -1;
  ks::JsonObject f = ks::boxMeasure(
      card.session, card.workload,
      [&] {
        armedAt = card.clock;
        // The first timed prediction starts 1 ms before the window opens.
        return ks::BoxWindow{card.clock + 1000, card.clock + 101'000};
      },
      [] { return false; }, card.ticks);
  // At least 3 predictions and 0.5 s of warm-up before arming.
  EXPECT_EQ(armedAt, 500'000);
  EXPECT_DOUBLE_EQ(f.at("iters_in_window").asDouble(), 10.0);  // 0.9 + 9 whole + 0.1
  EXPECT_DOUBLE_EQ(f.at("window_s").asDouble(), 0.1);
  EXPECT_DOUBLE_EQ(f.at("ips").asDouble(), 100.0);
  EXPECT_DOUBLE_EQ(f.at("tops").asDouble(), 200.0);
  EXPECT_DOUBLE_EQ(f.at("start_lag_ms").asDouble(), -1.0);
  EXPECT_TRUE(f.at("gate_pass").isNull());  // no reference in the pack
  EXPECT_EQ(f.keys(), (std::vector<std::string>{"iters_in_window", "window_s", "ips", "tops", "start_lag_ms",
                                                "gate_pass"}));
}

TEST(BoxMeasure, SleepsUntilJustBeforeTheWindowAndHonoursAStop) {
  Card card;
  ks::test::TempDir temp;
  const std::string dir = temp.path().string();
  ks::writeNpz(dir + "/box_in2.npz", ks::NDArrayMap{});
  card.workload.inputsPath = dir + "/box_in2.npz";
  ks::JsonObject f = ks::boxMeasure(
      card.session, card.workload, [&] { return ks::BoxWindow{card.clock + 50'000, card.clock + 70'000}; },
      [] { return false; }, card.ticks);
  EXPECT_DOUBLE_EQ(f.at("start_lag_ms").asDouble(), -2.0);  // woke 2 ms before the start
  int checks = 0;
  EXPECT_THROW(ks::boxMeasure(card.session, card.workload, [] { return ks::BoxWindow{}; },
                              [&] { return ++checks == 2; }, card.ticks),
               ks::Stopped);
}

TEST(BoxMeasure, IterationsWeightedByTheirShareInside) {
  EXPECT_DOUBLE_EQ(ks::itersInWindow({{0, 10}, {10, 20}, {20, 30}}, 5, 25), 0.5 + 1.0 + 0.5);
  EXPECT_DOUBLE_EQ(ks::itersInWindow({{5, 5}, {30, 40}}, 0, 25), 0.0);  // empty and outside
}

}  // namespace
