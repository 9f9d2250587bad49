// Window behaviour: set-up before the first frame, placement on the best display, the one show once the
// content is measured, height following the content, the title mirroring the run, and the fade on quit.
// It drives the window through the window-control plug-in and reads displays through display geometry.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/plugins.h"
#include "ui/providers.h"

namespace ks::app {

using ksui::Offset;
using ksui::Rect;
using ksui::Size;

// A one-shot timer on the UI thread; closing the subscription cancels it.
using AfterFn = std::function<ksui::Subscription(int ms, std::function<void()>)>;

// Decides the moment of the first show: the first resize once a plan is known or 1 s has passed.
class ShowGate {
 public:
  ShowGate(const AfterFn& after, std::function<void()> show);
  void sized(bool planned);
  bool shown() const { return shown_; }

 private:
  void maybe();
  std::function<void()> show_;
  ksui::Subscription timer_;
  bool hasSize_ = false, planned_ = false, timedOut_ = false, shown_ = false;
};

class WindowBehavior {
 public:
  static constexpr double kWidth = 368, kHeight = 800;
  // quitApplication ends the program when the window cannot be faded and destroyed.
  WindowBehavior(ksui::PluginRegistry& plugins, AfterFn after, std::function<void()> quitApplication);

  // Set-up before the first frame; done runs once the window is ready (or without a plug-in, at once).
  void initWindow(std::function<void()> done);
  // Resizes the window to the content and tells the gate; a missing plug-in is ignored.
  void fitWindowToContent(Size content, bool planned);
  // Hands the title to the plug-in when the window is ready; failures are ignored.
  void setWindowTitle(const std::string& title);
  // Fades 1.0 → 0.09 in steps of 0.13 every 16 ms, then destroys the window.
  void quitWithFade();

  bool windowReady() const { return windowReady_; }
  const std::optional<ShowGate>& showGate() const { return showGate_; }

  static Offset opticalPosition(Size size, Rect window, const std::vector<Rect>& displays);
  // The display the window overlaps most; the first (the primary) on a tie or without overlap.
  static Rect bestDisplay(Rect window, const std::vector<Rect>& displays);
  static std::string windowTitle(bool partial, bool busy, std::optional<double> score, double percent);

 private:
  void fit(Size content);
  std::vector<Rect> displayRects() const;
  std::optional<Rect> workArea(Rect window) const;
  void showFirst();
  void fadeStep(double opacity);
  void destroyWindow();

  ksui::PluginRegistry& plugins_;
  AfterFn after_;
  std::function<void()> quitApplication_;
  bool windowReady_ = false;
  std::optional<ShowGate> showGate_;
  std::optional<double> titleBarHeight_;
  ksui::Subscription fadeTimer_;
};

// The window of this process; start-up overrides it with the one its engine drives.
extern const ksui::Provider<std::shared_ptr<WindowBehavior>> windowBehaviorProvider;

// Remembers the last title so the plug-in is called only on a change.
class TitleMirror {
 public:
  void update(WindowBehavior& window, const std::string& title);
  const std::optional<std::string>& last() const { return last_; }

 private:
  std::optional<std::string> last_;
};

}  // namespace ks::app
