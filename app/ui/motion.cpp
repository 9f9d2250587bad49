/*
 * Moves the home screen's colours, progress, bars, sparks and particles toward their targets, one
 * frame at a time. Most setters store a target and call poke, which starts the ticker and notifies
 * the listeners. Each tick runs frame, which calls step, notifies again and stops the ticker once
 * hot() finds nothing left to move. Start times and deadlines such as a flash's start or
 * pressedUntil are all compared with `now`, so a pause of the ticker pauses them too.
 */
#include "app/ui/motion.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace ks::app {

namespace {

const Color kWhite = Color::rgb(0xFFFFFF);
const Color kBtnTextFrom = Color::rgb(0xF4F5F7), kBtnTextTo = Color::rgb(0x9A9AA3);

// The fraction of the remaining distance to cover in dt seconds. Being exponential, two short
// frames cover as much as one long frame, so speed does not depend on the frame rate. Rate 5 and
// dt 0.1 give 1 - e^-0.5, about 0.39.
double ease(double rate, double dt) { return 1 - std::exp(-rate * dt); }

// One easing step toward the target; a step too small to change a channel takes the target.
Color easeColor(Color current, Color target, double t) {
  if (current == target) return current;
  Color next = lerpColor(current, target, t);
  // A colour stuck just short of its target would never compare equal to it, and hot() would keep
  // the ticker running.
  return next == current ? target : next;
}

class KsuiTicker : public MotionTicker {
 public:
  KsuiTicker(ksui::FrameScheduler& s, std::function<void(int64_t)> onTick) : ticker_(s, std::move(onTick)) {}
  void start() override { ticker_.start(); }
  void stop() override { ticker_.stop(); }
  bool isActive() const override { return ticker_.isActive(); }

 private:
  ksui::Ticker ticker_;
};

}  // namespace

MotionHost ksuiMotionHost(ksui::FrameScheduler& scheduler) {
  // Held by shared_ptr so that copies of the host's random function draw from one sequence instead
  // of each repeating the same numbers.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  // The lambdas keep this bare pointer, so the scheduler has to outlive the host and whatever was
  // built from it.
  ksui::FrameScheduler* s = &scheduler;
  return {[s](std::function<void(int64_t)> onTick) { return std::make_unique<KsuiTicker>(*s, std::move(onTick)); },
          [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); },
          [s] { return s->inFrame(); }, [s](std::function<void()> fn) { s->endOfFrame(std::move(fn)); }};
}

std::vector<Unit> Motion::defaultUnits() { return roleUnits(); }

Motion::Motion(MotionHost host, const KsTokens& t, double energyHeight_)
    : tokens(t), energyHeight(energyHeight_), unitColor(t.idleUnit), unitColorTarget(t.idleUnit),
      buttonColor(t.button), barColor(t.accent), host_(std::move(host)) {
  ticker_ = host_.makeTicker([this](int64_t elapsed) { tick(elapsed); });
  // Called directly rather than through setUnits, so construction neither starts the ticker nor
  // notifies.
  applyUnits(defaultUnits());
  spawnParticles();
}

Motion::~Motion() { dispose(); }

// Repeated calls do nothing, so an owner may dispose early and leave the destructor to call again.
// With ticker_ null, a later start returns at once.
void Motion::dispose() {
  if (disposed_) return;
  disposed_ = true;
  lifetime_.end();
  ticker_.reset();
  listeners_.clear();
}

void Motion::notifyListeners() { listeners_.notify(); }

void Motion::notifySafely() {
  // A host without inFrame counts as being between frames, so its listeners are told immediately.
  if (!host_.inFrame || !host_.inFrame()) {
    notifyListeners();
    return;
  }
  // Mid-frame a notification would change views being built; one waits for the frame's end.
  if (notifyPending_) return;
  notifyPending_ = true;
  host_.afterFrame(lifetime_.whileAlive([this] {
    // Cleared before the listeners run, so a listener that pokes during a frame can queue the next
    // notification.
    notifyPending_ = false;
    notifyListeners();
  }));
}

void Motion::poke() {
  // While hidden, a change is still reported but starts no ticker.
  if (!hidden) start();
  notifySafely();
}

void Motion::start() {
  if (!ticker_ || ticker_->isActive()) return;
  // The ticker counts from zero at each start, so its elapsed time is added to the clock value
  // held here. Restarted at 12.5 s, a tick of 40000 µs gives 12.54.
  tickerBase_ = now;
  lastFrame_ = now;
  ticker_->start();
}

void Motion::tick(int64_t elapsedUs) { frame(tickerBase_ + double(elapsedUs) / 1e6); }

void Motion::frame(double t) {
  now = t;
  // An inactive window steps at about 15 frames a second. With ticks every 1/60 s, three are
  // skipped and the fourth, at 0.0667 s, passes the gap of 0.0657 s. lastFrame_ stays put on a
  // skipped tick, so the next dt covers the whole gap.
  if (inactive && t - lastFrame_ < kInactiveFrameGap) return;
  // After a stall the easing advances by 0.1 s at most, while timers compared with now see the
  // full gap.
  double dt = std::min(t - lastFrame_, 0.1);
  lastFrame_ = t;
  step(dt);
  notifyListeners();
  // Asked after the listeners ran, since they may have set something new in motion.
  if (!hot() && ticker_) ticker_->stop();
}

// Decides whether the ticker lives on, so a new kind of animation has to be added here or it
// freezes midway. The comparisons are exact, which is why the easing steps snap to their targets
// at the end.
bool Motion::hot() const {
  if (running || !sparks.empty() || !flashes.empty() || countUp || colorsMoving_ || trendStart || energy > 0 ||
      progress != progressTarget || unitColor != unitColorTarget || now < pressedUntil)
    return true;
  return std::any_of(bars.begin(), bars.end(), [](const auto& b) { return b.second.value != b.second.target; });
}

Color Motion::kindColor(const std::string& unitId) const {
  auto it = kinds_.find(unitId);
  return tokens.unitColor(it == kinds_.end() ? std::optional<std::string_view>() : std::string_view(it->second));
}

// The order of the stages matters: the unit colour and the active chip's border target must be
// current before stepColors blends with the one and checks the other.
void Motion::step(double dt) {
  // 1–2: unit colour and progress
  unitColor = easeColor(unitColor, unitColorTarget, ease(5, dt));
  if (progress != progressTarget) {
    progress += (progressTarget - progress) * ease(5, dt);
    // An exponential approach gets ever slower, so the last 0.05 is taken in one step and hot()
    // can turn false.
    if (std::abs(progressTarget - progress) < 0.05) progress = progressTarget;
  }
  // 3: pulse and the end of the arm window
  double pulse = (std::sin(3.2 * now) + 1) / 2;
  bool armed = running && !stopping && now < armUntil;
  // Only an arm window that runs out flashes the button text; one cut short by stopping or by the
  // end of the run does not.
  if (wasArmed_ && !armed && running && !stopping) flash("btntext", kBtnTextFrom, kBtnTextTo, 0.6);
  wasArmed_ = armed;
  // 4: the active chip's border breathes
  if (running && activeUnit) {
    if (auto it = chips.find(*activeUnit); it != chips.end())
      it->second.borderTarget = lerpColor(kindColor(*activeUnit), kWhite, 0.22 * pulse);
  }
  stepColors(dt, pulse, armed);
  // 8: live-chart bars
  for (auto& [name, bar] : bars) {
    if (bar.value == bar.target) continue;
    bar.value += (bar.target - bar.value) * ease(6, dt);
    if (std::abs(bar.target - bar.value) <= 0.4) bar.value = bar.target;
  }
  stepTrend();
  // 10: finished flashes
  for (auto it = flashes.begin(); it != flashes.end();)
    it = now - it->second.start >= it->second.duration + 0.05 ? flashes.erase(it) : std::next(it);
  // 11: chips
  for (auto& [id, c] : chips) {
    double k = ease(8, dt);
    c.fill = easeColor(c.fill, c.fillTarget, k);
    c.border = easeColor(c.border, c.borderTarget, k);
    c.text = easeColor(c.text, c.textTarget, k);
  }
  stepSparks(dt);
  // 13: count-up
  if (countUp && now - countUp->start >= countUp->duration) {
    // Cleared before the callback, so that a count-up started by the callback survives.
    countUp.reset();
    if (onCountUpDone) onCountUpDone();
  }
  stepEnergy(dt);
}

void Motion::stepColors(double dt, double pulse, bool armed) {
  Color buttonTarget, barTarget;
  if (running) {
    // Hover brightens the button only from 0.6 s after the run began; without a known start it
    // counts at once.
    bool oldEnough = !runStart || now - *runStart >= 0.6;
    double h = hovered && !stopping && oldEnough ? 0.1 : 0;
    // The share of unit colour in the button: 0.12 to 0.22 as the pulse swings, 0.26 to 0.40 while
    // armed, and 0.1 more under the pointer. One swing takes 2π / 3.2, about 1.96 s.
    double f = (armed ? 0.26 : 0.12) + h + (armed ? 0.14 : 0.10) * pulse;
    buttonTarget = lerpColor(tokens.raised, unitColor, f);
    barTarget = lerpColor(unitColor, kWhite, 0.18 * pulse);
  } else {
    buttonTarget = now < pressedUntil ? tokens.buttonPressed : hovered ? tokens.buttonHover : tokens.button;
    barTarget = tokens.accent;
  }
  buttonColor = easeColor(buttonColor, buttonTarget, ease(12, dt));
  barColor = easeColor(barColor, barTarget, running ? ease(12, dt) : ease(5, dt));
  // Chips are eased later in the step, so this sees their colours from the frame before and asks
  // for one frame more after they arrive.
  colorsMoving_ = buttonColor != buttonTarget || barColor != barTarget ||
                  std::any_of(chips.begin(), chips.end(), [](const auto& c) { return !c.second.settled(); });
}

void Motion::stepTrend() {
  if (!trendStart) return;
  bool done = true;
  for (TrendColumn& c : trend) {
    // Each column rises over 0.45 s after its own delay. The third has a delay of 0.07 s, so 0.295
    // s after trendStart its q is 0.5 and its height 1 - 0.125 = 0.875 of the target.
    double q = (now - *trendStart - c.delay) / 0.45;
    if (q >= 1) {
      c.height = c.target;
      continue;
    }
    done = false;
    double qc = std::clamp(q, 0.0, 1.0);
    double u = 1 - qc;
    // Until its turn comes a column stands at 2, or at its target if that is lower.
    c.height = std::max(std::min(c.target, 2.0), c.target * (1 - u * u * u));
  }
  if (done) trendStart.reset();
}

void Motion::stepSparks(double dt) {
  double k = std::exp(-2.2 * dt);
  for (Spark& s : sparks) {
    s.age += dt;
    s.vx *= k;
    s.vy *= k;
    s.x += s.vx * dt;
    s.y += s.vy * dt;
  }
  sparks.erase(std::remove_if(sparks.begin(), sparks.end(), [](const Spark& s) { return s.age >= s.life; }),
               sparks.end());
}

void Motion::stepEnergy(double dt) {
  if (running) {
    // With no new rate for 1.2 s the target falls to 0.12, and energy settles at 0.3 + 0.7 × 0.12
    // = 0.384. A lastRateAt_ of 0 means no rate was measured yet.
    if (lastRateAt_ > 0 && now - lastRateAt_ > 1.2) energyTarget_ = 0.12;
    energySmooth_ += (energyTarget_ - energySmooth_) * ease(3, dt);
    energy = 0.3 + 0.7 * energySmooth_;
  } else {
    energySmooth_ = 0;
    energy -= energy * ease(4, dt);
    if (energy < 0.004) energy = 0;
  }
  if (reduceMotion) energy = 0;
  if (energy <= 0) return;
  for (Particle& p : particles) {
    p.x += p.speed * energy * dt;
    // A particle leaves fully before it re-enters on the left, at a new random height.
    if (p.x > width + 4) {
      p.x = -4;
      p.y = 4 + host_.random() * (energyHeight - 8);
    }
    p.phase = std::fmod(p.phase + p.spin * energy * 2.5 * dt, 2 * M_PI);
  }
}

// A flash under a key already in use replaces the old one and starts over. The minimum of 0.05 s
// keeps flashColor from dividing by zero.
void Motion::flash(const std::string& key, Color from, Color to, double seconds) {
  flashes[key] = Flash{from, to, now, std::max(seconds, 0.05)};
  poke();
}

std::optional<Color> Motion::flashColor(const std::string& key) const {
  auto it = flashes.find(key);
  if (it == flashes.end()) return std::nullopt;
  const Flash& f = it->second;
  double t = (now - f.start) / f.duration;
  // Past its duration a flash shows its final colour until step removes it, 0.05 s later.
  return lerpColor(f.from, f.to, t >= 1 ? 1 : easeOutCubic(t));
}

void Motion::burst(Color color, int count, double speed) {
  for (int i = 0; i < count; ++i) {
    Spark s;
    double a = 2 * M_PI * host_.random();
    // Sparks start across the middle 70 % of the width: at 312, between 46.8 and 265.2.
    s.x = width * (0.15 + 0.7 * host_.random());
    s.y = energyHeight / 2;
    double v = (30 + 110 * host_.random()) * speed;
    s.vx = std::cos(a) * v;
    s.vy = std::sin(a) * v * 0.6;
    s.radius = 1.2 + 1.6 * host_.random();
    s.life = 0.6 + 0.7 * host_.random();
    s.color = color;
    sparks.push_back(s);
  }
  poke();
}

namespace {
std::string joined(const std::vector<Unit>& units, bool ids) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) out += (i ? "," : "") + (ids ? units[i].id : units[i].baseLabel);
  return out;
}
}  // namespace

void Motion::setUnits(const std::vector<Unit>& next) {
  // Ids and base labels alone decide whether the list is new; an equal one returns without waking
  // the ticker.
  if (joined(next, true) == joined(units, true) && joined(next, false) == joined(units, false)) return;
  applyUnits(next);
  poke();
}

// Current and target colours are the same, so a new chip is settled from the start.
ChipColors Motion::idleChip() const {
  return {tokens.surface, tokens.line, tokens.faint, tokens.surface, tokens.line, tokens.faint};
}

// Units that stay keep their chip and its half-finished easing; only new ids get an idle one.
void Motion::applyUnits(const std::vector<Unit>& next) {
  units = next;
  for (auto it = chips.begin(); it != chips.end();) {
    bool kept = std::any_of(next.begin(), next.end(), [&](const Unit& u) { return u.id == it->first; });
    it = kept ? std::next(it) : chips.erase(it);
  }
  kinds_.clear();
  for (const Unit& u : next) {
    kinds_[u.id] = u.kind;
    if (!chips.count(u.id)) chips[u.id] = idleChip();
  }
  if (activeUnit && !chips.count(*activeUnit)) activeUnit.reset();
}

void Motion::setUnitColor(Color c) {
  unitColorTarget = c;
  poke();
}

void Motion::setActiveUnit(std::optional<std::string> id) {
  // An id without a chip clears the selection.
  activeUnit = id && chips.count(*id) ? id : std::nullopt;
  ChipColors idle = idleChip();
  for (auto& [unitId, c] : chips) {
    if (activeUnit && unitId == *activeUnit) {
      Color k = kindColor(unitId);
      c.fillTarget = lerpColor(tokens.surface, k, 0.16);
      c.borderTarget = k;
      c.textTarget = k;
    } else {
      c.fillTarget = idle.fillTarget;
      c.borderTarget = idle.borderTarget;
      c.textTarget = idle.textTarget;
    }
  }
  poke();
}

void Motion::setProgressTarget(double percent) {
  double a = std::clamp(percent, 0.0, 100.0);
  if (running) {
    if (lastProgress_) {
      auto [t0, a0] = *lastProgress_;
      double g = a - a0;
      // Only small forward moves give a rate; jumps of 3 or more, steps back and updates within
      // 0.05 s do not.
      if (g > 0 && g < 3 && now - t0 > 0.05) {
        double rate = g / (now - t0);
        maxRate_ = std::max(maxRate_, rate);
        // Measured against the fastest rate of this run. From 40 to 41 in 0.5 s is a rate of 2,
        // which gives 0.5 if the maximum is 4. The first rate is its own maximum and gives 1.
        energyTarget_ = rate / maxRate_;
        lastRateAt_ = now;
      }
    }
    lastProgress_ = std::make_pair(now, a);
  }
  progressTarget = a;
  poke();
}

void Motion::setTrend(const std::vector<double>& heights, bool rise) {
  trend.clear();
  for (size_t i = 0; i < heights.size(); ++i)
    trend.push_back({heights[i], 0.035 * double(i), rise ? std::min(heights[i], 2.0) : heights[i]});
  trendStart = rise ? std::optional<double>(now + 0.05) : std::nullopt;
  poke();
}

void Motion::resetRun() {
  lastProgress_.reset();
  lastRateAt_ = 0;
  maxRate_ = 1e-9;
  energyTarget_ = 0;
  // Both are set, so the progress drops to zero at once instead of easing back.
  progress = progressTarget = 0;
  countUp.reset();
  poke();
}

void Motion::spawnParticles() {
  for (int i = 0; i < 26; ++i) {
    Particle p;
    p.brightness = 0.25 + 0.75 * host_.random();
    p.x = host_.random() * width;
    p.y = 4 + host_.random() * (energyHeight - 8);
    // Brighter particles are also faster and larger; speeds lie between about 22 and 84.
    p.speed = (30 + 30 * host_.random()) * (0.5 + 0.9 * p.brightness);
    p.radius = 1 + 1.6 * p.brightness * (0.6 + 0.4 * host_.random());
    p.spin = 1.2 + 2.2 * host_.random();
    p.phase = 2 * M_PI * host_.random();
    particles.push_back(p);
  }
}

}  // namespace ks::app
