// `run` end to end on the bundled pack through the worker, in a pseudo-terminal, and stopped by Ctrl-C.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "cli/cli_process.h"
#include "cli/terminal_process.h"
#include "core/json/json.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBundled = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads";

class RealRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kBundled / "manifest.json")) GTEST_SKIP() << "no bundled pack in this build";
    data = kst::freshDir("real");
    env = {{"KESTRUM_DATA", data.string()}, {"HOME", data.string()}};
  }
  void TearDown() override {
    if (!data.empty()) fs::remove_all(data);
  }
  fs::path data;
  std::map<std::string, std::string> env;
};

TEST_F(RealRun, QuickRunDrawsTheStatusLineAndWritesAFullRecord) {
  fs::path copy = data / "record.json";
  kst::Terminal t = kst::runOnTerminal(
      kst::cliPath(), {"--accept-terms", "run", "--quick", "--no-report", "--workload", "ocr_cls", "--json", copy.string()},
      env);
  ASSERT_EQ(t.code, 0) << t.text;
  EXPECT_NE(t.text.find("\r\x1b[2K[   0%  00:0"), std::string::npos) << t.text;
  EXPECT_NE(t.text.find("PP-OCR text direction classifier · CPU (ONNX Runtime) ]"), std::string::npos) << t.text;
  EXPECT_NE(t.text.find("  KESTRUM SCORE  "), std::string::npos);
  ks::Json record = ks::Json::parse(kst::readFile(copy));
  EXPECT_EQ(record.get("schema"), ks::Json("kestrum.result/4"));
  EXPECT_EQ(record.get("stopped"), ks::Json(false));
  // Every planned step has its entry: the one network in each of its precisions.
  std::set<std::string> workloads;
  const ks::Json entries = record.get("entries");
  for (const auto& e : entries.asArray())
    if (e.get("workload").isString()) workloads.insert(e.get("workload").asString());
  EXPECT_TRUE(workloads.count("ocr_cls"));
  EXPECT_GE(record.get("entries").size(), 2u);
  // The pack this build ships is pinned under its version.
  EXPECT_EQ(record.get("pack_verified"), ks::Json(true));
  EXPECT_EQ(t.text.find("NOT verified"), std::string::npos);
}

TEST_F(RealRun, AChangedPackFileIsNotVerified) {
  const fs::path pack = data / "pack";
  fs::create_directories(pack);
  fs::copy_file(kBundled / "manifest.json", pack / "manifest.json");
  fs::copy(kBundled / "ocr_cls", pack / "ocr_cls", fs::copy_options::recursive);
  const fs::path model = pack / "ocr_cls/ocr_cls_fp32.onnx";
  std::string bytes = kst::readFile(model);
  bytes[bytes.size() / 2] ^= 1;  // inside the weights: the model still loads
  std::ofstream(model, std::ios::binary | std::ios::trunc) << bytes;
  env["KESTRUM_WORKLOADS"] = pack.string();
  kst::Terminal t = kst::runOnTerminal(
      kst::cliPath(), {"--accept-terms", "run", "--quick", "--no-report", "--no-save", "--workload", "ocr_cls",
                       "--json", (data / "r.json").string()}, env);
  ASSERT_EQ(t.code, 0) << t.text;
  EXPECT_NE(t.text.find("NOT verified"), std::string::npos) << t.text;
  const ks::Json record = ks::Json::parse(kst::readFile(data / "r.json"));
  EXPECT_EQ(record.get("pack_verified"), ks::Json(false));
  EXPECT_EQ(record.at("verification").at("manifest"), ks::Json("pinned"));
  EXPECT_EQ(record.at("verification").at("mismatched").dump(),
            ks::Json::array({ks::Json::object({{"path", model.string()}, {"why", "hash mismatch"}})}).dump());
}

// Every network gets its placement block (the profile runs on the inputs the session ran, which
// silero_vad needs), the runtime's own log lines stay off the terminal, and identical outputs read
// as identical (the fp32 text detector against its own reference).
TEST_F(RealRun, EveryNetworkHasAPlacementAndTheRuntimeStaysQuiet) {
  fs::path copy = data / "record.json";
  auto r = kst::runProgram({"--accept-terms", "run", "--quick", "--in-process", "--no-peak", "--seconds", "0.05",
                            "--no-report", "--json", copy.string()},
                           env);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* noise : {"onnxruntime", "\x1b[", "Pad reflect"}) EXPECT_EQ(r.err.find(noise), std::string::npos) << r.err;
  ks::Json record = ks::Json::parse(kst::readFile(copy));
  std::set<std::string> networks;
  for (const auto& e : record.at("entries").asArray()) {
    if (e.get("kind") != ks::Json("network")) continue;
    const std::string what = e.get("workload").asString() + " " + e.get("precision").asString();
    networks.insert(e.get("workload").asString());
    ASSERT_TRUE(e.get("stats").isObject()) << what;
    EXPECT_TRUE(e.get("stats").get("placement").isObject()) << what;
    if (what == "ocr_det fp32") {
      EXPECT_GT(e.get("stats").get("eval").get("token_cosine").asDouble(), 0.99995) << what;
    }
  }
  EXPECT_TRUE(networks.count("silero_vad"));
  EXPECT_TRUE(networks.count("ocr_det"));
}

// Files under a folder, as paths relative to it.
std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// A home whose name is not UTF-8 (a Latin-1 user name) holds the data folder: the run measures, saves
// its record in bounded time, and writes nothing in the home outside the data folder.
TEST_F(RealRun, HomeThatIsNotUtf8MeasuresAndWritesOnlyItsDataFolder) {
  const fs::path home = data / "andr\xe9";
  fs::create_directories(home);
  auto r = kst::runProgramAt("/usr/bin/timeout",
                             {"-k", "5", "120", kst::cliPath(), "--accept-terms", "run", "--quick", "--workload",
                              "silero_vad", "--no-report"},
                             {{"HOME", home.string()}});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path dataDir = home / ".local" / "share" / "kestrum";
  ASSERT_TRUE(fs::is_directory(dataDir / "results"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dataDir / "results"), fs::directory_iterator()), 1);
  for (const std::string& f : filesUnder(home))
    EXPECT_EQ(f.rfind(".local/share/kestrum/", 0), 0u) << f << " was written outside the data folder";
}

// A variant id holding a lone surrogate escape passes the manifest's checks; it crosses the worker
// line as an escape and the variant measures, in bounded time.
TEST_F(RealRun, VariantIdWithALoneSurrogateMeasures) {
  const fs::path pack = data / "pack";
  fs::copy(fs::path(KS_SOURCE_DIR) / "tests" / "fixtures" / "fidelity" / "pack", pack, fs::copy_options::recursive);
  ks::Json manifest = ks::Json::parse(kst::readFile(pack / "manifest.json"));
  ks::Json& variant = manifest["workloads"][0]["variants"][0];
  variant.set("id", ks::Json::parse(R"("linear-fp32-\udc80")"));
  std::ofstream(pack / "manifest.json") << manifest.dumpUtf8();  // the escape stays an escape
  fs::path copy = data / "record.json";
  auto envWithPack = env;
  envWithPack["KESTRUM_WORKLOADS"] = pack.string();
  auto r = kst::runProgramAt("/usr/bin/timeout",
                             {"-k", "5", "120", kst::cliPath(), "--accept-terms", "run", "--quick", "--no-peak",
                              "--no-report", "--json", copy.string()},
                             envWithPack);
  ASSERT_EQ(r.code, 0) << r.err;
  ks::Json record = ks::Json::parse(kst::readFile(copy));
  const ks::Json& entry = record.at("entries")[0];
  EXPECT_TRUE(entry.get("stats").isObject()) << entry.dump();
  EXPECT_FALSE(entry.get("stats").contains("error")) << entry.dump();
}

TEST_F(RealRun, CtrlCStopsTheRunWithoutARecord) {
  kst::Terminal t = kst::runOnTerminal(kst::cliPath(), {"--accept-terms", "run", "--workload", "ocr_cls"}, env, 1,
                                       "[  1/");  // while the first step measures
  EXPECT_EQ(t.code, 130) << t.text;
  EXPECT_NE(t.text.find("stopping… (Ctrl-C again to quit now)"), std::string::npos) << t.text;
  EXPECT_NE(t.text.find("\r\ninterrupted\r\n"), std::string::npos) << t.text;
  EXPECT_EQ(t.text.find("KESTRUM SCORE"), std::string::npos);
  EXPECT_FALSE(fs::exists(data / "results"));
}

}  // namespace
