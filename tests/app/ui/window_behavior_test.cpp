// Window behaviour with a recording window plug-in, fake displays and hand-fired timers.
#include "app/ui/window_behavior.h"

#include <gtest/gtest.h>

#include "app/ui/app_window.h"

namespace {

using namespace ks::app;

// Logs window calls as text in one list, so a test can compare their order as well as their
// arguments. Reading bounds() leaves no entry.
struct Recorder : ksui::WindowControl {
  std::vector<std::string> calls;
  Rect rect{0, 0, 368, 800};
  double bar = 37;
  bool failOpacity = false, failDestroy = false;
  // Held until a test calls it, which puts the moment the window becomes ready under the test's
  // control.
  std::function<void()> ready;
  void initialise() override { calls.push_back("init"); }
  void waitUntilReadyToShow(const ksui::WindowOptions& o, std::function<void()> done) override {
    calls.push_back("ready " + std::to_string(int(o.size.width)) + "x" + std::to_string(int(o.size.height)) + " " +
                    o.background.hex() + " " + o.title);
    ready = std::move(done);
  }
  void setResizable(bool r) override { calls.push_back(std::string("resizable ") + (r ? "1" : "0")); }
  void setMaximizable(bool m) override { calls.push_back(std::string("maximizable ") + (m ? "1" : "0")); }
  Rect bounds() override { return rect; }
  void setPosition(Offset p) override { calls.push_back("position " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y))); }
  void setSize(Size s) override {
    // Keeps bounds() in step with the last size set, so a placement computed after a resize sees
    // the new size.
    rect.width = s.width, rect.height = s.height;
    calls.push_back("size " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
  }
  double titleBarHeight() override { calls.push_back("titlebar"); return bar; }
  void show() override { calls.push_back("show"); }
  void focus() override { calls.push_back("focus"); }
  void setTitle(const std::string& t) override { calls.push_back("title " + t); }
  void setOpacity(double o) override {
    // Throws before logging, so a failed attempt leaves no entry in calls.
    if (failOpacity) throw ksui::PluginError("gone", false);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", o);
    calls.push_back(std::string("opacity ") + buf);
  }
  void destroy() override {
    if (failDestroy) throw ksui::PluginError("gone", false);
    calls.push_back("destroy");
  }
  // Matches by prefix, so "title" would also count "titlebar" entries; pick a prefix that fits the
  // calls a test can cause.
  size_t count(const std::string& prefix) const {
    return size_t(std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.rfind(prefix, 0) == 0; }));
  }
};

struct Displays : ksui::DisplayGeometry {
  std::vector<ksui::DisplayInfo> list{{{1920, 1080}}};
  std::vector<ksui::DisplayInfo> displays() override { return list; }
  ksui::DisplayInfo primary() override { return list.front(); }
};

class WindowBehaviorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.add<ksui::WindowControl>(ksui::PluginRegistry::kWindowControl, window);
    registry.add<ksui::DisplayGeometry>(ksui::PluginRegistry::kDisplayGeometry, displays);
  }
  // Stands in for the real timer source: nothing runs until fire() is called. Cancelling empties
  // the slot but keeps it, so the indices held by other subscriptions stay valid. For the same
  // reason, timers may be cleared only once no earlier subscription can still cancel.
  AfterFn after() {
    return [this](int ms, std::function<void()> fn) {
      timers.push_back({ms, fn});
      size_t i = timers.size() - 1;
      return ksui::Subscription([this, i] { timers[i].fn = nullptr; });
    };
  }
  // Runs the pending timers of one delay. The slot is emptied before its callback runs, so a timer
  // fires once, and the callback may add timers even if the vector reallocates. The size is read
  // again on each turn, so timers added meanwhile are reached in the same pass.
  void fire(int ms) {
    for (size_t i = 0; i < timers.size(); ++i)
      if (timers[i].ms == ms && timers[i].fn) std::exchange(timers[i].fn, nullptr)();
  }
  void fireAll16() {
    for (int guard = 0; guard < 20; ++guard) fire(16);
  }
  // Goes through start-up as far as a ready window: initWindow() hands the recorder its callback,
  // which is then called by hand because the recorder never does so itself.
  std::unique_ptr<WindowBehavior> make() {
    auto w = std::make_unique<WindowBehavior>(registry, after(), [this] { ++quits; });
    w->initWindow([this] { ++ready; });
    if (window->ready) window->ready();
    return w;
  }
  struct Timer { int ms; std::function<void()> fn; };
  std::vector<Timer> timers;
  ksui::PluginRegistry registry;
  std::shared_ptr<Recorder> window = std::make_shared<Recorder>();
  std::shared_ptr<Displays> displays = std::make_shared<Displays>();
  // How often the quit callback and the ready callback ran.
  int quits = 0, ready = 0;
};

TEST_F(WindowBehaviorTest, InitSetsTheOptionsThenNoResizeAndShowsNothing) {
  auto w = make();
  // The whole list is compared, so a stray show or focus would fail here too.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"init", "ready 368x800 #0A0B10 Kestrum", "resizable 0", "maximizable 0"}));
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(w->windowReady());
}

TEST_F(WindowBehaviorTest, TheGateShowsOnceAtTheRightMoment) {
  // Showing needs a resize plus either a plan or the elapsed 1 s timer. showsAfter is the 1-based
  // step at which both are met: a planned resize does it at step 1, while the timer alone waits
  // for the resize that follows it.
  struct Case { const char* name; std::vector<std::string> script; size_t showsAfter; };
  // steps: "planned" / "unplanned" resize, "timer" fires the 1 s timer
  const Case cases[] = {{"plan before the first resize", {"planned", "planned", "unplanned"}, 1},
                        {"no plan: shown at the first resize after 1 s", {"unplanned", "unplanned", "timer"}, 3},
                        {"no plan: at 1 s when a resize came before", {"timer", "unplanned"}, 2}};
  for (const Case& c : cases) {
    // The recorder and timers outlive each case, so leftovers would distort the counts. The
    // previous behaviour is already destroyed at this point.
    window->calls.clear();
    timers.clear();
    auto w = make();
    size_t step = 0, shownAt = 0;
    for (const std::string& s : c.script) {
      ++step;
      if (s == "timer") fire(1000);
      else w->fitWindowToContent({368, 700.2}, s == "planned");
      // Keeps the first step at which a show was seen; 0 means not shown yet.
      if (!shownAt && window->count("show")) shownAt = step;
    }
    EXPECT_EQ(shownAt, c.showsAfter) << c.name;
    EXPECT_EQ(window->count("show"), 1u) << c.name;
    EXPECT_EQ(window->count("titlebar"), 1u) << c.name << ": asked once";
  }
  // Only the last case's calls remain, and its script has a single resize: 701 + 37 = 738.
  EXPECT_EQ(window->count("size 368x738"), 1u) << "700.2 rounded up plus a 37 px title bar";
}

TEST_F(WindowBehaviorTest, ShowFirstPlacesOnTheBestDisplayThenShowsAndFocuses) {
  displays->list = {{{1920, 1080}}};
  auto w = make();
  // 803 of content plus the 37 px bar makes 840, so x is (1920 - 368) / 2 = 776 and y is (1080 -
  // 840) * 0.4 = 96.
  window->rect = {0, 0, 368, 840};
  w->fitWindowToContent({368, 803}, true);
  std::vector<std::string> tail(window->calls.end() - 3, window->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"position 776,96", "show", "focus"}));
}

TEST_F(WindowBehaviorTest, OpticalPositionTable) {
  struct Case { Size size; Rect window; std::vector<Rect> displays; Offset want; };
  Rect a{0, 0, 1920, 1080}, b{1920, 0, 1280, 1024};
  // The window is centred across and has 40% of the spare height above it, on the display it
  // overlaps most. A window taller than its display gets y 0 rather than -80. At x 1800 it covers
  // 120 px of a and 248 of b, so b wins; at 1736 both get 184 and the first is kept. With no
  // overlap at all, the first display is used too.
  const Case cases[] = {{{368, 800}, {0, 0, 368, 800}, {{0, 0, 1000, 600}}, {316, 0}},
                        {{368, 840}, {0, 0, 368, 840}, {a}, {776, 96}},
                        {{368, 800}, {1800, 0, 368, 800}, {a, b}, {1920 + 456, 89.6}},
                        {{368, 800}, {1736, 0, 368, 800}, {a, b}, {776, 112}},
                        {{368, 800}, {5000, 5000, 368, 800}, {a, b}, {776, 112}}};
  for (const Case& c : cases) {
    Offset got = WindowBehavior::opticalPosition(c.size, c.window, c.displays);
    EXPECT_DOUBLE_EQ(got.x, c.want.x);
    // A tolerance, because products such as 224 * 0.4 need not be exact in binary.
    EXPECT_NEAR(got.y, c.want.y, 1e-9);
  }
}

TEST_F(WindowBehaviorTest, TitlesAndTheMirror) {
  struct Case { bool partial, busy; std::optional<double> score; double percent; const char* want; };
  // While busy the percentage wins even over a known score, and it is cut rather than rounded:
  // 99.9 gives 99%. Without a score an idle title is the bare name. 7.25 is an exact tie in binary
  // and is expected as 7.2.
  const Case cases[] = {{false, true, 12.0, 99.9, "Kestrum \u2014 99%"}, {true, false, 12.345, 50, "Kestrum \u2014 12.3 TOPS (partial)"},
                        {true, false, std::nullopt, 5, "Kestrum"}, {false, true, std::nullopt, 42.0, "Kestrum \u2014 42%"},
                        {false, false, 7.25, 0, "Kestrum \u2014 7.2 TOPS"}};
  for (const Case& c : cases) EXPECT_EQ(WindowBehavior::windowTitle(c.partial, c.busy, c.score, c.percent), c.want);
  auto w = make();
  TitleMirror mirror;
  mirror.update(*w, "Kestrum \u2014 1%");
  mirror.update(*w, "Kestrum \u2014 1%");
  // The second, equal title must not reach the window. No resize happens here, so no "titlebar"
  // entry can add to this count.
  EXPECT_EQ(window->count("title"), 1u);
}

TEST_F(WindowBehaviorTest, QuitFadesInEightStepsThenDestroys) {
  auto w = make();
  w->quitWithFade();
  fireAll16();
  std::vector<std::string> fade;
  for (auto& c : window->calls)
    if (c.rfind("opacity", 0) == 0 || c == "destroy") fade.push_back(c);
  // Each step lowers the opacity by 0.13, ending at 1 - 7 * 0.13 = 0.09 before the window is
  // destroyed.
  EXPECT_EQ(fade, (std::vector<std::string>{"opacity 1.00", "opacity 0.87", "opacity 0.74", "opacity 0.61", "opacity 0.48",
                                            "opacity 0.35", "opacity 0.22", "opacity 0.09", "destroy"}));
  // Once destroy() succeeds, the quit callback is not called as well.
  EXPECT_EQ(quits, 0);
}

TEST_F(WindowBehaviorTest, QuittingEndsTheProgramEvenWhenWindowControlFails) {
  struct Case { bool missing, failOpacity, failDestroy; int quits; };
  // The callback is the last resort: a failed fade still goes on to destroy(), and only a missing
  // window control or a failed destroy() must call it.
  for (const Case& c : {Case{true, false, false, 1}, Case{false, true, false, 0}, Case{false, true, true, 1}}) {
    ksui::PluginRegistry bare;
    if (!c.missing) bare.add<ksui::WindowControl>(ksui::PluginRegistry::kWindowControl, window);
    window->calls.clear();
    window->failOpacity = c.failOpacity;
    window->failDestroy = c.failDestroy;
    quits = 0;
    WindowBehavior w(bare, after(), [this] { ++quits; });
    w.initWindow({});
    // Emptied as it is called: the case without window control never sets it, so a kept callback
    // could belong to a behaviour that is already gone.
    if (window->ready) std::exchange(window->ready, nullptr)();
    w.quitWithFade();
    fireAll16();
    EXPECT_EQ(quits, c.quits) << c.missing << c.failOpacity << c.failDestroy;
    if (!c.missing && !c.failDestroy) {
      EXPECT_EQ(window->count("destroy"), 1u);
    }
    if (c.missing) {
      // These come after the quit and must still return quietly instead of throwing.
      w.setWindowTitle("x");
      w.fitWindowToContent({1, 1}, true);
      EXPECT_TRUE(window->calls.empty()) << "no window control: nothing is asked of it";
    }
  }
}

// Each engine's container provides a window behaviour of its own, driving that engine's window: an
// engine made after another one went never reaches the gone one's plug-ins.
TEST(AppWindowTest, EachEngineProvidesTheWindowBehaviourOfItsOwnWindow) {
  // Shared ownership keeps each recorder readable after its engine is gone.
  std::vector<std::shared_ptr<Recorder>> windows;
  for (int i = 0; i < 3; ++i) {
    auto engine = std::make_unique<ksui::Engine>();
    windows.push_back(std::make_shared<Recorder>());
    engine->plugins().add<ksui::WindowControl>(ksui::PluginRegistry::kWindowControl, windows.back());
    // Declared after the engine, so this reference is released before the engine is destroyed at
    // the end of the turn.
    std::shared_ptr<WindowBehavior> installed = installAppWindow(*engine);
    EXPECT_EQ(engine->container().read(windowBehaviorProvider), installed) << "engine " << i;
    installed->initWindow({});
    // Earlier windows are counted again: had the second engine driven the first one's window, that
    // count would be 2.
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(windows[size_t(j)]->count("init"), 1u) << "engine " << i << ", window " << j;
  }
  ksui::Engine bare;
  EXPECT_THROW(bare.container().read(windowBehaviorProvider), ksui::UnimplementedError) << "used before installAppWindow";
}

}  // namespace
