// Motion: the home screen's animation state, stepped by one frame ticker that runs only while something
// moves. Its clock `now` advances only while the ticker runs. The ticker, the random source and the
// frame-phase queries are injected, so every behaviour is testable with no real time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/ui/tokens.h"
#include "core/views/units.h"
#include "ui/frame_scheduler.h"
#include "ui/lifetime.h"
#include "ui/listeners.h"

namespace ks::app {

// What Motion needs of a frame ticker: start/stop, and onTick(elapsed µs since start) while active.
class MotionTicker {
 public:
  virtual ~MotionTicker() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
};

struct MotionHost {
  std::function<std::unique_ptr<MotionTicker>(std::function<void(int64_t)> onTick)> makeTicker;
  std::function<double()> random;                           // uniform in [0, 1)
  std::function<bool()> inFrame;                            // building, laying out or painting now
  std::function<void(std::function<void()>)> afterFrame;    // run once after the current frame
};
// The host of a real window: ksui tickers and phases, a seeded-from-entropy random source.
MotionHost ksuiMotionHost(ksui::FrameScheduler& scheduler);

struct Flash { Color from, to; double start = 0, duration = 0; };
struct ChipColors {
  Color fill, border, text, fillTarget, borderTarget, textTarget;
  bool settled() const { return fill == fillTarget && border == borderTarget && text == textTarget; }
};
struct Particle { double x = 0, y = 0, phase = 0, speed = 0, radius = 0, spin = 0, brightness = 0; };
struct Spark { double x = 0, y = 0, vx = 0, vy = 0, age = 0, radius = 0, life = 0; Color color; };
struct BarMotion { double value = 0, target = 0; };
struct TrendColumn { double target = 0, delay = 0, height = 0; };
struct CountUp { double start = 0, duration = 0, value = 0; };

class Motion {
 public:
  Motion(MotionHost host, const KsTokens& tokens, double energyHeight);
  ~Motion();
  Motion(const Motion&) = delete;
  Motion& operator=(const Motion&) = delete;

  // Listeners (the views that repaint from it)
  [[nodiscard]] ksui::Subscription addListener(std::function<void()> fn) { return listeners_.add(std::move(fn)); }

  void poke();
  void start();
  void frame(double t);
  void step(double dt);
  bool hot() const;
  void flash(const std::string& key, Color from, Color to, double seconds);
  void dropFlash(const std::string& key) { flashes.erase(key); }
  std::optional<Color> flashColor(const std::string& key) const;
  void burst(Color color, int count, double speed);
  void setUnits(const std::vector<Unit>& next);
  void setUnitColor(Color c);
  void setActiveUnit(std::optional<std::string> id);
  void setProgressTarget(double percent);
  void setTrend(const std::vector<double>& heights, bool rise);
  void resetRun();
  void dispose();
  bool tickerActive() const { return ticker_ && ticker_->isActive(); }

  // State, written directly by the home screen, the run button and the live chart.
  const KsTokens& tokens;
  double energyHeight;
  double width = 312;
  double now = 0;
  bool running = false, stopping = false, hovered = false, hidden = false, inactive = false, reduceMotion = false;
  std::optional<double> stopAt, stopGrace, runStart, trendStart;
  double armUntil = 0, pressedUntil = 0;
  std::optional<std::string> activeUnit;
  Color unitColor, unitColorTarget, buttonColor, barColor;
  std::map<std::string, ChipColors> chips;
  std::vector<Unit> units;
  double progress = 0, progressTarget = 0;
  std::map<std::string, Flash> flashes;
  std::vector<Particle> particles;
  std::vector<Spark> sparks;
  std::map<std::string, BarMotion> bars;
  std::vector<TrendColumn> trend;
  double energy = 0;
  std::optional<CountUp> countUp;
  std::function<void()> onCountUpDone;

  static constexpr double kInactiveFrameGap = 1.0 / 15 - 0.001;
  static std::vector<Unit> defaultUnits();

 private:
  void tick(int64_t elapsedUs);
  void notifySafely();
  void notifyListeners();
  void applyUnits(const std::vector<Unit>& next);
  void spawnParticles();
  ChipColors idleChip() const;
  Color kindColor(const std::string& unitId) const;
  void stepColors(double dt, double pulse, bool armed);
  void stepTrend();
  void stepSparks(double dt);
  void stepEnergy(double dt);

  MotionHost host_;
  std::unique_ptr<MotionTicker> ticker_;
  ksui::Listeners<> listeners_;
  std::map<std::string, std::string> kinds_;
  double lastFrame_ = 0, tickerBase_ = 0;
  bool wasArmed_ = false, notifyPending_ = false, colorsMoving_ = false, disposed_ = false;
  std::optional<std::pair<double, double>> lastProgress_;
  double lastRateAt_ = 0, maxRate_ = 1e-9, energyTarget_ = 0, energySmooth_ = 0;
  ksui::LifetimeGuard lifetime_;
};

}  // namespace ks::app
