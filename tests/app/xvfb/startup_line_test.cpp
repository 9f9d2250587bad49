// The start-up line of the desktop program under Xvfb: exactly one line on standard output naming
// the data folder and the pack (beside the program, none, or the store's pack of a slim build).
#include <gtest/gtest.h>

#include "core/components/component_table.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

class StartupLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() { delete x_; }
  static XServer* x_;

  // Starts `program` with standard error sent elsewhere and gives its standard output once the
  // window is up.
  std::string stdoutOf(const std::string& program, std::map<std::string, std::string> env) {
    const fs::path err = freshDir("app-err") / "stderr.txt";
    AppUnderTest app(*x_, {"-c", "exec \"$0\" 2>\"$1\"", program, err.string()}, std::move(env), "/bin/sh");
    app.waitForDump([](const ks::Json& d) { return d.at("window").get("mapped") == ks::Json(true); }, "the window");
    return app.output();
  }
};
XServer* StartupLine::x_ = nullptr;

TEST_F(StartupLine, NamesTheBundledPackBesideTheProgram) {
  const fs::path data = freshDir("app-data");
  const std::string out = stdoutOf(KS_BIN_DIR "/kestrum", {{"KESTRUM_DATA", data.string()}});
  const fs::path pack = fs::weakly_canonical(fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads");
  EXPECT_EQ(out, "Kestrum linux: data " + data.string() + "; pack " + pack.string() + "\n");
}

TEST_F(StartupLine, SaysNoneWithoutAnyPack) {
  // The program copied into a folder of its own, its libraries linked beside it, and no pack anywhere.
  const fs::path bin = freshDir("app-bare") / "bin";
  fs::create_directories(bin);
  for (const auto& e : fs::directory_iterator(KS_BIN_DIR)) {
    const std::string name = e.path().filename().string();
    if (name == "kestrum") fs::copy_file(e.path(), bin / name);
    else if (name.find(".so") != std::string::npos) fs::create_symlink(e.path(), bin / name);
  }
  const fs::path data = freshDir("app-data");
  const std::string out = stdoutOf((bin / "kestrum").string(), {{"KESTRUM_DATA", data.string()}});
  EXPECT_EQ(out, "Kestrum linux: data " + data.string() + "; pack none\n");
}

TEST_F(StartupLine, NamesTheStoresPackInASlimDevBuild) {
  const fs::path data = freshDir("app-data");
  const std::string out = stdoutOf(KS_BIN_DIR "/kestrum", {{"KESTRUM_DATA", data.string()}, {"KESTRUM_SLIM", "1"}});
  const fs::path pack = data / "store" / "packs" / ks::ComponentTable::compiled().manifestSha.substr(0, 16);
  EXPECT_EQ(out, "Kestrum linux: data " + data.string() + "; pack " + pack.string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(pack / "manifest.json"));
}

}  // namespace
}  // namespace kst
