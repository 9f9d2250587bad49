/*
 * Drives the executor that measures in a separate worker process, using a Python fake whose
 * behaviour is picked by a mode name. A job goes out, and the worker's messages come back as
 * progress callbacks and one attempt result. The tests check that result, the worker's pid and
 * what is left behind. Arrays travel as files in an exchange folder below the fixture's temporary
 * data folder. Teardown expects no worker process and an empty folder, so an executor has to be
 * closed or destroyed before the test body ends.
 */
#include "core/worker/process_executor.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/tensor/npz.h"
#include "core/worker/exchange_files.h"
#include "core/worker/worker_test_util.h"
#include "tests/core/worker/stub_job.h"

namespace ks {
namespace {

using std::chrono::milliseconds;
using testing::filesIn;
using testing::processesMentioning;
using testing::stubJob;

// Time-outs that a worker answering as it should meets on any machine, however loaded; a test of a
// worker that never answers shortens the one it trips, so that no test waits for the real ones.
WorkerTimeouts quick() {
  WorkerTimeouts t;
  t.start = milliseconds(30000);
  t.stopGrace = milliseconds(30000);
  t.exit = milliseconds(30000);
  t.arm = milliseconds(30000);
  return t;
}

class ProcessExecutorTest : public ::testing::Test {
 protected:
  // The data folder is passed as an argument, so its path stands on the worker's command line.
  // Searching for processes that mention this path then finds the workers of this test.
  std::vector<std::string> command(const std::string& mode) const {
    return {"/usr/bin/python3", std::string(KS_SOURCE_DIR) + "/tests/fakes/workers/fake_worker.py", mode,
            data.path().string()};
  }
  ProcessExecutor executor(const std::string& mode, WorkerTimeouts t = quick()) const {
    return ProcessExecutor(command(mode), data.path(), t);
  }
  // Nothing of the worker may outlive a test, and the exchange folder ends empty.
  void TearDown() override {
    // Executors are locals of the test body and are destroyed before this runs, so a process found
    // here has outlived its executor.
    EXPECT_EQ(processesMentioning(data.path().string()), std::vector<int>{});
    EXPECT_EQ(filesIn(exchangeFolder(data.path())), std::vector<std::string>{});
  }

  // As a fixture member it is destroyed after TearDown, which still needs the path.
  testing::TempDir data;
};

// The result as the kind the test expects (a copy: results are often temporaries), else an empty one.
template <class T>
T as(const AttemptResult& r) {
  // EXPECT is used because ASSERT needs a function that returns void. On a wrong kind the test is
  // marked as failed but goes on with a default-made T, so callers check optionals such as stats
  // before reading them.
  EXPECT_TRUE(std::holds_alternative<T>(r)) << "got " << attemptKindName(r);
  return std::holds_alternative<T>(r) ? std::get<T>(r) : T{};
}

TEST(DescribeExit, LinuxSignalNames) {
  struct Case {
    std::optional<int> status;
    const char* text;
  };
  // A negative status is a signal number. A status of 128 + n is read as a signal too, but only
  // where n has a name here: 139 - 128 = 11 is SIGSEGV, while 140 - 128 = 12 has none and stays an
  // exit status. Given directly, -12 is still a crash, shown by its number.
  const std::vector<Case> cases = {
      {std::nullopt, "worker lost"},
      {-11, "crashed (SIGSEGV)"},
      {-9, "crashed (SIGKILL)"},
      {-10, "crashed (SIGUSR1)"},
      {-7, "crashed (SIGBUS)"},
      {-12, "crashed (signal 12)"},
      {-14, "crashed (signal 14)"},
      {134, "crashed (SIGABRT)"},
      {139, "crashed (SIGSEGV)"},
      {138, "crashed (SIGUSR1)"},
      {140, "worker exited with status 140"},
      {128, "worker exited with status 128"},
      {160, "worker exited with status 160"},
      {0, "worker exited with status 0"},
      {70, "worker exited with status 70"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessExecutor::describeExit(c.status), c.text) << c.status.value_or(999);
}

TEST_F(ProcessExecutorTest, JobGivesProgressThenDone) {
  auto ex = executor("ok");
  std::vector<double> fractions;
  Job job = stubJob();
  job.rivalVariantId = "net-fp16";
  const AttemptResult r = ex.run(job, [&](double f) { fractions.push_back(f); }, [] { return false; });
  const auto done = as<AttemptDone>(r);
  ASSERT_TRUE(done.stats);
  // The fake puts the fields it received into its stats, so this text shows what reached the
  // worker. Without a reference in the job, the path is null.
  EXPECT_EQ(Json(*done.stats).dump(),
            "{\"backend\":\"fake\",\"target\":\"fake:cpu\",\"workload\":\"net\",\"variant_id\":\"net-fp32\","
            "\"rival_variant_id\":\"net-fp16\",\"reference_path\":null,\"reference_exists\":false}");
  EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5, 1.0}));
  EXPECT_FALSE(done.rawOutput);
  const int pid = ex.workerPid();
  // Both callbacks may be empty, and the job still runs to its end.
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
  EXPECT_EQ(ex.workerPid(), pid) << "one worker serves every job";
  ex.close();
  // A pid of -1 means that no worker is running.
  EXPECT_EQ(ex.workerPid(), -1);
}

TEST_F(ProcessExecutorTest, ReferenceFilesAreNumberedAndRemoved) {
  auto ex = executor("ok");
  NDArrayMap ref;
  ref.set("y", NDArray(DType::float32, {2}, std::vector<float>{1.0f, 2.0f}));
  for (int n = 0; n < 2; ++n) {
    Job job = stubJob();
    job.reference = ref;
    const auto done = as<AttemptDone>(ex.run(job, {}, {}));
    ASSERT_TRUE(done.stats);
    // The name holds the pid of this process, not the worker's, and a running number, 0 and 1 for
    // the two jobs here.
    const std::string want = "ref_" + std::to_string(::getpid()) + "_" + std::to_string(n) + ".npz";
    EXPECT_EQ(done.stats->at("reference_path").asString(), want) << "the name alone: the worker knows the folder";
    // The file was there while the worker handled the job, and it is gone once run has returned.
    EXPECT_TRUE(done.stats->at("reference_exists").asBool());
    EXPECT_EQ(filesIn(exchangeFolder(data.path())), std::vector<std::string>{});
  }
}

TEST_F(ProcessExecutorTest, ReferenceThatCannotBeWrittenEndsOnlyThatAttempt) {
  auto ex = executor("ok");
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
  { std::ofstream(exchangeFolder(data.path())) << "a file where the folder should be"; }
  Job job = stubJob();
  job.reference = NDArrayMap{};
  const auto err = as<AttemptError>(ex.run(job, {}, {}));
  // Calling rfind with position 0 tests for a prefix. The rest of the message holds a pid and the
  // cause, which vary.
  EXPECT_EQ(err.message.rfind("cannot write reference file ref_", 0), 0u) << err.message;
  // The obstacle has to go before teardown lists the folder. The job that follows carries no
  // reference, so it checks that the executor still works after the failed write.
  std::filesystem::remove(exchangeFolder(data.path()));
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
}

TEST_F(ProcessExecutorTest, StartFailures) {
  struct Case {
    const char* mode;
    int startMs;
    const char* reason;
  };
  // Only the first case runs into the start time-out, so it alone gets a short one, and its 1000
  // ms show up as "1 s" in the reason. The others end as soon as the worker reports a fault or
  // exits.
  const std::vector<Case> cases = {
      {"never-ready", 1000, "worker did not start within 1 s"},
      {"fatal-start", 30000, "worker failed to start: ManifestError: no manifest | cannot read manifest.json"},
      {"exit-start", 30000, "worker exited with status 3 | bad start"},
  };
  for (const auto& c : cases) {
    WorkerTimeouts t = quick();
    t.start = milliseconds(c.startMs);
    auto ex = executor(c.mode, t);
    EXPECT_EQ(as<AttemptCrashed>(ex.run(stubJob(), {}, {})).reason, c.reason) << c.mode;
    // A worker that failed to start is not kept. For the one that is never ready this means it has
    // to be ended, or teardown would find it.
    EXPECT_EQ(ex.workerPid(), -1);
  }
}

TEST_F(ProcessExecutorTest, WorkerThatStopsReadingIsACrashNotABrokenPipe) {
  auto ex = executor("deaf");
  // The job is written to a closed pipe (EPIPE, never SIGPIPE), or the worker's output ends first.
  EXPECT_EQ(as<AttemptCrashed>(ex.run(stubJob(), {}, {})).reason, "worker exited with status 5");
}

TEST_F(ProcessExecutorTest, EachLineBeforeReadyGetsItsOwnWait) {
  // Six lines 1.5 s apart take 9 s in all, longer than the 5-s start wait, which each line renews;
  // the margins leave room for a loaded machine's slow interpreter start.
  WorkerTimeouts t = quick();
  t.start = milliseconds(5000);
  auto ex = executor("chatty-start", t);
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
}

TEST_F(ProcessExecutorTest, CrashesDuringAJob) {
  struct Case {
    const char* mode;
    const char* reason;
  };
  // Three ways to lose a worker during a job: death by a signal, exit status 134, read as 128 + 6
  // and so SIGABRT, and a fatal fault reported as "worker failed". After the ready message the
  // prefix no longer says "to start".
  const std::vector<Case> cases = {
      {"segv", "crashed (SIGSEGV) | segv line 0 at net.onnx | segv line 1 at net.onnx | segv line 2 at net.onnx"},
      {"exit134", "crashed (SIGABRT) | terminate called after throwing an instance of 'std::bad_alloc'"},
      {"fatal-job", "worker failed: measuring isolate exited"},
  };
  for (const auto& c : cases) {
    auto ex = executor(c.mode);
    EXPECT_EQ(as<AttemptCrashed>(ex.run(stubJob(), {}, {})).reason, c.reason) << c.mode;
    EXPECT_EQ(ex.workerPid(), -1) << "a crashed worker is never reused";
  }
}

TEST_F(ProcessExecutorTest, CrashAfterPartialKeepsThePartialStats) {
  auto ex = executor("partial-segv");
  // Stats that arrived before the crash are returned beside the reason, in a result kind of their
  // own.
  const auto r = as<AttemptCrashedAfterPartial>(ex.run(stubJob(), {}, {}));
  EXPECT_EQ(Json(r.stats).dump(), "{\"ips\":5.0}");
  EXPECT_EQ(r.reason, "crashed (SIGSEGV)");
}

TEST_F(ProcessExecutorTest, CrashReasonShowsTheLastTwentyStderrLines) {
  for (const char* mode : {"stderr30", "stderr100k"}) {
    const int total = std::string(mode) == "stderr30" ? 30 : 100000;
    std::string want = "crashed (SIGSEGV)";
    for (int i = total - 20; i < total; ++i) want += " | stderr line " + std::to_string(i);
    auto ex = executor(mode);
    EXPECT_EQ(as<AttemptCrashed>(ex.run(stubJob(), {}, {})).reason, want) << mode;
  }
}

TEST_F(ProcessExecutorTest, StopAnsweredByTheWorker) {
  auto ex = executor("slow");
  int polls = 0;
  // Already cancelled before the worker starts: it still starts, gets the job, then "stop".
  EXPECT_TRUE(std::holds_alternative<AttemptStopped>(ex.run(stubJob(), {}, [&] { return ++polls > 0; })));
  // Once the check has said yes it is not asked again for this job.
  EXPECT_EQ(polls, 1) << "one stop per job";
  const int pid = ex.workerPid();
  EXPECT_GT(pid, 0) << "a worker that stopped on request stays";
  EXPECT_TRUE(std::holds_alternative<AttemptStopped>(ex.run(stubJob(), {}, [] { return true; })));
  // The second stop is also answered in time, so the same process is still there.
  EXPECT_EQ(ex.workerPid(), pid);
}

TEST_F(ProcessExecutorTest, WorkerThatIgnoresStopIsKilledAfterTheGrace) {
  for (const char* mode : {"ignore-stop", "box-ignore-stop"}) {
    WorkerTimeouts t = quick();
    t.stopGrace = milliseconds(300);
    auto ex = executor(mode, t);
    // Cancel is raised inside a callback, progress for the plain job and arm for the box job. The
    // stop therefore falls while the worker is busy and not before the job has begun.
    bool cancel = false;
    const auto begin = std::chrono::steady_clock::now();
    AttemptResult r;
    if (std::string(mode) == "ignore-stop") {
      r = ex.run(stubJob(), [&](double) { cancel = true; }, [&] { return cancel; });
    } else {
      r = ex.runBox(
          stubJob(),
          [&] {
            cancel = true;
            return BoxWindow{1, 2};
          },
          [&] { return cancel; });
    }
    // The worker had to be killed, yet the result is a stop and not a crash, because the stop had
    // been asked for.
    EXPECT_TRUE(std::holds_alternative<AttemptStopped>(r)) << mode << ": " << attemptKindName(r);
    // Only a lower bound is tested, since start-up and a loaded machine add time of their own.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, t.stopGrace) << mode;
    EXPECT_EQ(ex.workerPid(), -1) << mode;
  }
}

TEST_F(ProcessExecutorTest, NoiseOnStdoutIsSkipped) {
  auto ex = executor("noise");
  std::vector<double> fractions;
  const auto done = as<AttemptDone>(ex.run(stubJob(), [&](double f) { fractions.push_back(f); }, {}));
  EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5, 0.75}));
  ASSERT_TRUE(done.stats);
  EXPECT_EQ(done.stats->at("target").asString(), "fake:cpu");
  // A second job shows that the skipped noise has not upset the exchange of messages.
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
}

TEST_F(ProcessExecutorTest, ErrorAnswers) {
  auto ex = executor("error");
  // An error answer ends the attempt but not the executor, which goes on to the next job. Where no
  // particular error text comes through, the message is the general "worker error".
  EXPECT_EQ(as<AttemptError>(ex.run(stubJob(), {}, {})).message, "RuntimeError: boom");
  EXPECT_EQ(as<AttemptError>(ex.run(stubJob(), {}, {})).message, "worker error");
}

TEST_F(ProcessExecutorTest, MalformedMessageEndsOnlyThatAttempt) {
  auto ex = executor("bad-progress");
  // The result is an error and not a crash, even though the worker is dropped together with the
  // attempt.
  const auto err = as<AttemptError>(ex.run(stubJob(), [](double) {}, {}));
  EXPECT_EQ(err.message, "malformed worker message \"progress\": \"fraction\" is not a number");
  EXPECT_EQ(ex.workerPid(), -1) << "the worker that sent it is gone";
}

// A message that cannot be decoded was an answer all the same: the attempt ends with the fault at
// once, where skipping it would wait for an answer that never comes.
TEST_F(ProcessExecutorTest, MessageThatIsNotUtf8EndsTheAttemptAtOnce) {
  auto ex = executor("not-utf8");
  const auto t0 = std::chrono::steady_clock::now();
  const auto err = as<AttemptError>(ex.run(stubJob(), [](double) {}, {}));
  // The limit of 4 s lies far below the 30 s time-outs of quick(), so running into one of them
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_EQ(err.message, "malformed worker message: not UTF-8 (byte 0xE9 at offset 53)");
  EXPECT_EQ(ex.workerPid(), -1) << "the worker that sent it is gone";
}

// A job holding a text that is not UTF-8 is never written half-readable: that attempt fails, saying
// why, and the worker goes on with the next one.
TEST_F(ProcessExecutorTest, JobThatCannotTravelIsAnErrorOfThatAttemptOnly) {
  auto ex = executor("ok");
  Job job = stubJob();
  // The bad byte follows four ASCII letters and so sits at offset 4. In UTF-8, 0xE9 opens a
  // sequence of three bytes, but the text ends right after it.
  job.workload = "andr\xe9";
  EXPECT_EQ(as<AttemptError>(ex.run(job, {}, {})).message,
            "the job cannot be sent to the worker: text is not UTF-8: byte 0xE9 at offset 4");
  // The box path makes the same check, and the default window is not used because the job never
  // goes out.
  EXPECT_EQ(as<AttemptError>(ex.runBox(job, [] { return BoxWindow{}; }, {})).message,
            "the job cannot be sent to the worker: text is not UTF-8: byte 0xE9 at offset 4");
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
}

TEST_F(ProcessExecutorTest, NumbersKeepTheirKind) {
  auto ex = executor("types");
  const auto done = as<AttemptDone>(ex.run(stubJob(), {}, {}));
  ASSERT_TRUE(done.stats);
  // A double must come back as a double and an integer as an integer, or code that asks for the
  // kind would fail. JSON has no NaN, so that field is expected to be null.
  EXPECT_TRUE(done.stats->at("avg_ms").isDouble());
  EXPECT_TRUE(done.stats->at("iterations").isInt());
  EXPECT_TRUE(done.stats->at("nan").isNull());
}

TEST_F(ProcessExecutorTest, RawOutputIsReadAndDeleted) {
  auto ex = executor("raw");
  // Two rounds make sure that a second file can follow the first. Teardown then checks that
  // neither is left in the folder.
  for (int n = 0; n < 2; ++n) {
    const auto done = as<AttemptDone>(ex.run(stubJob(), {}, {}));
    ASSERT_TRUE(done.stats);
    // The path is removed from the stats because the file is gone by then. The caller gets the
    // arrays instead.
    EXPECT_FALSE(done.stats->contains("raw_output_path"));
    ASSERT_TRUE(done.rawOutput);
    EXPECT_EQ(done.rawOutput->names(), std::vector<std::string>{"y"});
    EXPECT_EQ(done.rawOutput->at("y").toFloat64List(), (std::vector<double>{0, 1, 2, 3}));
  }
}

TEST_F(ProcessExecutorTest, RawOutputPathsThatAreNotOursAreLeftAlone) {
  {
    auto ex = executor("raw-outside");
    const auto done = as<AttemptDone>(ex.run(stubJob(), {}, {}));
    ASSERT_TRUE(done.stats);
    EXPECT_FALSE(done.stats->contains("raw_output_path"));
    EXPECT_FALSE(done.rawOutput);
    // The file name fits the raw output pattern, but the folder does not, so the file is neither
    // read nor deleted.
    EXPECT_TRUE(std::filesystem::exists(data.path() / "outside" / "raw_1_0.npz"));
  }
  {
    auto ex = executor("raw-missing");
    // Here too the attempt stays done and merely lacks its raw output, with the path taken out of
    // the stats.
    const auto done = as<AttemptDone>(ex.run(stubJob(), {}, {}));
    ASSERT_TRUE(done.stats);
    EXPECT_FALSE(done.stats->contains("raw_output_path"));
    EXPECT_FALSE(done.rawOutput);
  }
}

TEST_F(ProcessExecutorTest, UnreadableRawOutputIsAnErrorAndIsDeleted) {
  auto ex = executor("raw-bad");
  const auto err = as<AttemptError>(ex.run(stubJob(), {}, {}));
  EXPECT_EQ(err.message.rfind("cannot read raw output file raw_", 0), 0u) << err.message;
  // The second attempt fails in the same way, which takes an executor that still accepts jobs.
  // That the unreadable files are deleted is checked in teardown.
  EXPECT_TRUE(std::holds_alternative<AttemptError>(ex.run(stubJob(), {}, {}))) << "the worker goes on";
}

TEST_F(ProcessExecutorTest, WorkerThatExitedBetweenJobsIsReplaced) {
  auto ex = executor("exit-after-job");
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
  // In the wait below, kill with signal 0 sends nothing and only asks whether the pid exists. A
  // process that has ended but was not yet waited for still has its pid, so ESRCH comes only after
  // that. The loop gives up after 500 turns of 10 ms, about 5 s.
  const int first = ex.workerPid();
  // Wait until the worker has been reaped (its pid is gone): the executor has seen the exit then.
  for (int i = 0; i < 500 && !(::kill(first, 0) == -1 && errno == ESRCH); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
  EXPECT_NE(ex.workerPid(), first);
}

TEST_F(ProcessExecutorTest, BoxJobArmsAndGetsItsWindow) {
  auto ex = executor("box");
  int arms = 0;
  const auto done = as<AttemptDone>(ex.runBox(
      stubJob(),
      [&] {
        // The window is in microseconds and 5 s long. Its values do not fit into 32 bits, so they
        // must pass through JSON as 64-bit integers without loss. The counter shows that the
        // window is asked for once.
        ++arms;
        return BoxWindow{1700000000000000, 1700000005000000};
      },
      {}));
  EXPECT_EQ(arms, 1);
  ASSERT_TRUE(done.stats);
  EXPECT_EQ(done.stats->at("start_us").asInt(), 1700000000000000);
  EXPECT_EQ(done.stats->at("end_us").asInt(), 1700000005000000);
}

TEST_F(ProcessExecutorTest, CardThatNeverArmsIsBounded) {
  WorkerTimeouts t = quick();
  // With this wait shortened, the missing arm message ends the attempt after 1 s as a crash. The
  // window callback belongs to that message, so it must not have been called.
  t.arm = milliseconds(1000);
  auto ex = executor("box-never-arm", t);
  bool armed = false;
  const auto r = as<AttemptCrashed>(ex.runBox(
      stubJob(),
      [&] {
        armed = true;
        return BoxWindow{};
      },
      {}));
  EXPECT_EQ(r.reason, "worker did not arm within 1 s");
  EXPECT_FALSE(armed);
}

TEST_F(ProcessExecutorTest, ProgramThatCannotStartIsAFailure) {
  ProcessExecutor ex({(data.path() / "no-such-worker").string()}, data.path(), quick());
  // A program that cannot be run at all throws out of run, whereas a worker that starts and then
  // fails gives an attempt result.
  EXPECT_THROW(ex.run(stubJob(), {}, {}), std::system_error);
}

TEST_F(ProcessExecutorTest, CloseEndsTheWorker) {
  auto ex = executor("ok");
  EXPECT_TRUE(std::holds_alternative<AttemptDone>(ex.run(stubJob(), {}, {})));
  // Shows that the search does find a running worker. Without this, the empty list after close
  // would prove nothing.
  EXPECT_FALSE(processesMentioning(data.path().string()).empty());
  ex.close();
  EXPECT_EQ(processesMentioning(data.path().string()), std::vector<int>{});
  ex.close();  // a second close does nothing
}

}  // namespace
}  // namespace ks
