// The home screen: the one main column (badge, status card, chips, last result, live chart, progress,
// run button, trend, links). It owns the screen's Motion, feeds it from the home model's beats and the
// run controller, counts the final score up, and keeps the window's title and size in step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/home_model.h"
#include "app/state/run_controller.h"
#include "app/ui/focusable.h"
#include "app/home/live_chart.h"
#include "app/home/trend_strip.h"
#include "app/ui/motion.h"
#include "app/ui/window_behavior.h"
#include "ui/engine.h"
#include "ui/lifetime.h"

namespace ks::app {

struct HomeScreenActions {
  std::function<void()> onReports;
  std::function<void(const Json& run)> onOpenRun;
  bool hasReports = false;
  std::function<void(const std::string& path)> onOpenLog;
  std::function<void()> onQuit;
};

// "<P>%  ·  <MM>:<SS>" while running or stopping, else the progress or ready text.
std::string progressLabelText(const HomeState& s, bool busy, std::optional<double> runStart, double now,
                              double progress);

class HomeScreen {
 public:
  // A test passes its own Motion host (no real frames) and no launch preview. The window is the
  // container's windowBehaviorProvider.
  HomeScreen(ksui::Engine& engine, HomeScreenActions actions, std::optional<MotionHost> host = std::nullopt,
             bool launchPreview = true);
  ~HomeScreen();
  HomeScreen(const HomeScreen&) = delete;
  HomeScreen& operator=(const HomeScreen&) = delete;

  ksui::NodePtr build(ksui::BuildContext& ctx);
  // The shell hands its actions in at each build (whether reports exist changes).
  void setActions(HomeScreenActions actions) { actions_ = std::move(actions); }
  // The run button's action; viaKey turns it into the controller's escape.
  void press(bool viaKey = false);
  void pressBeat();
  Motion* motion() { return motion_.get(); }
  const std::optional<std::string>& title() const { return title_.last(); }
  // (telemetry text, processor text) while the score counts up.
  std::optional<std::pair<std::string, std::string>> countUpText() const;

 private:
  void init(ksui::BuildContext& ctx);
  void onBeat(const Beat& beat);
  void onLifecycle(const RunLifecycle* previous, const RunLifecycle& next);
  void settleScore();
  WindowBehavior& window();
  ksui::NodePtr column(ksui::BuildContext& ctx, const HomeState& s, const RunLifecycle& run);

  ksui::Engine& engine_;
  HomeScreenActions actions_;
  std::optional<MotionHost> host_;
  bool launchPreview_;
  std::unique_ptr<Motion> motion_;
  std::unique_ptr<LiveChart> chart_;
  std::unique_ptr<TrendStrip> trend_;
  std::vector<ksui::Subscription> subs_;
  ksui::Subscription lifecycle_;
  ksui::LifetimeGuard lifetime_;
  std::optional<CountUpBeat> countUp_;
  std::shared_ptr<MeasureSizeBox> measured_ = std::make_shared<MeasureSizeBox>();
  TitleMirror title_;
  double lastWidth_ = 0;
};

}  // namespace ks::app
