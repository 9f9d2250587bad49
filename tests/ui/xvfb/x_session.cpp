/*
 * Runs programs under a private Xvfb server and lets tests act on them as a user would, through
 * xdotool and xclip. Child starts and stops a process, XServer runs Xvfb as a Child, and
 * AppUnderTest runs the program on that server with a folder of its own. The program writes its
 * state and events as JSON into that folder, and the wait functions read those files again and
 * again until a condition holds or kWait has passed. Input goes to whatever is under the pointer,
 * so moveTo() comes before keys and wheel turns. Time-outs are recorded as test failures rather
 * than thrown.
 */
#include "tests/ui/xvfb/x_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/cli/cli_process.h"

namespace kst {

namespace fs = std::filesystem;

// The env map is the child's whole environment; nothing is inherited from the test. The program
// name is still looked up in the test's own PATH, as execvpe searches with the caller's.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& output) {
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> a, e;
  for (auto& s : const_cast<std::vector<std::string>&>(argv)) a.push_back(s.data());
  a.push_back(nullptr);
  // Pointers are taken only once envs is full, because growing the vector would move the strings
  // they point into.
  for (auto& s : envs) e.push_back(s.data());
  e.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A process group of its own lets kill() reach the programs the child starts as well.
    setpgid(0, 0);
    // A test killed by its runner (a time-out) takes its X server and program with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between the fork and the prctl call, no death signal would ever come; the
    // changed parent id shows that case.
    if (getppid() != parent) _exit(127);
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execvpe(a[0], a.data(), e.data());
    // Reached only when exec fails. _exit skips the exit handlers and buffered output copied from
    // the test process, which would otherwise run twice.
    _exit(127);
  }
}

Child::~Child() { kill(); }

// Returns the exit code, or the negative signal number, so a child ended by SIGKILL gives -9. The
// status is kept because a process can be reaped only once. Even a wait of zero polls once, and
// then sleeps 20 ms if the child still runs.
std::optional<int> Child::wait(std::chrono::milliseconds within) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + within;
  do {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void Child::kill() {
  // Once the child is reaped its id may belong to another process, so nothing more is sent to it.
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGTERM);
  if (!wait(5s)) {
    ::kill(-pid_, SIGKILL);
    // Reaps the killed child, so it doesn't stay behind as a zombie.
    wait(5s);
  }
}

XServer::XServer(const std::string& screen) {
  dir_ = freshDir("xvfb");
  // -displayfd: the server picks a free display and writes its number when it is ready.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Xvfb needs only the write end; the read end closes by itself when the server is executed.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // With -noreset the server keeps its state when its last client leaves, so one server can serve
  // a whole suite of apps.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset"};
  server_ = std::make_unique<Child>(argv, std::map<std::string, std::string>{{"PATH", getenv("PATH")}},
                                    dir_ / "xvfb.log");
  // The test's copy of the write end must be closed, or the read below would never see the end of
  // the pipe if Xvfb died at once.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // An end of the pipe before any digit means the server gave up. Otherwise "99" and a newline
  // make the display ":99".
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + readFile(dir_ / "xvfb.log"));
  display_ = ":" + number;
}

namespace {
// Keeps the folder of a failed test, with its logs and dumps, for a look afterwards. The error
// code form doesn't throw on a file that can't be removed, which matters inside a destructor.
void removeUnlessFailed(const fs::path& dir) {
  std::error_code ec;
  if (!dir.empty() && !::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}
}  // namespace

XServer::~XServer() {
  // The server stops first, so it can't write into the folder while it is removed.
  server_.reset();
  removeUnlessFailed(dir_);
}

AppUnderTest::~AppUnderTest() {
  // The program is stopped before its folder goes, for it writes its dumps there.
  child_.reset();
  removeUnlessFailed(dir_);
}

AppUnderTest::AppUnderTest(const XServer& x, const std::vector<std::string>& args,
                           std::map<std::string, std::string> env, const std::string& program)
    : x_(x), dir_(freshDir("app")) {
  // Positions in the dump are in the program's own units; this factor turns them into the X
  // server's pixels.
  if (auto scale = env.find("GDK_SCALE"); scale != env.end()) scale_ = std::stod(scale->second);
  // Plain assignments override what the caller gave, while emplace keeps the caller's value if
  // there is one.
  env["DISPLAY"] = x.display();
  env.emplace("PATH", getenv("PATH"));  // a test may put its own programs first
  // A caller's own home and data folders win, so a test can prepare them before the start.
  env.emplace("HOME", dir_.string());
  env.emplace("XDG_DATA_HOME", (dir_ / "data").string());
  env["XDG_RUNTIME_DIR"] = dir_.string();
  env["KSUI_TEST_MODE"] = "1";
  env["KSUI_DUMP"] = (dir_ / "dump.json").string();
  env["NO_AT_BRIDGE"] = "1";
  env["GDK_BACKEND"] = "x11";
  if (auto png = env.find("KSUI_PNG"); png != env.end() && png->second == "@") png->second = (dir_ / "frame.png").string();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = std::make_unique<Child>(argv, env, dir_ / "output.txt");
}

std::string AppUnderTest::output() const { return readFile(dir_ / "output.txt"); }

// Null stands for an empty or half-written dump as well, so callers just read again.
ks::Json AppUnderTest::dump() const {
  std::string text = readFile(dir_ / "dump.json");
  if (text.empty()) return nullptr;
  try {
    return ks::Json::parse(text);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::vector<ks::Json> AppUnderTest::events() const {
  std::vector<ks::Json> out;
  std::istringstream in(readFile(dir_ / "dump.json.events"));
  std::string line;
  while (std::getline(in, line)) {
    try {
      out.push_back(ks::Json::parse(line));
    } catch (const std::exception&) {
      // What comes before the broken line is still returned, and the next read picks up the rest.
      break;  // a line being written
    }
  }
  return out;
}

ks::Json AppUnderTest::waitForDump(const std::function<bool(const ks::Json&)>& pred, const std::string& what) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  ks::Json d;
  while (std::chrono::steady_clock::now() < deadline) {
    d = dump();
    // The condition is never called with a null dump, so it may go straight to the fields.
    if (!d.isNull() && pred(d)) return d;
    // A program that has ended writes no more dumps, so the wait stops early instead of using up
    // kWait.
    if (child_->wait(0ms)) break;
    std::this_thread::sleep_for(30ms);
  }
  ADD_FAILURE() << "waiting for " << what << "; last dump: " << (d.isNull() ? "none" : d.dump())
                << "\noutput: " << output();
  return nullptr;
}

bool AppUnderTest::still(const ks::Json& d) {
  return d.get("fading") == ks::Json(false) && d.get("ticking") == ks::Json(false);
}

ks::Json AppUnderTest::waitForStill(const std::function<bool(const ks::Json&)>& pred, const std::string& what) {
  // Both conditions are tested on one dump, so a state seen in the middle of a fade doesn't count.
  return waitForDump([&](const ks::Json& d) { return still(d) && pred(d); }, what + " (standing still)");
}

std::vector<ks::Json> AppUnderTest::waitForEvent(const std::function<bool(const std::vector<ks::Json>&)>& pred,
                                                 const std::string& what) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  std::vector<ks::Json> ev;
  while (std::chrono::steady_clock::now() < deadline) {
    ev = events();
    // The condition also gets the empty list, so it must check before it takes a last event.
    // Unlike waitForDump, this goes on after the program has ended, and on a time-out it returns
    // the last list read.
    if (pred(ev)) return ev;
    std::this_thread::sleep_for(30ms);
  }
  std::string all;
  for (auto& e : ev) all += e.dump() + "\n";
  ADD_FAILURE() << "waiting for " << what << "; events:\n" << all << "output: " << output();
  return ev;
}

// The result points into the given dump and is valid only as long as that is; null means no node
// has the key.
const ks::Json* AppUnderTest::node(const ks::Json& dump, const std::string& key) {
  const ks::Json* nodes = dump.find("nodes");
  if (!nodes) return nullptr;
  // The last one painted is the one on top, the one a click reaches.
  const ks::Json* found = nullptr;
  for (const ks::Json& n : nodes->asArray())
    if (n.get("key").isString() && n.get("key").asString() == key) found = &n;
  return found;
}

int AppUnderTest::xdo(const std::vector<std::string>& args) const {
  CliResult r = runProgramAt("/usr/bin/xdotool", args, {{"DISPLAY", x_.display()}});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.code;
}

// Position and size of the program's visible window as the X server has it ("x y w h"), or empty.
std::string AppUnderTest::serverGeometry() const {
  // Searches by process id, so another program's window on the same display isn't taken. Only the
  // first id found is used.
  CliResult found = runProgramAt("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(child_->pid())},
                                 {{"DISPLAY", x_.display()}});
  std::istringstream ids(found.out);
  std::string id;
  if (!(ids >> id)) return "";
  // The --shell form prints lines such as X=776, which are split at the equals sign and put
  // together as "776 112 368 800".
  CliResult g = runProgramAt("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}, {{"DISPLAY", x_.display()}});
  std::map<std::string, std::string> v;
  std::istringstream lines(g.out);
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  return v["X"] + " " + v["Y"] + " " + v["WIDTH"] + " " + v["HEIGHT"];
}

void AppUnderTest::moveTo(const std::string& key) {
  // The window moves and resizes while it fits its content: aim only once the node and the window
  // stand still between two reads, and the X server has the window where the program put it (it
  // answers a move or resize later, the more so on a loaded machine).
  auto placement = [&](const ks::Json& j) -> ks::Json {
    const ks::Json* n = node(j, key);
    return n ? ks::Json::array({n->at("rect"), j.at("window")}) : ks::Json(nullptr);
  };
  auto asked = [this](const ks::Json& j) {
    const ks::Json& w = j.at("window");
    // Rounds to whole pixels and uses the same order and spacing as serverGeometry(), so the two
    // can be compared as strings. At a scale of 2, a width of 368 becomes 736.
    auto n = [&](const char* k) { return std::to_string(int(std::lround(w.at(k).asDouble() * scale_))); };
    return n("x") + " " + n("y") + " " + n("width") + " " + n("height");
  };
  // A program that places its window before showing it says so ("ready_to_show", then "show"): until
  // then the window may still move.
  auto shown = [&] {
    bool ready = false;
    for (const ks::Json& e : events()) {
      if (e.get("event") == ks::Json("show")) return true;
      ready = ready || e.get("event") == ks::Json("ready_to_show");
    }
    // A program that never says "ready_to_show" counts as shown; one that has said it must also
    // have said "show".
    return !ready;
  };
  ks::Json d, before;
  std::string server;
  auto settleBy = std::chrono::steady_clock::now() + kWait;
  bool settled = false;
  do {
    // The first round has nothing to compare with and so never settles; at least two equal reads
    // 60 ms apart are needed.
    before = d.isNull() ? ks::Json(nullptr) : placement(d);
    if (!d.isNull()) std::this_thread::sleep_for(60ms);
    d = waitForDump([&](const ks::Json& j) { return has(j, key); }, "node " + key);
    // waitForDump has already recorded the failure.
    if (d.isNull()) return;
    server = serverGeometry();
    settled = placement(d) == before && server == asked(d) && shown();
  } while (!settled && std::chrono::steady_clock::now() < settleBy);
  if (!settled) ADD_FAILURE() << "the window never settled: the X server has it at " << server << ", the program at " << asked(d);
  const ks::Json* n = d.isNull() ? nullptr : node(d, key);
  if (!n) return;
  const ks::Json& r = n->at("rect");
  const ks::Json& w = d.at("window");
  // Aims at the node's middle, window position included. A rect of [28, 20, 312, 760] in a window
  // at 776, 112 gives the point 960, 512 at a scale of 1.
  int x = int((w.at("x").asDouble() + r[0].asDouble() + r[2].asDouble() / 2) * scale_);
  int y = int((w.at("y").asDouble() + r[1].asDouble() + r[3].asDouble() / 2) * scale_);
  // Not --sync: it waits forever when the pointer is already there. Poll the pointer instead.
  xdo({"mousemove", std::to_string(x), std::to_string(y)});
  // The space at the end keeps a wanted y of 51 from matching a pointer at 512.
  std::string want = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    CliResult r = runProgramAt("/usr/bin/xdotool", {"getmouselocation"}, {{"DISPLAY", x_.display()}});
    if (r.out.rfind(want, 0) == 0) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the pointer did not reach " << want;
}

void AppUnderTest::click(const std::string& key, int button) {
  moveTo(key);
  xdo({"click", std::to_string(button)});
}

void AppUnderTest::key(const std::string& keys) { xdo({"key", keys}); }

// All strokes go to one xdotool process, so they follow each other without a new program start
// between them.
void AppUnderTest::keys(const std::vector<std::string>& strokes) {
  std::vector<std::string> args = {"key"};
  args.insert(args.end(), strokes.begin(), strokes.end());
  xdo(args);
}

void AppUnderTest::hold(const std::string& keys, std::chrono::milliseconds howLong) {
  xdo({"keydown", keys});
  std::this_thread::sleep_for(howLong);
  // The release must follow, since the X server would otherwise keep the key down for whatever
  // comes next.
  xdo({"keyup", keys});
}

// Button 5 is one wheel step down in X. It goes to what is under the pointer, so the pointer must
// be over the scroll view already.
void AppUnderTest::wheelDown(int clicks) { xdo({"click", "--repeat", std::to_string(clicks), "5"}); }

std::string AppUnderTest::clipboard() const {
  CliResult r = runProgramAt("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, {{"DISPLAY", x_.display()}});
  // An empty result stands for a failed read as well as for empty text.
  return r.code == 0 ? r.out : "";
}

std::string AppUnderTest::waitForClipboard(const std::function<bool(const std::string&)>& pred,
                                           const std::string& what) const {
  // The copy reaches the clipboard when the program has handled the key, which a loaded machine delays.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = clipboard();
    if (pred(text)) return text;
    std::this_thread::sleep_for(30ms);
  }
  ADD_FAILURE() << "waiting for " << what << " on the clipboard; it holds: " << text.substr(0, 80);
  return text;
}

fs::path AppUnderTest::screenshot(const std::string& name) const {
  fs::path dir = fs::path(KS_TEST_BIN_DIR).parent_path() / "ui-shots";
  fs::create_directories(dir);
  fs::path out = dir / (name + ".png");
  // The dump is written when a frame is made and the X server shows it a moment later; the window
  // facts must also stand still (a resize or move is answered later still).
  ks::Json window;
  auto settleBy = std::chrono::steady_clock::now() + 2s;
  // Ends at two equal reads 150 ms apart, or after about two seconds with whatever was read last.
  // With no dump at all the first null equals the starting null, so the loop ends at once and the
  // picture isn't cropped.
  for (ks::Json before = nullptr;; before = window) {
    std::this_thread::sleep_for(150ms);
    ks::Json d = dump();
    window = d.isNull() ? ks::Json(nullptr) : d.get("window");
    if (window == before || std::chrono::steady_clock::now() > settleBy) break;
  }
  fs::path full = dir_ / "screen.png";
  // Takes the whole screen and cuts the window out afterwards, so overlapping windows show as they
  // do on screen.
  runProgramAt("/usr/bin/import", {"-window", "root", full.string()}, {{"DISPLAY", x_.display()}});
  std::vector<std::string> args = {full.string()};
  if (window.isObject() && window.get("width").isNumber()) {
    auto n = [&](const char* k) { return std::to_string(int(window.at(k).asDouble() * scale_)); };
    // Makes a crop such as 368x800+776+112; +repage then drops the offset, which the PNG would
    // otherwise keep.
    args.insert(args.end(), {"-crop", n("width") + "x" + n("height") + "+" + n("x") + "+" + n("y"), "+repage"});
  }
  args.push_back(out.string());
  runProgramAt("/usr/bin/convert", args, {});
  return out;
}

namespace {
// A missing node and a field that isn't a string both give an empty string, so a condition can
// call this before the node exists.
std::string fieldOf(const ks::Json& dump, const std::string& key, const char* field) {
  const ks::Json* n = AppUnderTest::node(dump, key);
  return n && n->get(field).isString() ? n->get(field).asString() : "";
}
}  // namespace

std::string textOf(const ks::Json& dump, const std::string& key) { return fieldOf(dump, key, "text"); }
std::string labelOf(const ks::Json& dump, const std::string& key) { return fieldOf(dump, key, "label"); }

}  // namespace kst
