// Motion with a hand-driven ticker and a fixed random source: no real time anywhere.
#include "app/ui/motion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/ui/hand_ticker.h"

namespace {

using namespace ks::app;

// Tests how Motion eases values, times flashes and decides when its ticker runs, on a clock the
// tests move themselves. The fixture gives Motion a host whose ticker, random source, in-frame
// flag and after-frame queue are all in the test's hands. A test either calls frame() with a time
// in seconds or goes through tick(), which takes the ticker's path. Results are read from public
// fields and the notified count, and some tests also set those fields directly to bypass the
// setters.
class MotionTest : public ::testing::Test {
 protected:
  MotionTest() : motion(host(), ksTokens(), 34) {
    listening = motion.addListener([this] { ++notified; });
  }
  MotionHost host() {
    return {kstest::handTickers(&ticker), [] { return 0.5; }, [this] { return inFrame; },
            [this](std::function<void()> fn) { afterFrame.push_back(std::move(fn)); }};
  }
  // Takes seconds while the ticker reports microseconds: 0.06 becomes 60000. Rounding keeps a
  // product just under a whole number from losing one.
  void tick(double elapsed) { ticker->onTick(int64_t(std::llround(elapsed * 1e6))); }
  kstest::HandTicker* ticker = nullptr;
  bool inFrame = false;
  std::vector<std::function<void()>> afterFrame;
  int notified = 0;
  ksui::Subscription listening;
  // Stays last, so the members its host reads and writes are initialised before it is built. A
  // ticker pointer stored during construction would otherwise be reset to null by its own
  // initialiser.
  Motion motion;
};

TEST_F(MotionTest, FramesCapTheStepAndSkipCloseFramesWhileInactive) {
  struct Case { bool inactive; double gap; bool stepped; double advanced; };
  // A step is capped at 0.1 s, so the 0.5 s gap advances just 0.1. While inactive, a gap of 0.065
  // s is skipped and one of 0.066 s steps in full.
  const Case cases[] = {{false, 0.5, true, 0.1}, {false, 0.016, true, 0.016}, {true, 0.05, false, 0},
                        {true, 0.065, false, 0}, {true, 0.066, true, 0.066}};
  double base = 0;
  for (const Case& c : cases) {
    motion.resetRun();
    base += 10;
    motion.inactive = false;
    motion.frame(base);  // a stepped base frame
    motion.inactive = c.inactive;
    motion.progressTarget = 100, motion.progress = 0;
    int before = notified;
    motion.frame(base + c.gap);
    EXPECT_EQ(notified > before, c.stepped) << c.gap;
    // Easing at rate 5 per second: the capped 0.1 s step gives 100 × (1 − e^−0.5), about 39.35,
    // and 0.066 s gives about 28.11.
    double expected = c.stepped ? 100 * (1 - std::exp(-5 * c.advanced)) : 0;
    EXPECT_NEAR(motion.progress, expected, 1e-9) << c.gap;
    EXPECT_EQ(motion.now, base + c.gap) << "now moves even on a skipped frame";
  }
}

TEST_F(MotionTest, TheTickerRunsOnlyWhileHotAndNowStandsStillWhenIdle) {
  EXPECT_FALSE(ticker->active);
  motion.flash("model", Color::rgb(0xFFFFFF), Color::rgb(0), 0);
  EXPECT_TRUE(ticker->active);
  EXPECT_EQ(motion.flashes.at("model").duration, 0.05) << "0 s lasts 0.05 s";
  // This tick passes the 0.05 s end but keeps the entry, so the end colour can still be drawn. The
  // tick at 0.1 removes it and stops the ticker.
  tick(0.06);
  EXPECT_EQ(motion.flashColor("model"), Color::rgb(0)) << "finished but not yet removed: its end colour";
  tick(0.1);
  EXPECT_FALSE(motion.flashColor("model"));
  EXPECT_FALSE(ticker->active) << "nothing moves";
  double idle = motion.now;
  EXPECT_DOUBLE_EQ(idle, 0.1);
  motion.poke();  // the next start continues from the standing clock
  tick(0.02);
  EXPECT_DOUBLE_EQ(motion.now, idle + 0.02);
  motion.hidden = true;
  // Cleared by hand, so a poke that ignored hidden would start the ticker again and raise the
  // count.
  ticker->active = false;
  int starts = ticker->starts;
  motion.poke();
  EXPECT_EQ(ticker->starts, starts) << "a hidden app never starts the ticker";
}

TEST_F(MotionTest, NotificationsDuringAFrameWaitForItsEnd) {
  inFrame = true;
  int before = notified;
  motion.setUnitColor(Color::rgb(0x4FC3F7));
  motion.setProgressTarget(10);
  EXPECT_EQ(notified, before);
  ASSERT_EQ(afterFrame.size(), 1u) << "one deferred notification";
  inFrame = false;
  afterFrame.front()();
  EXPECT_EQ(notified, before + 1);
}

TEST_F(MotionTest, ColoursTakeTheirTargetWhenAStepNoLongerChangesThem) {
  motion.setUnitColor(Color::rgb(0x4FC3F7));
  // The bound of 200 frames, 3.2 s, ends the loop if the colour never arrives. Exponential easing
  // alone only approaches its target, so equality needs the final jump.
  for (int i = 1; i <= 200 && motion.unitColor != motion.unitColorTarget; ++i) motion.frame(i * 0.016);
  EXPECT_EQ(motion.unitColor, Color::rgb(0x4FC3F7));
  motion.frame(motion.now + 0.016);
  EXPECT_FALSE(ticker->active) << "settled colours stop the ticker";
}

TEST_F(MotionTest, UnitsChipsAndTheActiveUnit) {
  auto before = motion.chips;
  motion.setUnits(Motion::defaultUnits());
  EXPECT_EQ(motion.chips.size(), before.size());
  motion.setActiveUnit("gpu");
  const ChipColors& gpu = motion.chips.at("gpu");
  EXPECT_EQ(gpu.borderTarget, Color::rgb(0xB388FF));
  EXPECT_EQ(gpu.fillTarget, lerpColor(Color::rgb(0x14161E), Color::rgb(0xB388FF), 0.16));
  motion.setActiveUnit("tpu");
  EXPECT_FALSE(motion.activeUnit);
  EXPECT_EQ(motion.chips.at("gpu").borderTarget, Color::rgb(0x262A36));
  // Drops the chips of units no longer listed, gpu among them, so the reference taken above must
  // not be used past this line.
  motion.setUnits({{"cpu", "cpu", "", "CPU"}});
  EXPECT_EQ(motion.chips.size(), 1u);
}

TEST_F(MotionTest, ProgressRateDrivesTheEnergyAndResetClearsIt) {
  motion.running = true;
  motion.frame(1);
  motion.setProgressTarget(10);
  motion.now = 2;
  motion.setProgressTarget(12);  // 2 points in 1 s: the fastest so far, energy target 1
  motion.frame(2.1);
  // Energy smooths at rate 3 per second above a floor of 0.3: one 0.1 s step gives s1 of about
  // 0.259 and an energy of about 0.481.
  double s1 = 1 - std::exp(-3 * 0.1);
  EXPECT_NEAR(motion.energy, 0.3 + 0.7 * s1, 1e-12);
  motion.resetRun();
  EXPECT_EQ(motion.progress, 0) << "no easing down";
  EXPECT_EQ(motion.progressTarget, 0);
  struct Case { double gain, after; };
  // A gain of 3 points or more, or one within 0.05 s, gives no rate sample: the target stays 0.
  for (const Case& c : {Case{3, 1}, Case{1, 0.04}}) {
    motion.resetRun();
    double before = motion.energy, t = motion.now;
    motion.setProgressTarget(10);
    motion.now = t + c.after;
    motion.setProgressTarget(10 + c.gain);
    motion.frame(motion.now + 0.1);
    // Inverts energy = 0.3 + 0.7 × smooth to get the eased part before the frame. With a target of
    // 0, one step shrinks it to e^−0.3, about 0.74 of itself.
    double smooth = (before - 0.3) / 0.7;
    EXPECT_NEAR(motion.energy, 0.3 + 0.7 * smooth * std::exp(-3 * 0.1), 1e-12) << c.gain << " in " << c.after;
  }
  motion.setProgressTarget(150);
  EXPECT_EQ(motion.progressTarget, 100);
  motion.reduceMotion = true;
  double x = motion.particles.front().x;
  motion.frame(motion.now + 0.1);
  EXPECT_EQ(motion.energy, 0);
  EXPECT_EQ(motion.particles.front().x, x) << "reduced motion: particles stay";
  EXPECT_NE(motion.progress, 0) << "but values still ease";
}

TEST_F(MotionTest, ArmWindowEndFlashesTheButtonText) {
  motion.running = true;
  motion.armUntil = 0.5;
  motion.frame(0.1);
  EXPECT_FALSE(motion.flashes.count("btntext"));
  motion.frame(0.6);
  ASSERT_TRUE(motion.flashes.count("btntext"));
  EXPECT_EQ(motion.flashes.at("btntext").duration, 0.6);
}

TEST_F(MotionTest, SparksParticlesAndTrend) {
  EXPECT_EQ(motion.particles.size(), 26u);
  const Particle& p = motion.particles.front();  // every u is 0.5
  EXPECT_DOUBLE_EQ(p.brightness, 0.625);
  EXPECT_DOUBLE_EQ(p.y, 4 + 0.5 * 26);
  EXPECT_DOUBLE_EQ(p.speed, 45 * (0.5 + 0.9 * 0.625));
  motion.burst(Color::rgb(0xFFFFFF), 3, 1);
  ASSERT_EQ(motion.sparks.size(), 3u);
  EXPECT_DOUBLE_EQ(motion.sparks[0].life, 0.95);
  EXPECT_DOUBLE_EQ(motion.sparks[0].y, 17);
  // Ten steps of 0.1 s, the largest the cap lets through whole, carry the sparks past their 0.95 s
  // life.
  for (int i = 1; i <= 10; ++i) motion.frame(i * 0.1);
  EXPECT_TRUE(motion.sparks.empty());
  motion.setTrend({40, 1, 30}, true);
  // A bar starts at 2, or at its own height when that is lower: 40 starts at 2 and 1 starts at 1.
  EXPECT_EQ(motion.trend[0].height, 2);
  EXPECT_EQ(motion.trend[1].height, 1);
  EXPECT_DOUBLE_EQ(motion.trend[2].delay, 0.07);
  for (int i = 1; i <= 10; ++i) motion.frame(1 + i * 0.1);
  EXPECT_FALSE(motion.trendStart);
  EXPECT_EQ(motion.trend[0].height, 40);
}

TEST_F(MotionTest, CountUpEndsOnceAndBarsSettle) {
  int done = 0;
  motion.countUp = CountUp{0, 0.3, 12.5};
  motion.onCountUpDone = [&] { ++done; };
  motion.bars["w\0cpu"].target = 100;
  // The fields above were set directly, with no setter to wake the ticker, so poke does it.
  motion.poke();
  for (int i = 1; i <= 40; ++i) tick(i * 0.05);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(motion.bars["w\0cpu"].value, 100);
}

}  // namespace
