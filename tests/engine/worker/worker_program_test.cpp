/*
 * Runs the real kestrum-worker program over the fake backend and checks what it says and how it
 * ends. The tests work at three levels: a plain run whose whole output is compared, a Driver that
 * exchanges single protocol messages, and the ProcessExecutor that a real run uses. A worker first
 * says ready, then takes jobs one after another until a quit message or the end of its input. Many
 * tests send another job after a failure or a stop to show that the same process is still usable.
 * Several also look for leftover processes by the data folder's path, which is on the worker's
 * command line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/driver/box_barrier.h"
#include "core/worker/exchange_files.h"
#include "core/worker/process_executor.h"
#include "core/worker/worker_process.h"
#include "core/worker/worker_protocol.h"
#include "worker_fixture.h"

namespace ks {
namespace {

using namespace std::chrono_literals;
using testing::WorkerFixture;

// Runs the worker with its input at its end and returns its standard output and exit status.
std::pair<std::string, int> runToEnd(const std::vector<std::string>& command) {
  std::string line;
  // Each argument is wrapped in single quotes so that the shell leaves spaces and special
  // characters alone. This holds as long as no argument contains a single quote.
  for (const auto& a : command) line += "'" + a + "' ";
  // The empty input makes the worker quit right after it has started. Standard error is dropped,
  // so only protocol output is returned.
  line += "< /dev/null 2>/dev/null";
  FILE* p = ::popen(line.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  // The status is that of the shell which ran the command, normally the worker's own. -1 means it
  // did not exit normally and cannot be confused with a real exit status, which is 0 to 255.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Drives a worker over the protocol, message by message.
class Driver {
 public:
  explicit Driver(const std::vector<std::string>& command) : process_(command) {}

  void send(const JsonObject& message) {
    // The newline ends the message, since the protocol has one message per line. The assertion
    // leaves only this function, so a test goes on after a failed send, with the failure recorded.
    ASSERT_TRUE(process_.send(encodeWorkerLine(Json(message)) + "\n", WorkerProcess::Clock::now() + 5s));
  }
  void sendJob(const Job& job, const char* type = "job") {
    JsonObject m{{"type", type}};
    // The job's fields are placed beside the type in one flat object, not nested under a key of
    // their own.
    for (const auto& [k, v] : job.toJson()) m.set(k, v);
    send(m);
  }
  // The next protocol message; every stdout line must be one. Empty at the end of the output.
  std::optional<JsonObject> next() {
    std::string line;
    // Whatever keeps a line from arriving within the 20 s gives an empty result, so a silent
    // worker fails the test and does not hang it.
    if (process_.nextLine(line, WorkerProcess::Clock::now() + 20s) != WorkerProcess::Next::Line) return std::nullopt;
    auto m = decodeWorkerLine(line);
    // A line that does not decode is reported here and also returned as empty, which until() takes
    // as the end of the output.
    EXPECT_TRUE(m) << "not a protocol line: " << line;
    return m;
  }
  // Messages up to and including the first of the given types.
  std::vector<JsonObject> until(const std::vector<std::string>& types) {
    std::vector<JsonObject> seen;
    while (auto m = next()) {
      seen.push_back(*m);
      for (const auto& t : types) {
        if (messageType(*m) == t) return seen;
      }
    }
    // The output ended before a wanted type came. The list may then be empty or end in another
    // type, so callers check the last message's type.
    return seen;
  }
  std::optional<int> exitStatus() { return process_.waitExit(10s); }
  WorkerProcess& process() { return process_; }

 private:
  WorkerProcess process_;
};

// A message without a type gives an empty string, so a comparison with an expected type fails
// normally.
std::string typeOf(const JsonObject& m) { return messageType(m).value_or(""); }

class WorkerProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs after the test body, when the Driver declared there has already been destroyed, so any
    // process still found has outlived its owner.
    EXPECT_EQ(testing::processesMentioning(fx->dataDir().string()), std::vector<int>{});
  }
  std::unique_ptr<WorkerFixture> fx = std::make_unique<WorkerFixture>();
};

TEST_F(WorkerProgram, ReadyIsFramedExactly) {
  const auto [out, status] = runToEnd(fx->command());
  // The hex escape ends at the K, which is not a hex digit, so the text starts with the single
  // byte 0x1e followed by KSM. The space, the key order and the newline are compared too.
  EXPECT_EQ(out, std::string("\x1eKSM {\"type\":\"ready\"}\n"));
  EXPECT_EQ(status, 0);
}

TEST_F(WorkerProgram, MissingPackIsOneFatalLineAndExit70) {
  const auto [out, status] = runToEnd(fx->command(fx->temp.path() / "no-pack"));
  EXPECT_EQ(status, 70);
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(out.rfind("\x1eKSM {\"type\":\"fatal\",\"message\":\"", 0), 0u) << out;
  // One newline in the whole output means the fatal message is the only line, with nothing before
  // or after it.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(out.find("ready"), std::string::npos);
  EXPECT_NE(out.find("manifest.json"), std::string::npos) << out;
}

TEST_F(WorkerProgram, SweepsOldExchangeFilesAtStart) {
  namespace fs = std::filesystem;
  const fs::path folder = exchangeFolder(fx->dataDir());
  // A folder whose name ends like an exchange file. It is made old below, so only its kind
  // protects it.
  fs::create_directories(folder / "sub.npz");
  const auto now = fs::file_time_type::clock::now();
  for (const char* name : {"old.npz", "new.npz", "old.NPZ", "old.npz.tmp"}) std::ofstream(folder / name) << "x";
  fs::last_write_time(folder / "old.npz", now - 2h);
  fs::last_write_time(folder / "new.npz", now - 10min);
  fs::last_write_time(folder / "old.NPZ", now - 2h);
  fs::last_write_time(folder / "old.npz.tmp", now - 2h);
  fs::last_write_time(folder / "sub.npz", now - 2h);
  // The sweep needs no job: this run has an empty input and ends straight after the start.
  EXPECT_EQ(runToEnd(fx->command()).second, 0);
  auto left = testing::filesIn(folder);
  std::sort(left.begin(), left.end());
  // Only old.npz is gone. The order is by byte value, so old.NPZ comes before old.npz.tmp because
  // capitals sort before small letters.
  EXPECT_EQ(left, (std::vector<std::string>{"new.npz", "old.NPZ", "old.npz.tmp", "sub.npz"}));
}

TEST_F(WorkerProgram, JobGivesProgressThenDoneWithRawOutputFiles) {
  Driver w(fx->command());
  ASSERT_EQ(typeOf(*w.next()), "ready");
  // Two jobs in one worker, to see that the number in the output file's name goes 0, 1 while the
  // process id in it stays the same.
  for (int n = 0; n < 2; ++n) {
    w.sendJob(WorkerFixture::job());
    const auto seen = w.until({"done", "error", "stopped"});
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(typeOf(seen.back()), "done") << Json(seen.back()).dump();
    EXPECT_EQ(typeOf(seen.front()), "progress");
    // Looks at everything but the final message. Writing i + 1 < size avoids size() - 1, which
    // would wrap around for an empty list.
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
      const std::string t = typeOf(seen[i]);
      EXPECT_TRUE(t == "progress" || t == "partial") << t;
      if (t == "progress") {
        EXPECT_TRUE(seen[i].at("fraction").isDouble());
      }
    }
    const Json& stats = seen.back().at("stats");
    EXPECT_FALSE(stats.contains("error")) << stats.dump();
    // The kinds of number matter as well as the values: a count must arrive as an integer and a
    // time as a double after the trip through JSON.
    EXPECT_TRUE(stats.at("iterations").isInt()) << stats.dump();
    EXPECT_TRUE(stats.at("avg_ms").isDouble());
    const std::string raw = stats.at("raw_output_path").asString();
    EXPECT_EQ(stats.asObject().keys().back(), "raw_output_path");
    // The name alone: the parent knows the exchange folder, and the line never carries its path.
    EXPECT_EQ(raw, "raw_" + std::to_string(w.process().pid()) + "_" + std::to_string(n) + ".npz");
    EXPECT_EQ(readNpz(exchangeFile(fx->dataDir(), raw)).names(), std::vector<std::string>{"y"});
    // The driver reads the file directly, so it also has to remove it.
    std::filesystem::remove(exchangeFile(fx->dataDir(), raw));
  }
  w.send(JsonObject{{"type", "quit"}});
  EXPECT_EQ(w.exitStatus(), 0);
}

TEST_F(WorkerProgram, FailedJobIsAnErrorAndTheWorkerGoesOn) {
  Driver w(fx->command());
  ASSERT_EQ(typeOf(*w.next()), "ready");
  // The fake backend is loaded but has no target of this name, so the job fails while it is being
  // set up.
  w.sendJob(WorkerFixture::job("fake:gpu"));
  auto seen = w.until({"done", "error", "stopped"});
  ASSERT_EQ(typeOf(seen.back()), "error");
  EXPECT_EQ(seen.back().at("message").asString(), "ArgumentError: no target fake:gpu");
  // The backend field is a number where text is expected. The message must still come back as an
  // error for this job and not end the worker.
  JsonObject bad{{"type", "job"}, {"backend", 3}};
  w.send(bad);
  seen = w.until({"done", "error", "stopped"});
  ASSERT_EQ(typeOf(seen.back()), "error");
  EXPECT_EQ(seen.back().at("message").asString().rfind("TypeError: job: ", 0), 0u) << seen.back().at("message").dump();
  w.sendJob(WorkerFixture::job());
  // The same process completes a good job after two failed ones.
  EXPECT_EQ(typeOf(w.until({"done", "error", "stopped"}).back()), "done");
  w.process().closeInput();  // the end of the input is a quit
  EXPECT_EQ(w.exitStatus(), 0);
}

TEST_F(WorkerProgram, BoxJobArmsAndMeasuresInTheWindowItIsGiven) {
  Driver w(fx->command());
  ASSERT_EQ(typeOf(*w.next()), "ready");
  w.send(JsonObject{{"type", "go"}, {"start_us", 1}, {"end_us", 2}});  // no box job waits: ignored
  w.sendJob(WorkerFixture::job(), "box");
  auto seen = w.until({"armed", "done", "error", "stopped"});
  ASSERT_EQ(typeOf(seen.back()), "armed") << Json(seen.back()).dump();
  // The window opens 100000 µs, or 0.1 s, from now, which leaves time for the go message to arrive
  // before it starts.
  const int64_t start = ks::nowUs() + 100000;
  w.send(JsonObject{{"type", "go"}, {"start_us", start}, {"end_us", start + 200000}});
  seen = w.until({"done", "error", "stopped"});
  ASSERT_EQ(typeOf(seen.back()), "done") << Json(seen.back()).dump();
  const Json& figures = seen.back().at("stats");
  // The window runs from start to start + 200000 µs, which is 0.2 s.
  EXPECT_DOUBLE_EQ(figures.at("window_s").asDouble(), 0.2);
  EXPECT_GT(figures.at("iters_in_window").asDouble(), 0.0);
  // An ordinary job afterwards shows that the worker has left the box mode.
  w.sendJob(WorkerFixture::job());
  EXPECT_EQ(typeOf(w.until({"done", "error", "stopped"}).back()), "done");
  w.send(JsonObject{{"type", "quit"}});
  EXPECT_EQ(w.exitStatus(), 0);
  std::filesystem::remove_all(exchangeFolder(fx->dataDir()));
}

TEST_F(WorkerProgram, DescribeNamesWhatItFound) {
  Driver w(fx->command());
  ASSERT_EQ(typeOf(*w.next()), "ready");
  // Asks for one backend that exists and one that does not. The unknown one must not appear in the
  // list, only in the notes.
  w.send(JsonObject{{"type", "describe"}, {"backends", Json::array({"fake", "nosuch"})}});
  const auto seen = w.until({"backends"});
  ASSERT_EQ(typeOf(seen.back()), "backends");
  const Json& list = seen.back().at("backends");
  // Ends the test if the count is wrong, because list[0] is used next.
  ASSERT_EQ(list.size(), 1u);
  const Json& fake = list[0];
  // Compares the keys in order, so moving a field fails this test just as adding or removing one
  // does.
  EXPECT_EQ(fake.asObject().keys(),
            (std::vector<std::string>{"name", "format", "spec", "available", "reason", "targets", "versions"}));
  EXPECT_EQ(fake.at("name").asString(), "fake");
  EXPECT_TRUE(fake.at("available").asBool());
  EXPECT_TRUE(fake.at("reason").isNull());
  EXPECT_EQ(fake.at("targets")[0].asObject().keys(),
            (std::vector<std::string>{"backend", "key", "role", "name", "precisions", "vendor", "options", "device"}));
  ASSERT_EQ(seen.back().at("notes").size(), 1u);
  EXPECT_NE(seen.back().at("notes")[0].asString().find("nosuch"), std::string::npos);
  w.send(JsonObject{{"type", "quit"}});
  EXPECT_EQ(w.exitStatus(), 0);
}

TEST(WorkerProgramDescribe, UnavailableBackendHasNoTargetsNorVersions) {
  // These tests build their own fixture, since the fake backend's behaviour must be in the
  // environment before the worker starts.
  WorkerFixture fx(R"({"available": 0, "reason": "no fake device"})");
  Driver w(fx.command());
  ASSERT_EQ(typeOf(*w.next()), "ready");
  w.send(JsonObject{{"type", "describe"}, {"backends", Json::array({"fake"})}});
  const auto seen = w.until({"backends"});
  ASSERT_EQ(typeOf(seen.back()), "backends");
  const Json& fake = seen.back().at("backends")[0];
  EXPECT_FALSE(fake.at("available").asBool());
  EXPECT_EQ(fake.at("reason").asString(), "no fake device");
  // An unavailable backend still has both fields, empty and not null, so a reader needs no special
  // case for it.
  EXPECT_EQ(fake.at("targets").dump(), "[]");
  EXPECT_EQ(fake.at("versions").dump(), "{}");
  w.send(JsonObject{{"type", "quit"}});
  EXPECT_EQ(w.exitStatus(), 0);
}

TEST(WorkerProgramStop, StopMidJobIsStoppedAndTheNextJobRuns) {
  WorkerFixture fx(R"({"stall": "timed", "phase_iter": 5})");
  Driver w(fx.command());
  ASSERT_EQ(typeOf(*w.next()), "ready");
  w.send(JsonObject{{"type", "stop"}});  // before any job: the job still runs
  // The second round shows that a stop ends only the job it was meant for and does not carry over
  // to the next one.
  for (int n = 0; n < 2; ++n) {
    w.sendJob(WorkerFixture::job());
    // Gives the job time to get under way, so that the stop finds it running.
    std::this_thread::sleep_for(100ms);
    w.send(JsonObject{{"type", "stop"}});
    const auto seen = w.until({"done", "error", "stopped"});
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(typeOf(seen.back()), "stopped") << Json(seen.back()).dump();
  }
  w.send(JsonObject{{"type", "quit"}});
  EXPECT_EQ(w.exitStatus(), 0);
  EXPECT_EQ(testing::processesMentioning(fx.dataDir().string()), std::vector<int>{});
}

TEST(WorkerProgramStop, QuitDuringAJobEndsTheWorkerAtOnce) {
  // A job that hangs never reaches its end by itself, so a worker that waited for it before
  // quitting would not exit within the 10 s that exitStatus() allows.
  WorkerFixture fx(R"({"hang": "timed"})");
  Driver w(fx.command());
  ASSERT_EQ(typeOf(*w.next()), "ready");
  w.sendJob(WorkerFixture::job());
  std::this_thread::sleep_for(100ms);
  w.send(JsonObject{{"type", "quit"}});
  EXPECT_EQ(w.exitStatus(), 0);
  EXPECT_EQ(testing::processesMentioning(fx.dataDir().string()), std::vector<int>{});
}

TEST(WorkerProgramNoise, NativePrintsNeverReachTheProtocol) {
  WorkerFixture fx(R"({"noise": true})");
  Driver w(fx.command());
  ASSERT_EQ(typeOf(*w.next()), "ready");
  w.sendJob(WorkerFixture::job());
  const auto seen = w.until({"done", "error", "stopped"});  // next() insists that each line is a message
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(typeOf(seen.back()), "done");
  w.send(JsonObject{{"type", "quit"}});
  EXPECT_EQ(w.exitStatus(), 0);
  const auto err = w.process().stderrLines(1000);
  // The prints must not simply vanish: they have to turn up on standard error, where they can help
  // to explain a failure.
  EXPECT_TRUE(std::any_of(err.begin(), err.end(), [](const std::string& l) {
    return l.find("fake backend says hello") != std::string::npos;
  })) << "the prints went to standard error";
  std::filesystem::remove_all(exchangeFolder(fx.dataDir()));
}

// Through the process executor: the round trip a run makes.
TEST(WorkerExecutor, JobsThroughTheProcessExecutor) {
  WorkerFixture fx;
  // The executor is given the data folder besides the command, because a done message carries only
  // the output file's name and the folder must come from this side.
  ProcessExecutor ex(fx.command(), fx.dataDir());
  std::vector<double> fractions;
  Job job = WorkerFixture::job();
  job.rivalVariantId = "net-fp16";
  NDArrayMap ref;
  ref.set("y", NDArray(DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
  job.reference = ref;
  // The first callback collects progress fractions; the second is asked whether to stop and always
  // says no.
  const AttemptResult r = ex.run(job, [&](double f) { fractions.push_back(f); }, [] { return false; });
  ASSERT_TRUE(std::holds_alternative<AttemptDone>(r)) << attemptKindName(r);
  const auto& done = std::get<AttemptDone>(r);
  ASSERT_TRUE(done.stats);
  EXPECT_FALSE(done.stats->contains("error")) << Json(*done.stats).dump();
  // The path is an internal detail of the exchange. The caller gets the loaded arrays in rawOutput
  // and the stats without the path.
  EXPECT_FALSE(done.stats->contains("raw_output_path"));
  ASSERT_TRUE(done.rawOutput);
  EXPECT_EQ(done.rawOutput->names(), std::vector<std::string>{"y"});
  EXPECT_FALSE(fractions.empty());
  // The executor deletes the exchange file once it has read it, so the folder is empty while the
  // worker still lives.
  EXPECT_EQ(testing::filesIn(exchangeFolder(fx.dataDir())), std::vector<std::string>{});

  bool cancel = false;
  // A second job on the same executor, without a progress callback. The cancel flag stays false,
  // so the job runs to its end.
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(WorkerFixture::job(), {}, [&] { return cancel; })));
  ex.close();
  EXPECT_EQ(testing::processesMentioning(fx.dataDir().string()), std::vector<int>{});
  EXPECT_EQ(testing::filesIn(exchangeFolder(fx.dataDir())), std::vector<std::string>{});
}

TEST(WorkerExecutor, NativeCrashIsACrashWithTheLastStderrLines) {
  WorkerFixture fx(R"({"crash": "timed", "noise": true})");
  ProcessExecutor ex(fx.command(), fx.dataDir());
  // Both callbacks are empty functions, which the executor must accept.
  const AttemptResult r = ex.run(WorkerFixture::job(), {}, {});
  ASSERT_TRUE(std::holds_alternative<AttemptCrashed>(r)) << attemptKindName(r);
  const std::string reason = std::get<AttemptCrashed>(r).reason;
  // The reason starts with the signal's name, and after the bar come the last lines from standard
  // error. The noise setting makes the backend print, so there is something to quote.
  EXPECT_EQ(reason.rfind("crashed (SIGSEGV) | ", 0), 0u) << reason;
  EXPECT_NE(reason.find("fake backend says hello from timed_loop"), std::string::npos) << reason;
  EXPECT_EQ(testing::processesMentioning(fx.dataDir().string()), std::vector<int>{});
}

TEST(WorkerExecutor, StopThroughTheExecutor) {
  WorkerFixture fx(R"({"stall": "timed"})");
  ProcessExecutor ex(fx.command(), fx.dataDir());
  int polls = 0;
  // Answers no to the first two polls and yes from the third on, so the stop arrives while the
  // stalled job is running.
  const AttemptResult r = ex.run(WorkerFixture::job(), {}, [&] { return ++polls >= 3; });
  EXPECT_TRUE(std::holds_alternative<AttemptStopped>(r)) << attemptKindName(r);
  EXPECT_GT(ex.workerPid(), 0) << "the worker answered the stop itself and stays";
  // The idle worker is still there, so it takes this call to end it before the check for leftover
  // processes.
  ex.close();
  EXPECT_EQ(testing::processesMentioning(fx.dataDir().string()), std::vector<int>{});
}

}  // namespace
}  // namespace ks
