// The Xvfb harness: an X server of the test's own on a free display, the program under test started
// on it with the ksui test variables, and the node dump, events, clicks, keys and clipboard.
// Every wait polls the dump or the events file with a generous deadline; nothing relies on sleeping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace kst {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;  // generous: the machine may be loaded

// A child process with its output in a file; killed (its process group) on destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& output);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // The exit status once exited within the time, else nullopt; -signal when killed by one.
  std::optional<int> wait(std::chrono::milliseconds within);
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class XServer {
 public:
  explicit XServer(const std::string& screen = "1920x1080x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Child> server_;
  std::string display_;
};

// The program under test with its dump, events and screenshot files in a fresh folder; env is added
// to the test variables (PATH defaults to the test's own).
class AppUnderTest {
 public:
  AppUnderTest(const XServer& x, const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
               const std::string& program = std::string(KS_BIN_DIR) + "/kestrum");
  // Stops the program; its folder stays only when the test has failed (the output and dumps tell why).
  ~AppUnderTest();
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;
  std::filesystem::path dir() const { return dir_; }
  Child& process() { return *child_; }
  std::string output() const;

  // The latest dump once pred holds for it (or a test failure after the deadline).
  ks::Json waitForDump(const std::function<bool(const ks::Json&)>& pred, const std::string& what);
  // The same once nothing moves: no route fades and no ticker runs (what a screenshot should show).
  ks::Json waitForStill(const std::function<bool(const ks::Json&)>& pred, const std::string& what);
  static bool still(const ks::Json& dump);
  ks::Json dump() const;  // the latest, or null
  std::vector<ks::Json> events() const;
  std::vector<ks::Json> waitForEvent(const std::function<bool(const std::vector<ks::Json>&)>& pred, const std::string& what);

  // The node of the latest dump with that key, or null.
  static const ks::Json* node(const ks::Json& dump, const std::string& key);
  static bool has(const ks::Json& dump, const std::string& key) { return node(dump, key) != nullptr; }

  // Moves the pointer to the node's centre and clicks (1 the primary button, 3 the secondary).
  void click(const std::string& key, int button = 1);
  void moveTo(const std::string& key);
  void key(const std::string& keys);    // xdotool key names, e.g. "Tab", "ctrl+c"
  // Several strokes in one go, a few milliseconds apart, whatever the machine's load.
  void keys(const std::vector<std::string>& strokes);
  void hold(const std::string& keys, std::chrono::milliseconds howLong);  // down, the X server repeats, up
  void wheelDown(int clicks);
  std::string clipboard() const;
  // The clipboard once pred holds for it (a failure after the wait).
  std::string waitForClipboard(const std::function<bool(const std::string&)>& pred, const std::string& what) const;
  // The window of the latest dump (the whole screen without one), as build/ui-shots/<name>.png.
  std::filesystem::path screenshot(const std::string& name) const;

 private:
  int xdo(const std::vector<std::string>& args) const;
  std::string serverGeometry() const;
  const XServer& x_;
  double scale_ = 1;  // the program's GDK_SCALE: X server pixels per window pixel of the dump
  std::filesystem::path dir_;
  std::unique_ptr<Child> child_;
};

// A node's text and its accessible label in a dump; empty when it has none.
std::string textOf(const ks::Json& dump, const std::string& key);
std::string labelOf(const ks::Json& dump, const std::string& key);

}  // namespace kst
