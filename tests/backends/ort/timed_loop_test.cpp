/*
 * Checks the timed loop on a CPU session: config parsing, iteration counts, captured outputs,
 * rotation of input sets, error codes and stopping. The Loop fixture holds the session, and run()
 * sends each request with a Result that starts with marker values and so shows whether outputs
 * were written. The return codes checked are 0 for success, 1 for missing inputs, 3 for a stop and
 * 4 for a bad request. Configs with min_seconds 0 let the iteration limits alone end the loop.
 */
#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/ort/timed_loop.h"
#include "tensor_fixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using ks_test::floats;
using ks_test::HostList;

// Only text that is not one complete JSON value fails, and the empty string is such a text. Null,
// a value that is not an object, and members of the wrong type leave the defaults of 10, 30, 20000
// and 4.0 in place.
TEST(TimedLoopConfig, Rules) {
  struct Case {
    const char* text;
    bool ok;
    // Fractions are cut toward zero, so 12.9 gives 12, -0.5 gives 0 and -3.7 gives -3; negative
    // values are kept at this stage. A number too large for int becomes INT_MAX, and the first of
    // two equal names wins.
    int warmup, min_iters, max_iters;
    double min_seconds;
  } cases[] = {
      {nullptr, true, 10, 30, 20000, 4.0},
      {"  {}  ", true, 10, 30, 20000, 4.0},
      {"{\"max_iters\":\"5\"}", true, 10, 30, 20000, 4.0},
      {"{\"max_iters\":true,\"min_iters\":null}", true, 10, 30, 20000, 4.0},
      {"{\"max_iters\":12.9,\"min_iters\":-0.5,\"warmup_iters\":-3.7}", true, -3, 0, 12, 4.0},
      {"{\"min_seconds\":0.25,\"min_seconds\":9}", true, 10, 30, 20000, 0.25},
      {"{\"warmup_iters\":2,\"min_seconds\":0,\"min_iters\":5,\"max_iters\":7,\"other\":1}", true, 2, 5, 7, 0.0},
      {"[1,2]", true, 10, 30, 20000, 4.0},
      {"3", true, 10, 30, 20000, 4.0},
      {"{\"max_iters\":1e300}", true, 10, 30, INT_MAX, 4.0},
      {"{\"max_iters\":", false, 0, 0, 0, 0},
      {"{} x", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ks_ort::TimedLoopConfig cfg;
    ASSERT_EQ(ks_ort::parse_loop_config(c.text, cfg), c.ok) << (c.text ? c.text : "NULL");
    // The zeros in the failing rows are fillers; the config is not checked after a failure.
    if (!c.ok) continue;
    EXPECT_EQ(cfg.warmup_iters, c.warmup) << c.text;
    EXPECT_EQ(cfg.min_iters, c.min_iters) << c.text;
    EXPECT_EQ(cfg.max_iters, c.max_iters) << c.text;
    EXPECT_EQ(cfg.min_seconds, c.min_seconds) << c.text;
  }
}

struct Loop : testing::Test {
  void* session = nullptr;
  void SetUp() override {
    char* err = nullptr;
    session = ks_session_open("cpu", ks_test::variantFor("tiny.onnx").c_str(), "{}", &err);
    ASSERT_NE(session, nullptr) << err;
  }
  void TearDown() override { ks_session_close(session); }

  // The outputs start with values that a successful call would not leave, so an untouched output
  // can be told from a written one.
  struct Result {
    int rc = -1;
    double* times = reinterpret_cast<double*>(0x1);
    int count = -7;
    char* index = reinterpret_cast<char*>(0x1);
    ks_tensors* captured = reinterpret_cast<ks_tensors*>(0x1);
    char* err = nullptr;
    bool written() const { return times != reinterpret_cast<double*>(0x1); }
    // The output pointers are real only after a return code of 0. Otherwise they may still hold
    // the marker 0x1, which must not be freed. The error text is released in either case.
    ~Result() {
      if (rc == 0) {
        ks_free(times);
        ks_free(index);
        ks_tensors_free(captured, 1);
      }
      ks_free(err);
    }
  };

  // captures lists the iteration numbers whose outputs are to be kept. It is held by value, so its
  // storage lasts for the whole call.
  void run(Result& r, const HostList& in, int k, const char* config, std::vector<int> captures = {},
           const int32_t* cancel = nullptr, ks_progress_fn progress = nullptr, void* user = nullptr) {
    r.rc = ks_session_timed_loop(session, in.get(), k, config, captures.data(), static_cast<int>(captures.size()),
                                 cancel, progress, user, &r.times, &r.count, &r.index, &r.captured, &r.err);
  }

  static HostList inputs() {
    return HostList({floats("x", {1, 4}, {1, 2, 3, 4}), floats("y", {1, 4}, {10, 20, 30, 40})});
  }
};

// The loop ends at min_iters once min_seconds has passed, but max_iters wins over both: 3 and 2
// give 2. A maximum of zero or less still runs one iteration, and warmup iterations are not
// counted.
TEST_F(Loop, IterationCounts) {
  HostList in = inputs();
  struct Case {
    const char* config;
    int count;
  } cases[] = {
      {"{\"warmup_iters\":0,\"min_iters\":5,\"min_seconds\":0}", 5},
      {"{\"max_iters\":0}", 1},
      {"{\"max_iters\":-4,\"warmup_iters\":1}", 1},
      {"{\"min_iters\":3,\"min_seconds\":0,\"max_iters\":2}", 2},
  };
  for (const auto& c : cases) {
    Result r;
    run(r, in, 1, c.config);
    ASSERT_EQ(r.rc, 0) << c.config << ": " << (r.err ? r.err : "");
    EXPECT_EQ(r.count, c.count) << c.config;
    for (int i = 0; i < r.count; ++i) EXPECT_GT(r.times[i], 0.0);
    EXPECT_STREQ(r.index, "[]");
    ASSERT_NE(r.captured, nullptr);
    EXPECT_EQ(r.captured->count, 0);
    // Without captures the caller still gets a list to free, with count 0 and a non-null items
    // pointer.
    EXPECT_NE(r.captured->items, nullptr);
    EXPECT_EQ(r.err, nullptr);
  }
}

// Iterations are numbered from 0, so a limit of 20 ends at 19 and the requests for 26 and 29 leave
// no entry. Each capture adds both model outputs, and "first" is its position in the shared list:
// iteration 17 starts at item 2, after the two items of iteration 8.
TEST_F(Loop, CapturesAndTheirIndex) {
  HostList in = inputs();
  Result r;
  run(r, in, 1, "{\"warmup_iters\":1,\"min_seconds\":0,\"min_iters\":100,\"max_iters\":20}", {8, 17, 26, 29});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.count, 20);
  EXPECT_STREQ(r.index, "[{\"iter\":8,\"first\":0,\"count\":2},{\"iter\":17,\"first\":2,\"count\":2}]");
  ASSERT_EQ(r.captured->count, 4);
  for (int c = 0; c < 2; ++c) {
    EXPECT_STREQ(r.captured->items[2 * c].name, "sum");
    EXPECT_STREQ(r.captured->items[2 * c + 1].name, "total");
    EXPECT_EQ(ks_test::floatsOf(r.captured->items[2 * c]), (std::vector<float>{11, 22, 33, 44}));
    EXPECT_EQ(ks_test::floatsOf(r.captured->items[2 * c + 1]), (std::vector<float>{10}));
    EXPECT_EQ(r.captured->items[2 * c + 1].ndim, 0);
  }
  // Each capture is its own copy.
  EXPECT_NE(r.captured->items[0].data, r.captured->items[2].data);

  Result twice;
  // Asking for the same iteration twice gives two entries with separate items.
  run(twice, in, 1, "{\"warmup_iters\":0,\"min_seconds\":0,\"min_iters\":5}", {3, 3});
  ASSERT_EQ(twice.rc, 0);
  EXPECT_STREQ(twice.index, "[{\"iter\":3,\"first\":0,\"count\":2},{\"iter\":3,\"first\":2,\"count\":2}]");
}

TEST_F(Loop, InputSetsRotate) {
  // Five tensors with k = 2: set 0 = items 0, 1; set 1 = items 2, 3; item 4 (another "x") is ignored.
  HostList in({floats("x", {1, 4}, {1, 1, 1, 1}), floats("y", {1, 4}, {0, 0, 0, 0}), floats("x", {1, 4}, {2, 2, 2, 2}),
               floats("y", {1, 4}, {0, 0, 0, 0}), floats("x", {1, 4}, {9, 9, 9, 9})});
  Result r;
  // Iteration i uses set i % 2, and y is zero, so sum shows which x was used: 1, 2, 1, 2. The
  // three warmup runs do not shift this; if they counted, iteration 0 would start with set 1 and
  // give 2.
  run(r, in, 2, "{\"warmup_iters\":3,\"min_seconds\":0,\"min_iters\":4}", {0, 1, 2, 3});
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(r.captured->count, 8);
  const float want[] = {1, 2, 1, 2};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(ks_test::floatsOf(r.captured->items[2 * i]), std::vector<float>(4, want[i])) << "iteration " << i;
}

// The last row has both k = 0 and a broken config and expects the config message, so the config is
// parsed before k is checked. None of these failures writes an output.
TEST_F(Loop, BadRequests) {
  HostList in = inputs();
  struct Case {
    int k;
    const char* config;
    int rc;
    const char* err;
  } cases[] = {
      {0, "{}", 4, "timed loop: no input sets (k = 0)"},
      {-3, nullptr, 4, "timed loop: no input sets (k = -3)"},
      {1, "{\"min_iters\":", 4, "timed loop: malformed config JSON"},
      {0, "{} trailing", 4, "timed loop: malformed config JSON"},
  };
  for (const auto& c : cases) {
    Result r;
    run(r, in, c.k, c.config);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_STREQ(r.err, c.err);
    EXPECT_FALSE(r.written());
    EXPECT_EQ(r.count, -7);
  }
  HostList missing({floats("x", {1, 4}, {1, 2, 3, 4})});
  Result r;
  run(r, missing, 1, "{}");
  EXPECT_EQ(r.rc, 1);
  EXPECT_STREQ(r.err, "timed loop: missing input y");
  EXPECT_FALSE(r.written());
  // k larger than the list: the sets are empty, so inputs are missing.
  Result big;
  // Two tensors divided into three sets gives 2 / 3 = 0 tensors per set, so the first model input
  // is already missing.
  run(big, in, 3, "{}");
  EXPECT_EQ(big.rc, 1);
  EXPECT_STREQ(big.err, "timed loop: missing input x");
}

// A stop flag that is set before the call, or a callback that returns nonzero, ends the loop with
// code 3. The outputs stay untouched, and the preset flag leaves no error text either.
TEST_F(Loop, PresetStopAndCallbackStop) {
  HostList in = inputs();
  int32_t stop = 1;
  Result r;
  r.err = nullptr;
  run(r, in, 1, "{\"warmup_iters\":2}", {0}, &stop);
  EXPECT_EQ(r.rc, 3);
  EXPECT_FALSE(r.written());
  EXPECT_EQ(r.err, nullptr);
  EXPECT_EQ(r.count, -7);

  // Reaches the callback through the user pointer. stop_at counts calls from 1, and -1 equals no
  // call count, so the loop then runs to its end.
  struct Calls {
    std::vector<double> fractions;
    int stop_at = -1;
  };
  // The lambda captures nothing, which lets it convert to the plain function pointer that the C
  // interface takes.
  auto cb = [](void* user, double f) -> int {
    auto* c = static_cast<Calls*>(user);
    c->fractions.push_back(f);
    return static_cast<int>(c->fractions.size()) == c->stop_at ? 1 : 0;
  };
  Calls first{{}, 1};
  Result stopped;
  run(stopped, in, 1, "{\"warmup_iters\":0,\"min_iters\":50,\"min_seconds\":0}", {}, nullptr, cb, &first);
  EXPECT_EQ(stopped.rc, 3);
  EXPECT_FALSE(stopped.written());
  ASSERT_EQ(first.fractions.size(), 1u);
  EXPECT_EQ(first.fractions[0], 1.0 / 50);  // the first iteration already rises by 0.02

  Calls all;
  Result done;
  run(done, in, 1, "{\"warmup_iters\":0,\"min_iters\":200,\"min_seconds\":0}", {}, nullptr, cb, &all);
  ASSERT_EQ(done.rc, 0);
  EXPECT_EQ(done.count, 200);
  ASSERT_FALSE(all.fractions.empty());
  EXPECT_EQ(all.fractions.back(), 1.0);
  // With 200 iterations each one adds only 0.005, so a call follows after a rise of at least 0.02.
  // That allows at most 50 calls, plus one for the closing 1.0.
  EXPECT_LE(all.fractions.size(), 51u);
  // The last step is left out because the closing 1.0 may follow the call before it by less than
  // 0.02.
  for (size_t i = 1; i + 1 < all.fractions.size(); ++i) EXPECT_GE(all.fractions[i] - all.fractions[i - 1], 0.02);
}

}  // namespace
