/*
 * Drives the home screen. The constructor stores its inputs and hooks the lifecycle; the first
 * build creates Motion, chart, trend and the store subscriptions. From then on phases and beats
 * are written into Motion, whose listener asks the engine for a rebuild, and build lays out the
 * column from the stores and Motion together. Presses go the other way, to the run controller, and
 * return as a phase change. While a score counts up, countUp_ overrides the processor and
 * telemetry texts until settleScore stores the final ones.
 */
#include "app/home/home_screen.h"

#include <cmath>
#include <cstdio>

#include "app/state/run_session.h"
#include "app/state/stores.h"
#include "app/ui/app_window.h"
#include "app/home/asset_image.h"
#include "app/home/home_blocks.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/type.h"
#include "ui/painting.h"
#include "ui/test_probe.h"

namespace ks::app {

using ksui::NodePtr;

namespace {

bool busyPhase(RunPhase p) { return p == RunPhase::running || p == RunPhase::stopping; }

std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The product badge, size × size, from its image asset in the rendering made for the display.
NodePtr brandBadge(double size, double deviceScale) {
  const ksui::ImageAsset* asset = imageAsset("assets/images/static.png", deviceScale);
  // Without the asset an empty box of the same size takes its place, so the column keeps its
  // height.
  NodePtr n = asset ? ksui::image(asset->surface(), size, size) : ksui::sized(size, size);
  n->key = "brand-badge";
  n->label = "Kestrum";
  return n;
}

NodePtr gap(double h) { return ksui::sized(std::nullopt, h); }

}  // namespace

std::string progressLabelText(const HomeState& s, bool busy, std::optional<double> runStart, double now,
                              double progress) {
  if (busy && runStart) {
    auto secs = int64_t(std::max(0.0, std::floor(now - *runStart)));
    char buf[64];
    // Both figures round down: 42.9 at 75.4 s reads "42%  ·  01:15". Minutes are not folded into
    // hours, so 3725 s reads 62:05.
    std::snprintf(buf, sizeof buf, "%d%%  \xC2\xB7  %02lld:%02lld", int(std::floor(progress)),
                  static_cast<long long>(secs / 60), static_cast<long long>(secs % 60));
    return buf;
  }
  return s.progressText.value_or(s.readyText);
}

HomeScreen::HomeScreen(ksui::Engine& engine, HomeScreenActions actions, std::optional<MotionHost> host,
                       bool launchPreview)
    : engine_(engine), actions_(std::move(actions)), host_(std::move(host)), launchPreview_(launchPreview) {
  lifecycle_ = engine_.onLifecycle([this](ksui::Lifecycle l) {
    // Motion doesn't exist before the first build, so an earlier event is dropped.
    if (!motion_) return;
    motion_->hidden = l == ksui::Lifecycle::Hidden;
    motion_->inactive = l == ksui::Lifecycle::Inactive;
    if (l != ksui::Lifecycle::Hidden) motion_->poke();
  });
}

WindowBehavior& HomeScreen::window() { return *engine_.container().read(windowBehaviorProvider); }

HomeScreen::~HomeScreen() {
  // The order matters: ending the lifetime first disarms the end-of-frame callback, and the
  // subscriptions go before Motion is disposed because their callbacks dereference motion_.
  lifetime_.end();
  lifecycle_ = {};
  subs_.clear();
  if (motion_) motion_->dispose();
}

void HomeScreen::init(ksui::BuildContext& ctx) {
  const KsLayout& layout = KsLayout::read(ctx);
  ksui::Container& c = engine_.container();
  motion_ = std::make_unique<Motion>(host_ ? *host_ : ksuiMotionHost(engine_.scheduler()), ksTokens(),
                                     layout.energyHeight());
  chart_ = std::make_unique<LiveChart>(*motion_);
  trend_ = std::make_unique<TrendStrip>(*motion_);
  subs_.push_back(motion_->addListener([this] { engine_.markNeedsBuild(); }));
  subs_.push_back(c.notifier(homeProvider).listenBeats([this](const Beat& b) { onBeat(b); }));
  if (launchPreview_)
    engine_.scheduler().endOfFrame(
        lifetime_.whileAlive([this] { engine_.container().read(runSessionProvider)->previewAtLaunch(); }));
  subs_.push_back(c.listen(
      runControllerProvider, [this](const RunLifecycle* prev, const RunLifecycle& next) { onLifecycle(prev, next); },
      true));
  auto units = [this](const std::vector<Unit>& u) { motion_->setUnits(u); };
  subs_.push_back(c.listenSelect(homeProvider, [](const HomeState& s) { return s.units; },
                                 [units](const std::vector<Unit>*, const std::vector<Unit>& u) { units(u); }));
  // The listener passes on later changes, so the present value is applied by hand once, here and
  // for the active unit below.
  units(c.read(homeProvider).units);
  auto active = [this](const std::optional<std::string>& id) {
    motion_->setActiveUnit(id);
    const HomeState& s = engine_.container().read(homeProvider);
    // No active unit, or an id without a known kind, gives the idle colour.
    auto kind = id ? s.kindOf(*id) : std::nullopt;
    motion_->setUnitColor(kind ? ksTokens().unitColor(*kind) : ksTokens().idleUnit);
  };
  using Active = std::optional<std::string>;
  subs_.push_back(c.listenSelect(homeProvider, [](const HomeState& s) { return s.activeUnit; },
                                 [active](const Active*, const Active& id) { active(id); }));
  active(c.read(homeProvider).activeUnit);
  subs_.push_back(c.listen(
      historyProvider, [this](const JsonArray*, const JsonArray& rows) { trend_->sync(rows, motion_->width, false); },
      true));
}

void HomeScreen::onLifecycle(const RunLifecycle* prev, const RunLifecycle& next) {
  Motion& m = *motion_;
  RunController& rc = engine_.container().notifier(runControllerProvider);
  bool busy = busyPhase(next.phase);
  // Only the step from not busy to busy starts the run clock. A null prev counts as not busy;
  // going from running to stopping keeps runStart, so the elapsed time goes on.
  if (busy && (!prev || !busyPhase(prev->phase))) {
    m.runStart = m.now;
    m.resetRun();
  }
  if (next.phase == RunPhase::stopping && (!prev || prev->phase != RunPhase::stopping)) {
    m.stopAt = m.now;
    // The seconds from which pillLabel counts down.
    m.stopGrace = 15;
  }
  m.running = busy;
  m.stopping = next.phase == RunPhase::stopping;
  double controllerNow = rc.now();
  // Controller and Motion run on separate clocks, so the time left is carried over, not the
  // deadline: armed until 103 at controller time 100.5 leaves 2.5 s, which at m.now = 20 gives
  // 22.5. The value 0 reads as not armed.
  m.armUntil = busy && next.armUntil > controllerNow ? m.now + (next.armUntil - controllerNow) : 0;
  if (busy && !m.stopping && m.now < m.armUntil) m.dropFlash("btntext");
  m.poke();
}

void HomeScreen::onBeat(const Beat& beat) {
  Motion& m = *motion_;
  if (auto* c = std::get_if<CountUpBeat>(&beat)) {
    // The whole beat is kept because settleScore needs its final texts; Motion gets just the
    // start, duration and value.
    countUp_ = *c;
    m.countUp = CountUp{m.now, 1.1, c->value};
    m.onCountUpDone = [this] { settleScore(); };
    m.poke();
  } else if (auto* p = std::get_if<ProgressBeat>(&beat)) {
    m.setProgressTarget(p->percent);
  } else if (auto* b = std::get_if<BurstBeat>(&beat)) {
    // Reduced motion drops the sparks, while progress and flashes are still passed on.
    if (!m.reduceMotion) m.burst(b->color, b->count, b->speed);
  } else if (auto* f = std::get_if<FlashBeat>(&beat)) {
    m.flash(f->key, f->from, f->to, f->seconds);
  } else if (std::holds_alternative<TrendRiseBeat>(beat)) {
    trend_->sync(engine_.container().read(historyProvider), m.width, true);
  }
}

std::optional<std::pair<std::string, std::string>> HomeScreen::countUpText() const {
  if (!motion_ || !motion_->countUp || !countUp_) return std::nullopt;
  const CountUp& c = *motion_->countUp;
  // An eased fraction of 0.875 turns a value of 40 into "35.0 TOPS".
  double shown = countUp_->value * easeOutCubic((motion_->now - c.start) / c.duration);
  std::string value = oneDecimal(shown) + " TOPS";
  return std::make_pair("Kestrum  " + value + (countUp_->partial ? "  partial" : ""), value);
}

void HomeScreen::settleScore() {
  if (!countUp_) return;
  // The beat is taken out first: with countUp_ empty, countUpText returns nothing, so a rebuild
  // after the set below shows the stored texts, and a second call has no effect.
  CountUpBeat beat = std::move(*countUp_);
  countUp_.reset();
  const KsTokens& t = ksTokens();
  engine_.container().notifier(homeProvider).set({.processor = beat.processor + (beat.partial ? " partial" : ""),
                                                  .telemetry = beat.telemetry,
                                                  .telemetryColor = Settable<Color>(std::in_place, t.text)});
  motion_->flash("processor", t.link, t.text, 1.0);
  if (beat.newBest) {
    motion_->flash("telemetry", t.link, t.text, 1.3);
    if (!motion_->reduceMotion) motion_->burst(t.link, 30, 1.15);
  }
}

namespace {
// What a press did, for test drivers: a stop may end before a frame shows "Stopping".
void pressEvent(PressOutcome out, RunPhase after) {
  // Both tables are indexed by enum value, so they must follow the order of PressOutcome and
  // RunPhase.
  static const char* const outcomes[] = {"ignored", "started", "armed", "stop_requested"};
  static const char* const phases[] = {"idle", "running", "stopping", "complete", "failed", "stopped"};
  ksui::testEvent("run_press", std::string("\"outcome\":\"") + outcomes[int(out)] + "\",\"phase\":\"" +
                                   phases[int(after)] + "\"");
}
}  // namespace

void HomeScreen::press(bool viaKey) {
  RunController& rc = engine_.container().notifier(runControllerProvider);
  RunPhase before = rc.state().phase;
  PressOutcome out = viaKey ? rc.escape() : rc.press();
  if (ksui::testMode()) pressEvent(out, rc.state().phase);
  if (!motion_) return;
  // A press ignored during a run gives no feedback; one ignored in another phase still sinks the
  // pill for 0.18 s. The phase was read before the call because the press can change it.
  if (!(out == PressOutcome::ignored && busyPhase(before))) motion_->pressedUntil = motion_->now + 0.18;
  motion_->poke();
}

// Gives the visual answer to pointer down without asking the controller, so it tests for itself
// the times when the pill should not move: while stopping and in the first 0.6 s of a run.
void HomeScreen::pressBeat() {
  Motion& m = *motion_;
  if (m.stopping) return;
  if (m.running && m.runStart && m.now - *m.runStart < 0.6) return;
  m.pressedUntil = m.now + 0.18;
  m.poke();
}

NodePtr HomeScreen::column(ksui::BuildContext& ctx, const HomeState& s, const RunLifecycle& run) {
  const KsLayout& l = KsLayout::of(ctx);
  const JsonArray& history = ctx.watch(historyProvider);
  Motion& m = *motion_;
  bool compact = l.compact;
  double scale = ctx.media().textScale;
  auto up = countUpText();
  auto tagline = ksui::text(tracked("CROSS-PLATFORM NPU BENCHMARK"), KsType::tagline(), m.tokens.faint);
  tagline->key = "tagline";
  auto rebuild = [this] { engine_.markNeedsBuild(); };
  std::string label = progressLabelText(s, busyPhase(run.phase), m.runStart, m.now, m.progress);
  QuietActionsSpec quiet{actions_.hasReports, actions_.onReports, actions_.onQuit, {}};
  // The path is copied into the link, so a later click doesn't depend on s. Without a log or a
  // handler onOpenLog stays empty and the link is left out.
  if (s.errorLog && actions_.onOpenLog) quiet.onOpenLog = [fn = actions_.onOpenLog, path = *s.errorLog] { fn(path); };
  std::vector<NodePtr> kids = {
      brandBadge(compact ? 88 : 148, ctx.media().deviceScale), gap(compact ? 4 : 8), tagline, gap(compact ? 8 : 16),
      statusCard(s, m, l, up ? std::optional(up->second) : std::nullopt), gap(compact ? 8 : 12),
      roleChips(m, l, scale), gap(compact ? 6 : 10),
      lastResult(s, m, l, up ? std::optional(up->first) : std::nullopt), gap(14),
      chart_->view(s, l.contentWidth, scale, rebuild), gap(compact ? 10 : 18),
      progressBlock(m, l, label, scale), gap(compact ? 10 : 16),
      pillButton(m, l, {[this] { press(); }, [this] { pressBeat(); }, rebuild, run.armedByKey}), gap(compact ? 8 : 14),
      trend_->view(history, l.contentWidth, scale, actions_.onOpenRun, rebuild), gap(compact ? 8 : 14),
      quietActions(engine_, motion_.get(), l, quiet)};
  auto col = ksui::column(std::move(kids), 0, ksui::Align::Center);
  col->width = l.contentWidth;
  // The title carries a score only in the complete phase, so an earlier one doesn't show during a
  // new run.
  std::optional<double> score = run.phase == RunPhase::complete ? s.titleScore : std::nullopt;
  title_.update(window(), WindowBehavior::windowTitle(s.titlePartial, busyPhase(run.phase), score, m.progress));
  return col;
}

NodePtr HomeScreen::build(ksui::BuildContext& ctx) {
  if (!motion_) init(ctx);
  const KsLayout& l = KsLayout::of(ctx);
  motion_->reduceMotion = ctx.media().disableAnimations;
  if (motion_->width != l.contentWidth) {
    // The history listener passes motion_->width to the trend, so it has to be current before
    // later rows arrive.
    motion_->width = l.contentWidth;
    trend_->sync(engine_.container().read(historyProvider), l.contentWidth, false);
  }
  const HomeState& s = ctx.watch(homeProvider);
  const RunLifecycle& run = ctx.watch(runControllerProvider);
  double margin = l.compact ? 12 : 20;
  bool planned = s.planned;
  double w = l.contentWidth + 2 * l.side;
  // The window follows the measured height plus both margins: content 700 high with a margin of 20
  // asks for 740, or 724 with the compact 12.
  auto measured = measureSize(engine_, measured_, [this, w, margin, planned](ksui::Size size) {
    window().fitWindowToContent({w, size.height + 2 * margin}, planned);
  }, column(ctx, s, run));
  auto body = ksui::column({ksui::padded(ksui::Edges::symmetric(l.side, margin), measured)}, 0, ksui::Align::Center);
  auto sc = ksui::scroll("home-scroll", body);
  sc->fill = ksTokens().background;
  return sc;
}

}  // namespace ks::app
