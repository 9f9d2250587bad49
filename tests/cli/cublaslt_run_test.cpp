// `run` through worker processes on the CUDA double with two identical cards, on a pack of small GEMM
// chains: the CPU and both cards are measured, the cuBLASLt variants pass their gates, the box stage
// measures both cards at once, a damaged algorithm cache is rebuilt, and a double whose algorithms
// compute wrongly yields no score, and a worker killed right after its partial figures leaves the GPU
// entries their placement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cli/cli_process.h"
#include "core/json/json.h"

namespace {

namespace fs = std::filesystem;

const std::string kFake = std::string(KS_TEST_BIN_DIR) + "/fakes/libksfake_cuda.so";
const fs::path kPack = fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "cublaslt_pack";
const std::string kTwoCards =
    R"([{"pci_id":"2684","bus_id":"0000:01:00.0","model":"NVIDIA GeForce RTX 4090","cc":"8.9","uuid":"00112233445566778899aabbccddee01"},)"
    R"({"pci_id":"2684","bus_id":"0000:02:00.0","model":"NVIDIA GeForce RTX 4090","cc":"8.9","uuid":"00112233445566778899aabbccddee02"}])";

class CublasltRun : public ::testing::Test {
 protected:
  void SetUp() override {
    data = kst::freshDir("cublaslt-run");
    env = {{"KESTRUM_DATA", data.string()}, {"KESTRUM_WORKLOADS", kPack.string()}, {"KESTRUM_CUBLAS_FAKE", kFake},
           {"KSFAKE_DEVICES", kTwoCards}, {"KESTRUM_NO_BROWSER", "1"}};
  }
  void TearDown() override { fs::remove_all(data); }
  fs::path data;
  std::map<std::string, std::string> env;
};

TEST_F(CublasltRun, QuickRunMeasuresTheCpuAndBothCardsAndTheReportShowsThem) {
  const fs::path copy = data / "record.json";
  auto r = kst::runProgram({"--accept-terms", "run", "--quick", "--json", copy.string()}, env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const ks::Json record = ks::Json::parse(kst::readFile(copy));
  std::map<std::string, std::set<std::string>> passed;
  const ks::Json entries = record.get("entries");
  for (const auto& e : entries.asArray()) {
    ASSERT_TRUE(e.get("stats").isObject()) << e.dump();
    if (e.at("stats").get("gate_pass") == ks::Json(true))
      passed[e.at("target").asString()].insert(e.at("precision").asString());
  }
  const std::set<std::string> five = {"fp16", "bf16", "tf32", "fp8", "a8w8"};
  EXPECT_EQ(passed["onnxruntime:cpu"], (std::set<std::string>{"fp32"}));
  EXPECT_EQ(passed["cublaslt:gpu"], five);
  EXPECT_EQ(passed["cublaslt:gpu-2"], five);
  EXPECT_NE(r.out.find("dGPU 1 RTX 4090"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dGPU 2 RTX 4090"), std::string::npos) << r.out;
  std::string report;
  for (const auto& f : fs::directory_iterator(data / "reports"))
    if (f.path().extension() == ".html") report = kst::readFile(f.path());
  EXPECT_NE(report.find("RTX 4090 (cuBLASLt) #1"), std::string::npos);
  EXPECT_NE(report.find("RTX 4090 (cuBLASLt) #2"), std::string::npos);
}

TEST_F(CublasltRun, TheBoxStageMeasuresBothCardsAtOnce) {
  const fs::path copy = data / "record.json";
  auto r = kst::runProgram(
      {"--accept-terms", "run", "--role", "gpu", "--seconds", "0.2", "--repeats", "1", "--no-report", "--json",
       copy.string()},
      env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Box total · 2 GPUs at once · attempt 3/3"), std::string::npos) << r.out;
  const ks::Json box = ks::Json::parse(kst::readFile(copy)).at("scores").at("box").at("gpu");
  EXPECT_EQ(box.at("cards"), ks::Json(2));
  EXPECT_EQ(box.at("attempts"), ks::Json(3));
}

// Every GPU entry of a quick GPU run that passed its gate, by target and precision.
std::set<std::string> gpuPasses(const ks::Json& record) {
  std::set<std::string> out;
  for (const auto& e : record.at("entries").asArray())
    if (e.get("stats").isObject() && e.at("stats").get("gate_pass") == ks::Json(true))
      out.insert(e.at("target").asString() + " " + e.at("precision").asString());
  return out;
}

// The double's cuBLASLt says 13.1.0: the record names that version, the one the cache files carry.
// Candidates that only a lenient reader takes are dropped and rebuilt, so both later runs measure.
TEST_F(CublasltRun, ADamagedAlgorithmCacheIsRebuiltAndTheRecordNamesTheLoadedVersion) {
  env["KSFAKE_LT_VERSION"] = "130100";
  const fs::path copy = data / "record.json";
  const std::vector<std::string> args = {"--accept-terms", "run", "--quick", "--role", "gpu", "--no-report",
                                         "--json", copy.string()};
  auto first = kst::runProgram(args, env);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const ks::Json record = ks::Json::parse(kst::readFile(copy));
  EXPECT_EQ(record.at("runtimes").at("cublaslt").get("cublaslt"), ks::Json("13.1.0")) << record.at("runtimes").dump();
  const std::set<std::string> all = gpuPasses(record);
  ASSERT_EQ(all.size(), 10u);

  std::vector<fs::path> caches;
  for (const auto& f : fs::recursive_directory_iterator(data)) {
    const std::string name = f.path().filename().string();
    if (name.rfind("cublaslt-", 0) == 0 && f.path().extension() == ".json") caches.push_back(f.path());
  }
  ASSERT_FALSE(caches.empty());
  for (const fs::path& c : caches) {
    EXPECT_NE(c.filename().string().find(".130100."), std::string::npos) << c;
    ks::Json entry = ks::Json::parse(kst::readFile(c));
    entry.set("candidates", "[0x10]");
    std::ofstream(c, std::ios::binary) << entry.dump();
  }
  for (int run = 0; run < 2; ++run) {
    auto again = kst::runProgram(args, env);
    ASSERT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_EQ(again.err.find("FormatError"), std::string::npos) << again.err;
    EXPECT_EQ(gpuPasses(ks::Json::parse(kst::readFile(copy))), all) << "run " << run + 2;
  }
  for (const fs::path& c : caches)
    EXPECT_NE(ks::Json::parse(kst::readFile(c)).at("candidates").asString().rfind("[{", 0), std::string::npos) << c;
}

// Each worker is killed at its first session close, right after the partial figures of a measured
// variant: every GPU entry keeps them, and with them the placement, so its residency reaches the scores.
TEST_F(CublasltRun, AWorkerKilledRightAfterItsPartialLeavesTheGpuEntriesTheirPlacement) {
  env["KSFAKE_DEVICES"] = R"([{"bus_id":"0000:01:00.0"}])";
  env["KSFAKE_KILL"] = "cuStreamDestroy_v2:1:9";
  const fs::path copy = data / "record.json";
  auto r = kst::runProgram({"--accept-terms", "run", "--quick", "--role", "gpu", "--no-report", "--json", copy.string()},
                           env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const ks::Json record = ks::Json::parse(kst::readFile(copy));
  const ks::Json entries = record.get("entries");
  ASSERT_EQ(entries.size(), 5u);
  for (const auto& e : entries.asArray()) {
    const ks::Json stats = e.get("stats");
    ASSERT_TRUE(stats.isObject()) << e.dump();
    EXPECT_EQ(stats.get("error"), ks::Json("accuracy check crashed (SIGKILL)")) << e.dump();
    EXPECT_TRUE(stats.get("placement").get("accel_pct").isNumber()) << e.dump();
  }
  const ks::Json configs = record.at("scores").at("targets").at("cublaslt:gpu").at("peak").at("configs");
  ASSERT_EQ(configs.size(), 5u);
  for (const auto& [id, c] : configs.asObject()) EXPECT_TRUE(c.at("residency_pct").isNumber()) << id;
}

TEST_F(CublasltRun, WrongMathNeverScores) {
  env["KSFAKE_ALGOS"] = R"({"*":[{"id":1,"wrong":true}]})";
  const fs::path copy = data / "record.json";
  auto r = kst::runProgram({"--accept-terms", "run", "--quick", "--role", "gpu", "--no-report", "--json", copy.string()},
                           env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("KESTRUM SCORE  —   (no peak-test result with verified math)"), std::string::npos) << r.out;
  const ks::Json record = ks::Json::parse(kst::readFile(copy));
  const ks::Json entries = record.get("entries");
  ASSERT_EQ(entries.size(), 10u);  // five precisions on each card
  for (const auto& e : entries.asArray()) {
    EXPECT_TRUE(e.get("stats").isNull()) << e.dump();
    EXPECT_NE(e.at("error").asString().find("correctly: [{\"path\":"), std::string::npos) << e.dump();
  }
  EXPECT_TRUE(record.at("scores").at("kestrum").isNull());
}

}  // namespace
