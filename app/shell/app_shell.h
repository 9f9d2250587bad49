// The top of the desktop views: the root that fixes the layout metrics, and the shell that chooses
// between the consent screen and the home screen, owns the shortcuts and the overflow menu, opens the
// panels and runs the start-up step after the home screen's first frame.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/focusable.h"
#include "app/home/home_screen.h"
#include "app/ui/panels.h"
#include "core/json/json.h"
#include "ui/engine.h"
#include "ui/lifetime.h"

namespace ks::app {

// What the shell reaches of the home screen's state; the home screen fills it in at each build.
struct HomeHooks {
  std::function<void(bool viaKey)> press;  // its run button
  Motion* motion = nullptr;
};

// What the shell hands to the home screen.
using HomeCallbacks = HomeScreenActions;

using HomeBuilder = std::function<ksui::NodePtr(ksui::BuildContext&, const HomeCallbacks&, HomeHooks&)>;

class AppShell {
 public:
  AppShell(ksui::Engine& engine, std::function<void()> onQuit, HomeBuilder home);
  ~AppShell() { lifetime_.end(); }
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  ksui::NodePtr build(ksui::BuildContext& ctx);
  // The key map; each acts only while the home screen is shown and no panel is open.
  std::vector<ksui::Shortcut> shortcuts();

  void run();
  void stop();
  void diagnose();
  void report();
  void settings();
  void about();
  void toggleShare();
  void openRun(const Json& row);
  void quit();
  void menuSelected(const std::string& value);
  bool homeShown() const { return homeShown_; }
  // The last size the window was fitted to while the consent screen is shown.
  const std::shared_ptr<MeasureSizeBox>& consentFit() const { return consentFit_; }

 private:
  void start();
  void openPrompted(bool& open, void (*opener)(ksui::Engine&, Motion*, std::function<void()>));
  void openUpdate();
  ksui::NodePtr overflow(bool shareResults, bool hasReports);
  bool hasReports(ksui::BuildContext& ctx);
  void openDownloads();

  ksui::Engine& engine_;
  std::function<void()> onQuit_;
  HomeBuilder home_;
  HomeHooks hooks_;
  bool started_ = false, homeShown_ = false;
  // A prompt that rises while its panel is open brings no second copy: the open one follows its state.
  bool downloadOpen_ = false;
  ksui::Subscription downloadPrompt_;
  bool updateOpen_ = false;
  ksui::Subscription updatePrompt_;
  std::shared_ptr<MeasureSizeBox> consentFit_ = std::make_shared<MeasureSizeBox>();
  ksui::LifetimeGuard lifetime_;
};

// The home screen, made at its first build; its Motion also drives the panels' links.
HomeBuilder homeScreen(ksui::Engine& engine);

// The root view: the layout metrics from the displays, then the shell.
ksui::NodePtr kestrumApp(ksui::BuildContext& ctx, AppShell& shell);

}  // namespace ks::app
