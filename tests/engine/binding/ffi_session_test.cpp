/*
 * Drives FfiSession over the fake library through predictions, batches, timed loops, probes, stops
 * and closing. The fixture's open() sets a behaviour, builds a backend and loads one session,
 * keeping both in members, so the reference it returns is good only until the next open().
 * hooks().last() shows the arguments the library received; an empty text there proves that a call
 * was refused on the host side. TearDown closes the session before the base class counts what is
 * left, and that order must stay.
 */
#include "engine/binding/ffi_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/measure/failures.h"
#include "core/model/stopped.h"
#include "engine/binding/native_backend_error.h"
#include "tests/engine/binding/fake_backend_fixture.h"

namespace {

using ks::DType;
using ks::NDArray;
using ks::NDArrayMap;
using kstest::FakeBackendTest;

class FfiSessionTest : public FakeBackendTest {
 protected:
  // Opens a session of the fake with the given behaviour; closed again at the end of the test.
  ks::FfiSession& open(const std::string& json) {
    // This drops the previous backend while session_ may still hold a session loaded from it, so a
    // test that opens more than once closes the old session first.
    backend_ = backend(json);
    ks::Variant v;
    v.id = "net-fp32";
    v.format = "onnx";
    v.precision = "fp32";
    session_ = backend_->load(v, backend_->allTargets()[0]);
    return dynamic_cast<ks::FfiSession&>(*session_);
  }
  void TearDown() override {
    // Null when the test never got as far as loading. Tests that closed the session themselves
    // come through here again, which relies on a second close() doing nothing.
    if (session_) session_->close();
    FakeBackendTest::TearDown();
  }

  // Passes maxIters as both the maximum and the minimum, with no minimum time, so a loop that is
  // not stopped runs exactly that many iterations. The final 2 is the number of warmup iterations.
  ks::TimedLoopResult loop(ks::FfiSession& s, const std::vector<NDArrayMap>& sets, const std::vector<int64_t>& keep,
                           int64_t maxIters, ks::ProgressFn progress = {}, ks::StopCheck stopCheck = {}) {
    return s.timedLoop(sets, keep, maxIters, maxIters, std::move(progress), 0.0, std::move(stopCheck), 2);
  }

  // Declared before session_, so the session is destroyed first.
  std::unique_ptr<ks::FfiBackend> backend_;
  std::unique_ptr<ks::Session> session_;
};

const NDArray kX(DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4});

// Returns the text of a failure of type E. Another exception type escapes and fails the test, and
// the placeholder makes a missing failure show up in the comparison.
template <class E>
std::string failureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST_F(FfiSessionTest, PredictCopiesFloat16BitsAndScalarsBack) {
  ks::FfiSession& s = open("{}");
  // Compared below as 16-bit words, not as numbers: 0x7C01 is a NaN, which would not equal itself,
  // and a trip through a wider float could change its bits.
  const NDArray half(DType::float16, {3}, std::vector<uint16_t>{0x7C01, 0xFBFF, 0x0400});
  const NDArrayMap out = s.predict({{"x", half}});
  ASSERT_EQ(out.names(), std::vector<std::string>{"y"});
  const auto words = out.at("y").data<uint16_t>();
  EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.end()), (std::vector<uint16_t>{0x7C01, 0xFBFF, 0x0400}));

  // A scalar has an empty shape but still one element; neither side may take it for an empty
  // array.
  const NDArray scalar(DType::int32, {}, std::vector<int32_t>{9});
  const NDArray back = s.predict({{"x", scalar}}).at("y");
  EXPECT_TRUE(back.shape().empty());
  EXPECT_EQ(back.getInt(0), 9);
  EXPECT_EQ(hooks().last("inputs"), R"([["x",6,0,4]])");
}

TEST_F(FfiSessionTest, PredictBatchSplitsOutputsPerMapAndFreesTheRest) {
  // Asks for two outputs per set and one surplus tensor. The surplus belongs to no map, yet it has
  // to be freed, which TearDown checks.
  ks::FfiSession& s = open(R"({"output_count": 2, "batch_extra": 1, "output_rule": "iter"})");
  const std::vector<NDArrayMap> maps = s.predictBatch({{{"x", kX}}, {{"x", kX}}});
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].names(), (std::vector<std::string>{"y", "y1"}));
  EXPECT_EQ(maps[1].at("y").toIntList(), (std::vector<int64_t>{1, 1}));  // second call, second set
  EXPECT_EQ(hooks().last("batch"), "2");
  // An empty batch is a valid request with an empty answer, as long as the session is open.
  EXPECT_TRUE(s.predictBatch({}).empty());
}

TEST_F(FfiSessionTest, TimedLoopKeepsOnlyIterationsThatRan) {
  ks::FfiSession& s = open(R"({"output_rule": "iter"})");
  const std::vector<NDArrayMap> sets = {{{"x", kX}}, {{"x", kX}}, {{"x", kX}}};
  // Twenty iterations have indices 0 to 19, so 8 and 17 are kept while 26 and 29 never run. The
  // library still gets the whole list, as the capture check shows, and the host must leave out the
  // entries that have no outputs.
  ks::TimedLoopResult r = loop(s, sets, {8, 17, 26, 29}, 20);
  EXPECT_EQ(r.latencies.size(), 20u);
  ASSERT_EQ(r.kept.size(), 2u);
  EXPECT_EQ(r.kept.at(8).at("y").toIntList(), (std::vector<int64_t>{8, 2}));  // iteration 8 ran set 8 mod 3
  EXPECT_EQ(r.kept.at(17).at("y").toIntList(), (std::vector<int64_t>{17, 2}));
  EXPECT_EQ(hooks().last("k"), "3");
  EXPECT_EQ(hooks().last("capture"), "[8,17,26,29]");

  // Now 29 is the last index and all four are kept. Sets are taken in turn, so iteration 29 used
  // set 29 mod 3 = 2.
  r = loop(s, sets, {8, 17, 26, 29}, 30);
  EXPECT_EQ(r.kept.size(), 4u);
  EXPECT_EQ(r.kept.at(29).at("y").toIntList(), (std::vector<int64_t>{29, 2}));
}

TEST_F(FfiSessionTest, TimedLoopConfigurationAndDeterministicLatencies) {
  ks::FfiSession& s = open(R"({"latencies_ms": [2, 3]})");
  // Simulated time: at least 5 iterations and 0.012 s, reached after iteration 5 (2+3+2+3+2 ms = 0.012).
  ks::TimedLoopResult r = s.timedLoop({{{"x", kX}}}, {}, 100, 5, {}, 0.012, {}, 3);
  EXPECT_EQ(hooks().last("config_json"), R"({"warmup_iters":3,"min_seconds":0.012,"min_iters":5,"max_iters":100})");
  // The list of two latencies repeats, and the milliseconds of the fake come back as seconds.
  EXPECT_EQ(r.latencies, (std::vector<double>{0.002, 0.003, 0.002, 0.003, 0.002}));
  EXPECT_EQ(hooks().last("progress_null"), "1");  // neither progress nor a stop check: no callback
  EXPECT_EQ(hooks().last("cancel_null"), "0");    // a private flag all the same
  EXPECT_EQ(hooks().last("capture"), "[]");
  // loopConfig() takes its numbers in the order of the JSON keys, whereas timedLoop() takes the
  // maximum before the minimum. 4.0 must keep its decimal part in the text.
  EXPECT_EQ(ks::FfiSession::loopConfig(10, 4.0, 30, 20000),
            R"({"warmup_iters":10,"min_seconds":4.0,"min_iters":30,"max_iters":20000})");
}

TEST_F(FfiSessionTest, ProgressIsReportedAndCanStopTheLoop) {
  ks::FfiSession& s = open("{}");
  std::vector<double> seen;
  loop(s, {{{"x", kX}}}, {}, 100, [&](double f) { seen.push_back(f); });
  ASSERT_FALSE(seen.empty());
  // The last report is exactly 1.0, so a progress display ends full.
  EXPECT_EQ(seen.back(), 1.0);
  EXPECT_EQ(hooks().last("progress_null"), "0");

  // A failing progress callback, and a stop check turning true mid-loop, both end it as Stopped.
  EXPECT_THROW(loop(s, {{{"x", kX}}}, {}, 100, [](double) { throw std::runtime_error("view gone"); }), ks::Stopped);
  // Answers false three times and true from the fourth, which gets it past the check made before
  // the library is called.
  int asked = 0;
  EXPECT_THROW(loop(s, {{{"x", kX}}}, {}, 100, {}, [&] { return ++asked > 3; }), ks::Stopped);
}

TEST_F(FfiSessionTest, StopCheckTrueAtOnceNeverCallsTheLibrary) {
  ks::FfiSession& s = open("{}");
  EXPECT_THROW(loop(s, {{{"x", kX}}}, {}, 10, {}, [] { return true; }), ks::Stopped);
  // An empty "k" shows that the timed loop was not entered; the empty "inputs" below shows the
  // same for both probes.
  EXPECT_EQ(hooks().last("k"), "");
  EXPECT_THROW(s.concurrencyIps({{"x", kX}}, 2, 5, [] { return true; }), ks::Stopped);
  EXPECT_THROW(s.contentionIps(s, {{"x", kX}}, {{"x", kX}}, 5, [] { return true; }), ks::Stopped);
  EXPECT_EQ(hooks().last("inputs"), "");
}

TEST_F(FfiSessionTest, StatusesBecomeFailures) {
  struct Case {
    const char* config;
    std::function<void(ks::FfiSession&)> call;
    std::string want;
  };
  const std::vector<NDArrayMap> sets = {{{"x", kX}}};
  // Status 2 becomes UnsupportedOperation and the other statuses here NativeBackendError. The
  // library's message is used when there is one; otherwise the host names the call and the status,
  // as in "predict failed (7)". The case with leave_outputs returns outputs along with its
  // failure, and those must be freed too.
  const Case cases[] = {
      {R"({"fail": {"predict": {"status": 7}}})", [](ks::FfiSession& s) { s.predict({{"x", kX}}); },
       "NativeBackendError: predict failed (7)"},
      {R"({"fail": {"predict": {"status": 1, "message": "bad input", "leave_outputs": true}}})",
       [](ks::FfiSession& s) { s.predict({{"x", kX}}); }, "NativeBackendError: bad input"},
      {R"({"fail": {"predict_batch": {"status": 2, "message": "no batched path"}}})",
       [](ks::FfiSession& s) { s.predictBatch({{{"x", kX}}}); }, "UnsupportedOperation: no batched path"},
      {R"({"fail": {"predict_batch": {"status": 9}}})", [](ks::FfiSession& s) { s.predictBatch({{{"x", kX}}}); },
       "NativeBackendError: predict_batch failed (9)"},
      {R"({"fail": {"timed_loop": {"status": 4, "message": "timed loop: malformed config JSON"}}})",
       [&](ks::FfiSession& s) { s.timedLoop(sets, {}, 5, 1, {}, 0, {}, 0); },
       "NativeBackendError: timed loop: malformed config JSON"},
      {R"({"fail": {"timed_loop": {"status": 5, "after": 3}}})",
       [&](ks::FfiSession& s) { s.timedLoop(sets, {1}, 5, 5, {}, 0, {}, 0); }, "NativeBackendError: timed_loop failed (5)"},
      {R"({"fail": {"concurrency": {"status": 1}}})", [](ks::FfiSession& s) { s.concurrencyIps({{"x", kX}}, 2, 3, {}); },
       "NativeBackendError: concurrency probe failed (1)"},
      {R"({"fail": {"contention": {"status": 6}}})",
       [](ks::FfiSession& s) { s.contentionIps(s, {{"x", kX}}, {{"x", kX}}, 3, {}); },
       "NativeBackendError: contention probe failed (6)"},
  };
  for (const Case& c : cases) {
    ks::FfiSession& s = open(c.config);
    std::string got = "<no failure>";
    try {
      c.call(s);
    } catch (const std::exception& e) {
      // The text of UnsupportedOperation does not name its type, while that of NativeBackendError
      // does, so only the former gets a prefix here.
      got = (dynamic_cast<const ks::UnsupportedOperation*>(&e) ? std::string("UnsupportedOperation: ") : std::string()) +
            e.what();
    }
    EXPECT_EQ(got, c.want) << c.config;
    // Closed before the next open(), which resets the library and replaces the backend.
    session_->close();
    // Counted for each case, so that a leak is reported with the config that caused it.
    EXPECT_EQ(hooks().counter("live"), 0) << c.config;
  }
}

TEST_F(FfiSessionTest, StatusThreeIsStoppedAndItsMessageIsFreed) {
  ks::FfiSession& s = open(R"({"fail": {"timed_loop": {"status": 3, "message": "cancelled by flag"}}})");
  EXPECT_THROW(loop(s, {{{"x", kX}}}, {}, 10), ks::Stopped);
  // The session is still open at this point; sessions have a counter of their own, so "live" must
  // already be zero.
  EXPECT_EQ(hooks().counter("live"), 0);
}

TEST_F(FfiSessionTest, UnknownOutputTypeFailsAndTheOutputsAreStillFreed) {
  ks::FfiSession& s = open(R"({"output_dtype_code": 2})");
  EXPECT_EQ(failureText<ks::NativeBackendError>([&] { s.predict({{"x", kX}}); }),
            "NativeBackendError: unexpected dtype 2 from the backend");
  // Iteration 0 is kept so that the loop, too, has an output to convert.
  EXPECT_THROW(loop(s, {{{"x", kX}}}, {0}, 3), ks::NativeBackendError);
  EXPECT_EQ(hooks().counter("live"), 0);
}

// float64 has no counterpart in the C interface. The conversion is refused while the inputs are
// being prepared, so the library records none.
TEST_F(FfiSessionTest, UncrossableInputFailsBeforeTheCall) {
  ks::FfiSession& s = open("{}");
  const NDArray wide(DType::float64, {1}, std::vector<double>{1});
  EXPECT_EQ(failureText<std::invalid_argument>([&] { s.predict({{"x", wide}}); }),
            "dtype float64 cannot cross the C ABI");
  EXPECT_EQ(hooks().last("inputs"), "");
}

// Status 2 from a probe gives an empty optional, unlike predictBatch(), which throws
// UnsupportedOperation for the same status.
TEST_F(FfiSessionTest, ProbesAnswerNothingWhenUnsupported) {
  ks::FfiSession& s = open(R"({"fail": {"concurrency": {"status": 2, "message": "no probe"},
                                        "contention": {"status": 2, "message": "no probe"}}})");
  EXPECT_FALSE(s.concurrencyIps({{"x", kX}}, 2, 5, {}));
  EXPECT_FALSE(s.contentionIps(s, {{"x", kX}}, {{"x", kX}}, 5, {}));
}

TEST_F(FfiSessionTest, ProbesReturnTheLibraryValues) {
  ks::FfiSession& s = open(R"({"concurrency_ips": 123.5, "contention_ips": [40.25, 10.5]})");
  EXPECT_EQ(s.concurrencyIps({{"x", kX}}, 2, 5, {}), 123.5);
  EXPECT_EQ(s.contentionIps(s, {{"x", kX}}, {{"x", kX}}, 5, {}), std::make_pair(40.25, 10.5));
}

TEST_F(FfiSessionTest, SharedStopFlagReachesARunningLoop) {
  ks::FfiSession& s = open(R"({"stall": "timed", "phase_iter": 2})");
  auto flag = std::make_shared<ks::NativeStopFlag>(ks::NativeStopFlag::allocate());
  // Set after the session was loaded, and still it reaches that session's calls.
  backend_->setStopFlag(flag);
  // Waits until the library has recorded "k", that is, until the loop has been entered. Setting
  // the flag earlier could stop the call before it starts and would prove nothing about a running
  // loop.
  std::thread stopper([&] {
    while (hooks().last("k").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    flag->set(1);
  });
  EXPECT_THROW(loop(s, {{{"x", kX}}}, {0, 1}, 10), ks::Stopped);
  stopper.join();
  // Set before the call, the flag stops a probe too.
  EXPECT_THROW(s.concurrencyIps({{"x", kX}}, 2, 5, {}), ks::Stopped);
}

TEST_F(FfiSessionTest, CloseTwiceClosesOnceAndLaterCallsFail) {
  ks::FfiSession& s = open("{}");
  s.close();
  s.close();
  EXPECT_EQ(hooks().counter("closes"), 1);
  const std::string closed = "session closed";
  EXPECT_EQ(failureText<ks::StateError>([&] { s.predict({{"x", kX}}); }), closed);
  // Even an empty batch fails, so the check for a closed session comes before the shortcut for an
  // empty list.
  EXPECT_EQ(failureText<ks::StateError>([&] { s.predictBatch({}); }), closed);
  EXPECT_EQ(failureText<ks::StateError>([&] { loop(s, {{{"x", kX}}}, {}, 3); }), closed);
  EXPECT_EQ(failureText<ks::StateError>([&] { s.concurrencyIps({{"x", kX}}, 1, 1, {}); }), closed);
  EXPECT_TRUE(s.supportsBatch());  // the description still answers
  EXPECT_EQ(s.timer(), "fake");
}

TEST_F(FfiSessionTest, ContentionWithAClosedRivalFailsBeforeTheCall) {
  ks::FfiSession& s = open("{}");
  ks::Variant v;
  v.id = "rival";
  // Held in a local, out of TearDown's reach, so the test has to close it itself.
  auto rival = backend_->load(v, backend_->allTargets()[0]);
  rival->close();
  EXPECT_EQ(failureText<ks::StateError>([&] { s.contentionIps(*rival, {{"x", kX}}, {{"x", kX}}, 3, {}); }),
            "session closed");
  // Still empty, so the closed rival was noticed before its handle could be passed to the library.
  EXPECT_EQ(hooks().last("rival_null"), "");
}

TEST_F(FfiSessionTest, PrepareConvertsToDeclaredHostTypesOnly) {
  // Only ids declares a type the host can convert to. A type named "unsupported" and a type given
  // as a number both leave the array as it came.
  ks::FfiSession& s = open(R"({"io": {"inputs": [{"name": "ids", "dtype": "int32"}, {"name": "odd", "dtype": "unsupported"},
                                                  {"name": "mask", "dtype": 3}]}})");
  const NDArray ids(DType::int64, {2}, std::vector<int64_t>{5, -6});
  const NDArray odd(DType::int64, {1}, std::vector<int64_t>{1});
  const NDArrayMap out = s.prepare({{"odd", odd}, {"ids", ids}, {"mask", kX}});
  // The order is that of the given map, not that of the description, which lists ids first.
  EXPECT_EQ(out.names(), (std::vector<std::string>{"odd", "ids", "mask"}));
  EXPECT_EQ(out.at("ids").dtype(), DType::int32);
  EXPECT_EQ(out.at("ids").toIntList(), (std::vector<int64_t>{5, -6}));
  EXPECT_EQ(out.at("odd").dtype(), DType::int64);
  EXPECT_EQ(out.at("mask").dtype(), DType::float32);
  EXPECT_TRUE(s.supportsConcurrency());  // absent counts as true
  EXPECT_FALSE(s.supportsBatch());
  EXPECT_EQ(s.timer(), "native");
}

}  // namespace
