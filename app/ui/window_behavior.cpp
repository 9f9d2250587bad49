/*
 * Takes one window from set-up to destruction through the plug-in registry. initWindow comes
 * first: until it sets windowReady_, resizes and titles do nothing and quitting ends the program
 * directly. After that, fitWindowToContent sizes the window and reports to the ShowGate, which
 * calls showFirst once. quitWithFade lowers the opacity step by step on a timer and ends in
 * destroyWindow. Placement and clamping share displayRects and bestDisplay.
 */
#include "app/ui/window_behavior.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ui/tokens.h"

namespace ks::app {

const ksui::Provider<std::shared_ptr<WindowBehavior>> windowBehaviorProvider =
    ksui::Provider<std::shared_ptr<WindowBehavior>>::failing("windowBehaviorProvider",
                                                             "the window behaviour is used before installAppWindow");

// The timer callback holds this, so a gate must not be copied or moved while the timer is pending;
// WindowBehavior constructs it in place with emplace.
ShowGate::ShowGate(const AfterFn& after, std::function<void()> show) : show_(std::move(show)) {
  timer_ = after(1000, [this] {
    timedOut_ = true;
    maybe();
  });
}

void ShowGate::sized(bool planned) {
  hasSize_ = true;
  // A known plan sticks: a later sized(false) does not take it back.
  planned_ = planned_ || planned;
  maybe();
}

void ShowGate::maybe() {
  // A size is needed in every case. With sized(false) at 200 ms the show waits for the timer at
  // 1000 ms; with the first sized(false) at 1500 ms the timer has already passed and the window
  // shows at once.
  if (shown_ || !hasSize_ || !(planned_ || timedOut_)) return;
  // Set before show_ runs, so a resize reported from inside show_ cannot show the window a second
  // time.
  shown_ = true;
  timer_.close();
  show_();
}

WindowBehavior::WindowBehavior(ksui::PluginRegistry& plugins, AfterFn after, std::function<void()> quitApplication)
    : plugins_(plugins), after_(std::move(after)), quitApplication_(std::move(quitApplication)) {}

void WindowBehavior::initWindow(std::function<void()> done) {
  try {
    plugins_.windowControl().initialise();
  } catch (const ksui::PluginError& e) {
    // Only a missing plug-in is tolerated. Another plug-in error reaches the caller, with
    // windowReady_ still false and done not run.
    if (!e.missing()) throw;
    if (done) done();  // no window control here: every window operation stays off
    return;
  }
  windowReady_ = true;
  // The gate's one-second limit starts here, not when the window reports that it is ready.
  showGate_.emplace(after_, [this] { showFirst(); });
  // Shown at its first frame already, so no taller than the work area from the start.
  double height = kHeight;
  // The window has no position yet, so a rectangle at the origin picks the display. A work area
  // 743.5 high gives 743, one 1040 high leaves 800, and unknown displays leave 800 too.
  if (std::optional<Rect> area = workArea({0, 0, kWidth, kHeight})) height = std::min(height, std::floor(area->height));
  ksui::WindowOptions options{{kWidth, height}, ksTokens().background, "Kestrum"};
  plugins_.windowControl().waitUntilReadyToShow(options, [this, done] {
    plugins_.windowControl().setResizable(false);
    plugins_.windowControl().setMaximizable(false);
    if (done) done();
  });
}

void WindowBehavior::fitWindowToContent(Size content, bool planned) {
  if (!windowReady_) return;
  try {
    // Fitting comes before the gate is told, so the first show finds the window at its content
    // size. If fitting fails, the gate hears nothing.
    fit(content);
  } catch (const ksui::PluginError& e) {
    if (e.missing()) return;
    throw;
  }
  if (showGate_) showGate_->sized(planned);
}

// The window never grows past the work area of the display it shows on; the content scrolls instead.
void WindowBehavior::fit(Size content) {
  ksui::WindowControl& w = plugins_.windowControl();
  // Read at the first fit and kept, so later fits reuse the same title bar height.
  if (!titleBarHeight_) titleBarHeight_ = std::round(w.titleBarHeight());
  // Rounded up so that a fractional last row is not cut: content 611.2 high under a 28 px title
  // bar gives 612 + 28 = 640.
  double height = std::ceil(content.height) + *titleBarHeight_;
  if (std::optional<Rect> area = workArea(w.bounds())) height = std::min(height, std::floor(area->height));
  w.setSize({std::ceil(content.width), height});
}

// One rectangle per display, its work area where known, the primary's first.
std::vector<Rect> WindowBehavior::displayRects() const {
  ksui::DisplayGeometry& geometry = plugins_.displayGeometry();
  auto rectOf = [](const ksui::DisplayInfo& d) {
    Offset p = d.visiblePosition.value_or(Offset{0, 0});
    Size s = d.visibleSize.value_or(d.size);
    return Rect{p.x, p.y, s.width, s.height};
  };
  std::vector<Rect> rects;
  for (const ksui::DisplayInfo& d : geometry.displays()) rects.push_back(rectOf(d));
  Rect primary = rectOf(geometry.primary());
  // The primary is usually listed among the displays as well; its entry is removed so that it
  // appears once, in front. The insertion also keeps the result from being empty, which
  // bestDisplay relies on.
  if (auto it = std::find(rects.begin(), rects.end(), primary); it != rects.end()) rects.erase(it);
  rects.insert(rects.begin(), primary);
  return rects;
}

// The work area of the display the window is placed on; none when the displays are unknown.
std::optional<Rect> WindowBehavior::workArea(Rect window) const {
  try {
    // A failure to read the displays becomes nullopt, and both callers then leave the height
    // unclamped.
    return bestDisplay(window, displayRects());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void WindowBehavior::showFirst() {
  ksui::WindowControl& w = plugins_.windowControl();
  try {
    // The gate opens only after a fit, so these bounds carry the fitted size that the centring
    // needs.
    Rect bounds = w.bounds();
    w.setPosition(opticalPosition({bounds.width, bounds.height}, bounds, displayRects()));
  } catch (const std::exception&) {
    // Placement is a nicety: the window is still shown and focused where it is.
  }
  try {
    w.show();
    w.focus();
  } catch (const std::exception&) {
  }
}

// displays must not be empty. For a window spanning x 1800 to 2168 over displays 0 to 1920 and
// 1920 to 3840, the overlaps are 120 and 248 wide, so the second wins.
Rect WindowBehavior::bestDisplay(Rect window, const std::vector<Rect>& displays) {
  Rect best = displays.front();
  double bestArea = 0;
  for (const Rect& r : displays) {
    double w = std::min(window.right(), r.right()) - std::max(window.x, r.x);
    double h = std::min(window.bottom(), r.bottom()) - std::max(window.y, r.y);
    // Both sides are tested because two negative extents would multiply to a positive area for a
    // display that the window does not touch.
    double area = w > 0 && h > 0 ? w * h : 0;
    if (area > bestArea) best = r, bestArea = area;
  }
  return best;
}

// Centres across and puts two fifths of the free height above. A 368 × 640 window on a 1920 × 1040
// area at the origin lands at x = 1552 / 2 = 776, y = 400 × 2 / 5 = 160. A window larger than the
// area starts at its top or left edge.
Offset WindowBehavior::opticalPosition(Size size, Rect window, const std::vector<Rect>& displays) {
  Rect best = bestDisplay(window, displays);
  return {best.x + std::max(0.0, (best.width - size.width) / 2),
          best.y + std::max(0.0, (best.height - size.height) * 2 / 5)};
}

std::string WindowBehavior::windowTitle(bool partial, bool busy, std::optional<double> score, double percent) {
  const std::string prefix = "Kestrum \u2014 ";
  // A running measurement wins over a score. Rounding down keeps 99.9 at "99%", so 100% appears
  // only when it is reached.
  if (busy) return prefix + std::to_string(static_cast<long long>(std::floor(percent))) + "%";
  if (!score) return "Kestrum";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", *score);
  return prefix + buf + " TOPS" + (partial ? " (partial)" : "");
}

void WindowBehavior::setWindowTitle(const std::string& title) {
  if (!windowReady_) return;
  try {
    plugins_.windowControl().setTitle(title);
  } catch (const std::exception&) {
  }
}

void WindowBehavior::quitWithFade() {
  if (!windowReady_) {
    // Without window control there is nothing to fade; quitting must still end the program.
    if (quitApplication_) quitApplication_();
    return;
  }
  fadeStep(1.0);
}

void WindowBehavior::fadeStep(double opacity) {
  // The step after 0.09 is -0.04, so the ninth call destroys the window, after eight waits of 16
  // ms or about 128 ms.
  if (opacity <= 0.02) return destroyWindow();
  try {
    plugins_.windowControl().setOpacity(opacity);
  } catch (const std::exception&) {
    return destroyWindow();
  }
  // Steps of 0.13 from the start value, so the values are 1.0, 0.87, …, 0.09 without drift.
  double next = std::round((opacity - 0.13) * 100) / 100;
  fadeTimer_ = after_(16, [this, next] { fadeStep(next); });
}

void WindowBehavior::destroyWindow() {
  try {
    plugins_.windowControl().destroy();
  } catch (const std::exception&) {
    if (quitApplication_) quitApplication_();
  }
}

void TitleMirror::update(WindowBehavior& window, const std::string& title) {
  // last_ starts unset, so the first title goes through even when it is empty.
  if (last_ && *last_ == title) return;
  last_ = title;
  window.setWindowTitle(title);
}

}  // namespace ks::app
