// The runner under Xvfb with the real app library.
#include <gtest/gtest.h>

#include <thread>

#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

// Starts the runner as a separate process on a virtual X server and checks it from outside, by its
// state dump, its event list, its output and its exit status. Events are listed in the order they
// happened, so comparing two indexes tells which came first; a name that isn't there gives the
// list's size, which every real index is below. Most tests share one server, while the title bar
// test starts a server for each window manager name it tries.
size_t indexOf(const std::vector<ks::Json>& events, const std::string& name) {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].get("event") == ks::Json(name)) return i;
  return events.size();
}

bool mapped(const ks::Json& d) { return d.at("window").get("mapped") == ks::Json(true); }

// Holds only the shared server. Each test starts its own apps as locals, so they are gone before
// the server is deleted.
class RunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() { delete x_; }
  static XServer* x_;
};
XServer* RunnerTest::x_ = nullptr;

TEST_F(RunnerTest, ShowsOneTitledWindowOnlyAfterItsFirstFrameAndHandsOnTheArguments) {
  // A space, characters outside ASCII and an empty string must each arrive as one unchanged
  // argument, which passing them through a shell or joining them would break.
  std::vector<std::string> args{"--flag", "two words", "…—·’×", ""};
  AppUnderTest app(*x_, args);
  ks::Json d = app.waitForDump(mapped, "the mapped window");
  auto ev = app.waitForEvent([](auto& e) { return indexOf(e, "map") < e.size(); }, "map");
  size_t first = indexOf(ev, "first_frame"), map = indexOf(ev, "map");
  // Has to end the test on failure, since ev[first] is read below and a missing event gives an
  // index past the end.
  ASSERT_LT(first, ev.size());
  EXPECT_LT(first, map) << "the window was mapped before its first frame";
  EXPECT_EQ(ev[first].get("mapped"), ks::Json(false));
  EXPECT_EQ(d.at("window").at("title").asString(), "Kestrum");
  ks::Json expected = ks::Json::array();
  for (auto& a : args) expected.push_back(a);
  EXPECT_EQ(d.at("args"), expected);
}

TEST(RunnerTitleBarTest, APlainTitleElsewhereAndAHeaderBarWithCloseButtonUnderGnomeShell) {
  struct Case { const char* wm; bool headerBar; };
  for (const Case& c : {Case{"Openbox", false}, Case{"GNOME Shell", true}}) {
    // Locals are destroyed in reverse, so the app stops first, then the window manager and the
    // server last.
    XServer x;
    auto log = freshDir("wm") / "wm.log";
    Child wm({KS_FAKE_WM, c.wm}, {{"DISPLAY", x.display()}}, log);
    // The runner reads the name when it starts, so the name must be up first.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    // The fake window manager prints "ready" only after XSync, so by then the server holds the
    // name.
    while (readFile(log).find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(readFile(log).find("ready"), std::string::npos) << readFile(log);
    AppUnderTest app(x, {});
    ks::Json d = app.waitForDump(mapped, "mapped window");
    const ks::Json& w = d.at("window");
    if (c.headerBar) {
      ASSERT_TRUE(w.at("header_bar").isObject()) << c.wm;
      // With a header bar the title is looked for there instead of in the window's own title.
      EXPECT_EQ(w.at("header_bar").at("title").asString(), "Kestrum");
      EXPECT_TRUE(w.at("header_bar").at("close_button").asBool());
    } else {
      EXPECT_TRUE(w.at("header_bar").isNull()) << c.wm;
      EXPECT_EQ(w.at("title").asString(), "Kestrum");
    }
  }
}

TEST_F(RunnerTest, TwoStartsGiveTwoProcessesAndTwoWindows) {
  AppUnderTest one(*x_, {}), two(*x_, {});
  one.waitForDump(mapped, "first window");
  two.waitForDump(mapped, "second window");
  EXPECT_NE(one.process().pid(), two.process().pid());
  // A wait of zero polls once and gives no value for a running process, so this checks that
  // neither start ended by handing over to the other.
  EXPECT_FALSE(one.process().wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(two.process().wait(std::chrono::milliseconds(0)));
  CliResult r = runProgramAt("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Kestrum$"},
                             {{"DISPLAY", x_->display()}});
  // xdotool prints one window id a line, so the newlines count the windows.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

TEST_F(RunnerTest, AMissingAppLibraryIsAClearErrorAndStatusOne) {
  AppUnderTest app(*x_, {}, {{"KSUI_APP", "/nonexistent/libkestrum_app.so"}});
  auto status = app.process().wait(kWait);
  // The status is empty if the runner still runs after the wait, so this must hold before it is
  // read.
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_NE(app.output().find("kestrum: cannot load /nonexistent/libkestrum_app.so"), std::string::npos)
      << app.output();
}

}  // namespace
}  // namespace kst
