/*
 * Checks how files exchanged with the worker are named and which reported paths are accepted as
 * raw output.
 */
#include "core/worker/exchange_files.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

TEST(ExchangeFiles, Names) {
  EXPECT_EQ(referenceFilePath("/d", 12, 0), "/d/worker/ref_12_0.npz");
  EXPECT_EQ(rawOutputFilePath("/d", 7, 3), "/d/worker/raw_7_3.npz");
}

TEST(ExchangeFiles, OnlyRawOutputFilesInsideTheFolder) {
  struct Case {
    const char* path;
    bool expected;
  };
  // Paths are compared after "." and ".." are resolved, so "./" does no harm while ".." leads out
  // of the worker folder. Both numbers must be present and consist of digits, and the extension
  // must be in lower case.
  const std::vector<Case> cases = {
      {"/d/worker/raw_12_0.npz", true},
      {"/d/worker/./raw_12_0.npz", true},
      {"/d/worker/raw_12_0.NPZ", false},
      {"/d/worker/raw_12_.npz", false},
      {"/d/worker/raw__0.npz", false},
      {"/d/worker/raw_1a_0.npz", false},
      {"/d/worker/ref_12_0.npz", false},
      {"/d/worker/raw_12_0.npz.tmp", false},
      {"/d/worker/sub/raw_12_0.npz", false},
      {"/d/raw_12_0.npz", false},
      {"/d/worker/../raw_12_0.npz", false},
      {"/d/worker/../../etc/raw_1_0.npz", false},
      {"/etc/worker/raw_1_0.npz", false},
      {"raw_1_0.npz", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRawOutputFile("/d", c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace ks
