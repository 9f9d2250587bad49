// `workloads` and `devices` over a small pack.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_process.h"

namespace {

namespace fs = std::filesystem;
using kst::runProgram;

// Each test runs the command-line program on a one-network fixture pack and compares the exit code
// and the printed text. The fixture makes a fresh data folder, points `env` at it and at the pack,
// and runs `accept` there before the test's own command. A test may change its `env` freely, since
// gtest builds a new fixture object for each test.
const fs::path kPack = fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "fidelity" / "pack";

class Inspect : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kst::freshDir("inspect");
    env = {{"KESTRUM_DATA", data.string()}, {"KESTRUM_WORKLOADS", kPack.string()}};
    runProgram({"accept"}, env);
  }
  void TearDown() override { fs::remove_all(data); }
  fs::path data;
  std::map<std::string, std::string> env;
};

TEST_F(Inspect, WorkloadsListsThePackAndWhatIsPresent) {
  auto r = runProgram({"workloads"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "fidelity-fixture 1.0  (" + kPack.string() + ")\n" +
                       "  linear         Linear                       0.00 GFLOP  scored  have: onnx-fp32\n");

  // The model is deleted from a copy, because the pack in the source tree is shared by other
  // tests. With linear_fp32.onnx gone, onnx-fp32 moves from "have" to "missing", "have" shows "-",
  // and the exit code stays 0.
  fs::copy(kPack, data / "pack", fs::copy_options::recursive);
  fs::remove(data / "pack" / "models" / "linear_fp32.onnx");
  env["KESTRUM_WORKLOADS"] = (data / "pack").string();
  auto partial = runProgram({"workloads"}, env);
  EXPECT_EQ(partial.code, 0) << partial.err;
  EXPECT_NE(partial.out.find("scored  have: -  missing: onnx-fp32\n"), std::string::npos) << partial.out;
}

TEST_F(Inspect, DevicesListsTheCpuTarget) {
  auto r = runProgram({"devices", "--backend", "onnxruntime"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // precisions after fp32 open.
  EXPECT_EQ(r.out.rfind("onnxruntime:cpu                    CPU  CPU (ONNX Runtime)  [fp32", 0), 0u) << r.out;
}

TEST_F(Inspect, DryRunShowsThePlanAndMeasuresNothing) {
  auto r = runProgram({"run", "--dry-run", "--quick", "--backend", "onnxruntime"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Linear · CPU (ONNX Runtime) · fp32\n"
            "\n"
            "Target                                   Networks  Peak  Pass 1  Max attempts\n"
            "CPU (ONNX Runtime)                              1     0       1             1\n"
            "Total                                           1     0       1             1\n"
            "With the default ladder (--ladder default): 1 network variants, 1 pass-1 attempts, at most 1.\n");
  // A saved record would have created this folder.
  EXPECT_FALSE(fs::exists(data / "results"));
}

TEST_F(Inspect, WorkerServesItsLoopUntilTheInputEnds) {
  // The empty environment makes the two flags the only source of the pack and data paths. The last
  // argument is the standard input, empty here, so the worker meets the end of its input at once.
  auto r = runProgram({"worker", "--workloads", kPack.string(), "--data", data.string()}, {}, "");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("{\"type\":\"ready\"}"), std::string::npos) << r.out;
}

TEST_F(Inspect, DiagnoseWithoutASavedBenchmarkCoversEveryVariant) {
  auto r = runProgram({"diagnose", "--dry-run", "--backend", "onnxruntime"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("No saved benchmark: diagnostics on every variant.\nLinear · CPU (ONNX Runtime) · fp32\n", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.find("With the "), std::string::npos) << "no ladder comparison for diagnostics";
}

TEST_F(Inspect, DevicesWithAnUnknownBackend) {
  auto r = runProgram({"devices", "--backend", "nonesuch"}, env);
  // The message goes to standard output and the reason for the skip to standard error, so each
  // stream is checked separately.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "No runnable targets found.\n");
  EXPECT_NE(r.err.find("  note: skipped "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nonesuch"), std::string::npos) << r.err;
}

}  // namespace
