/*
 * Runs the concurrency and contention probes on real CPU sessions and checks return codes, rates
 * and error texts. Each case opens two sessions on the same small model, so the contention probe
 * has a rival. Code 0 means success, 1 an error with a message that the caller frees, and 3 a
 * raised stop flag without a message. On 1 and 3 the rates are not written, which the starting
 * value of -1 makes visible.
 */
#include "backends/common/ks_backend.h"
#include "tensor_fixture.h"

#include <gtest/gtest.h>

namespace {

using ks_test::floats;
using ks_test::HostList;

struct Probes : testing::Test {
  void* a = nullptr;
  void* b = nullptr;
  void SetUp() override {
    char* err = nullptr;
    a = ks_session_open("cpu", ks_test::variantFor("tiny.onnx").c_str(), "{}", &err);
    ASSERT_NE(a, nullptr) << err;
    b = ks_session_open("cpu", ks_test::variantFor("tiny.onnx").c_str(), "{}", &err);
    ASSERT_NE(b, nullptr) << err;
  }
  void TearDown() override {
    ks_session_close(a);
    ks_session_close(b);
  }
  static HostList inputs() {
    return HostList({floats("x", {1, 4}, {1, 2, 3, 4}), floats("y", {1, 4}, {10, 20, 30, 40})});
  }
};

TEST_F(Probes, Concurrency) {
  HostList in = inputs();
  // Zero streams or zero iterations is no error: the call returns 0 and overwrites the -1 with a
  // rate of exactly 0.
  struct Case {
    int streams, iters;
    bool positive;
  } cases[] = {{2, 20, true}, {3, 5, true}, {0, 10, false}, {2, 0, false}};
  for (const auto& c : cases) {
    double ips = -1;
    char* err = nullptr;
    ASSERT_EQ(ks_session_concurrency_probe(a, in.get(), c.streams, c.iters, nullptr, &ips, &err), 0) << err;
    EXPECT_EQ(err, nullptr);
    if (c.positive)
      EXPECT_GT(ips, 0.0);
    else
      EXPECT_EQ(ips, 0.0);
  }
}

TEST_F(Probes, ConcurrencyFailures) {
  HostList in = inputs();
  // The flag is already raised before the call, so the probe must notice it without completing a
  // measurement.
  int32_t stop = 1;
  double ips = -1;
  char* err = nullptr;
  EXPECT_EQ(ks_session_concurrency_probe(a, in.get(), 2, 5, &stop, &ips, &err), 3);
  EXPECT_EQ(ips, -1);
  EXPECT_EQ(err, nullptr);

  HostList missing({floats("x", {1, 4}, {1, 2, 3, 4})});
  EXPECT_EQ(ks_session_concurrency_probe(a, missing.get(), 2, 5, nullptr, &ips, &err), 1);
  EXPECT_STREQ(err, "concurrency probe: missing input y");
  EXPECT_EQ(ips, -1);
  ks_free(err);
}

TEST_F(Probes, Contention) {
  HostList in = inputs();
  double ips = -1, rival = -1;
  char* err = nullptr;
  ASSERT_EQ(ks_session_contention_probe(a, b, in.get(), in.get(), 30, nullptr, &ips, &rival, &err), 0) << err;
  EXPECT_GT(ips, 0.0);
  EXPECT_GE(rival, 0.0);
  // Without iterations the first session's rate is exactly 0, while the rival's is only required
  // not to be negative.
  ASSERT_EQ(ks_session_contention_probe(a, b, in.get(), in.get(), 0, nullptr, &ips, &rival, &err), 0) << err;
  EXPECT_EQ(ips, 0.0);
  EXPECT_GE(rival, 0.0);

  int32_t stop = 1;
  ips = rival = -1;
  EXPECT_EQ(ks_session_contention_probe(a, b, in.get(), in.get(), 10, &stop, &ips, &rival, &err), 3);
  EXPECT_EQ(ips, -1);
  EXPECT_EQ(rival, -1);
  EXPECT_EQ(err, nullptr);

  HostList missing({floats("x", {1, 4}, {1, 2, 3, 4})});
  EXPECT_EQ(ks_session_contention_probe(a, b, in.get(), missing.get(), 10, nullptr, &ips, &rival, &err), 1);
  EXPECT_STREQ(err, "contention probe: missing input y");
  ks_free(err);
  // The message was just freed, so the pointer is cleared before the next failing call fills it
  // again.
  err = nullptr;
  EXPECT_EQ(ks_session_contention_probe(a, b, missing.get(), in.get(), 10, nullptr, &ips, &rival, &err), 1);
  EXPECT_STREQ(err, "contention probe: missing input y");
  ks_free(err);
  EXPECT_EQ(ips, -1);
  // Both sessions stay usable.
  ASSERT_EQ(ks_session_contention_probe(b, a, in.get(), in.get(), 3, nullptr, &ips, &rival, &err), 0);
}

}  // namespace
