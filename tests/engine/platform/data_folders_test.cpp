#include "engine/platform/data_folders.h"

#include <gtest/gtest.h>

#include "core/components/component_table.h"
#include "engine/engine_test_util.h"

namespace {

namespace fs = std::filesystem;
using Env = ks::BuildConfig::Environment;
using kstest::ScratchDir;
using kstest::writeFile;

ks::BuildConfig dev(Env env) { return ks::BuildConfig(false, ks::BuildEnv::dev, std::move(env)); }
ks::BuildConfig prod(Env env) { return ks::BuildConfig(false, ks::BuildEnv::prod, std::move(env)); }

// Root cannot be kept out of a folder by its mode, but nobody can create a folder below a file.
struct Unwritable {
  ScratchDir d;
  Unwritable() { writeFile(d / "file", "x"); }
  std::string path(const std::string& rel = "x") const { return (d / "file" / rel).string(); }
};

TEST(DataFolders, UserDataDirFromTheEnvironment) {
  struct Case {
    Env env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/kestrum"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/kestrum"},
      {{{"HOME", "/h"}, {"USERPROFILE", "/u"}}, "/h/.local/share/kestrum"},
      {{{"USERPROFILE", "/u"}}, "/u/.local/share/kestrum"},
      {{}, "./.local/share/kestrum"},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::userDataDir(c.env), c.want);
}

TEST(DataFolders, IsWritableCreatesTheFolderAndLeavesNoProbe) {
  ScratchDir d;
  EXPECT_TRUE(ks::isWritable((d / "a/b/c").string()));
  EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
  EXPECT_TRUE(fs::is_empty(d / "a/b/c"));
  Unwritable u;
  EXPECT_FALSE(ks::isWritable(u.path()));
  EXPECT_FALSE(ks::isWritable(u.d.path().string() + "/file"));
}

TEST(DataFolders, TheChainFallsBackPastUnwritableFolders) {
  ScratchDir good;
  Unwritable bad;
  const std::string xdg = (good / "xdg").string();
  // KESTRUM_DATA writable: taken.
  EXPECT_EQ(ks::resolveDataDir(dev({{"KESTRUM_DATA", (good / "data").string()}, {"XDG_DATA_HOME", xdg}})),
            (good / "data").string());
  // KESTRUM_DATA unwritable: the per-user folder.
  EXPECT_EQ(ks::resolveDataDir(dev({{"KESTRUM_DATA", bad.path()}, {"XDG_DATA_HOME", xdg}})), xdg + "/kestrum");
  // An empty XDG_DATA_HOME counts as unset: HOME decides.
  EXPECT_EQ(ks::resolveDataDir(dev({{"XDG_DATA_HOME", ""}, {"HOME", (good / "home").string()}})),
            (good / "home/.local/share/kestrum").string());
  // A prod build does not see KESTRUM_DATA.
  EXPECT_EQ(ks::resolveDataDir(prod({{"KESTRUM_DATA", (good / "data2").string()}, {"XDG_DATA_HOME", xdg}})),
            xdg + "/kestrum");
  EXPECT_FALSE(fs::exists(good / "data2"));

  // Everything unwritable: a fresh folder in the temporary folder, a new one each time.
  Env none = {{"KESTRUM_DATA", bad.path("k")}, {"XDG_DATA_HOME", bad.path("x")}, {"HOME", bad.path("h")}};
  std::string t1 = ks::resolveDataDir(dev(none)), t2 = ks::resolveDataDir(dev(none));
  for (const auto& t : {t1, t2}) {
    EXPECT_EQ(fs::path(t).parent_path(), fs::temp_directory_path());
    EXPECT_EQ(fs::path(t).filename().string().rfind("kestrum_", 0), 0u) << t;
    EXPECT_TRUE(fs::is_directory(t));
  }
  EXPECT_NE(t1, t2);
  fs::remove_all(t1);
  fs::remove_all(t2);
}

TEST(WorkloadFolders, CandidatesBesideTheExecutable) {
  EXPECT_EQ(ks::bundledWorkloadCandidates("/opt/k/bin/kestrum-cli"),
            (std::vector<std::string>{"/opt/k/Resources/workloads", "/opt/k/bin/workloads",
                                      "/opt/k/share/kestrum/workloads"}));
}

TEST(WorkloadFolders, ResolutionOrder) {
  ScratchDir app;
  const std::string exe = (app / "bin/kestrum-cli").string();
  writeFile(app / "bin/workloads/manifest.json", "{}");
  writeFile(app / "share/kestrum/workloads/manifest.json", "{}");
  fs::create_directories(app / "Resources/workloads");  // no manifest: skipped
  int storeCalls = 0;
  ks::StorePackSource store = [&](const std::string& dataDir) {
    ++storeCalls;
    return dataDir + "/store/packs/0123456789abcdef";
  };
  auto resolve = [&](const ks::BuildConfig& c) { return ks::resolveWorkloadsDirFor(c, "/data", store, exe); };

  EXPECT_EQ(resolve(dev({})), (app / "bin/workloads").string());
  fs::remove_all(app / "bin/workloads");
  EXPECT_EQ(resolve(dev({})), (app / "share/kestrum/workloads").string());
  EXPECT_EQ(storeCalls, 0);

  // The knob as it is, even for a folder that does not exist; it also turns KESTRUM_SLIM off.
  EXPECT_EQ(resolve(dev({{"KESTRUM_WORKLOADS", "/no/such"}, {"KESTRUM_SLIM", "1"}})), "/no/such");
  EXPECT_EQ(storeCalls, 0);

  EXPECT_EQ(resolve(dev({{"KESTRUM_SLIM", "1"}})), "/data/store/packs/0123456789abcdef");
  // Prod: always the store, whatever lies beside the executable or the knob says.
  EXPECT_EQ(resolve(prod({{"KESTRUM_WORKLOADS", "/no/such"}})), "/data/store/packs/0123456789abcdef");
  EXPECT_EQ(storeCalls, 2);

  fs::remove_all(app / "share");
  EXPECT_EQ(resolve(dev({})), std::nullopt);
  // Without a source: the built-in table's pack folder in the data folder's store, manifest written.
  const ks::ComponentTable table = ks::ComponentTable::compiled();
  const fs::path pack = app / "data/store/packs" / table.manifestSha.substr(0, 16);
  EXPECT_EQ(ks::resolveWorkloadsDirFor(prod({}), (app / "data").string(), {}, exe), pack.string());
  EXPECT_TRUE(fs::is_regular_file(pack / "manifest.json"));
}

}  // namespace
