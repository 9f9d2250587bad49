// A slim dev build before anything was downloaded: the pack comes from the store, the plan says what is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_process.h"
#include "core/components/component_table.h"

namespace {

namespace fs = std::filesystem;

TEST(SlimBuild, DryRunAndWorkloadsBeforeAnyDownload) {
  const fs::path data = kst::freshDir("slim");
  const std::map<std::string, std::string> env = {{"KESTRUM_DATA", data.string()}, {"KESTRUM_SLIM", "1"}};
  const ks::ComponentTable table = ks::ComponentTable::compiled();
  const fs::path pack = data / "store/packs" / table.manifestSha.substr(0, 16);

  kst::CliResult dry = kst::runProgram({"--accept-terms", "run", "--dry-run"}, env);
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out.rfind("Needs a download first: ", 0), 0u) << dry.out;
  EXPECT_NE(dry.out.find(" MB (\"kestrum-cli fetch\").\n"), std::string::npos) << dry.out;
  EXPECT_FALSE(fs::exists(data / "store/lock"));  // a dry run takes no lock
  EXPECT_EQ(kst::readFile(pack / "manifest.json"), table.manifestBytes);

  kst::CliResult list = kst::runProgram({"--accept-terms", "workloads"}, env);
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("(" + pack.string() + ")\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("have: -  missing: onnx-fp32"), std::string::npos) << list.out;
  fs::remove_all(data);
}

}  // namespace
