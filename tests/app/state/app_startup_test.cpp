// Start-up pieces without a window: the environment, the report opener, the start delay, licences.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/state/app_startup.h"
#include "app/state/licenses.h"
#include "core/worker/worker_test_util.h"
#include "tests/app/state/app_fixture.h"
#include "ui/engine.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

// Calls the start-up helpers directly and hands each its surroundings: a knob map in place of the
// process environment, a launcher that only records, a map of asset texts, an engine without a
// window. Results are compared as whole texts where the helper words them itself, and by prefix
// where the tail comes from elsewhere. The licence registry and KSUI_TEST_MODE are shared by the
// whole process, so the tests that touch them clear or restore them before they end.
ks::app::AppEnv envWith(ks::BuildConfig::Environment knobs) { return appEnvAt("/tmp/d", std::move(knobs)); }

// A failure that escaped a handler: a failure record in last_error.txt, replacing the one before, and a
// snack bar with its first line.
TEST(AppStartup, AnEscapedFailureIsLoggedToLastErrorAndShownInASnackBar) {
  ks::testing::TempDir data;
  std::ofstream(data.path() / "last_error.txt") << "an older record";
  ksui::Engine engine;
  ksui::Media media;
  media.window = {368, 300};
  media.disableAnimations = true;
  engine.setMedia(media);
  engine.runApp([](ksui::BuildContext&) { return ksui::box(); });
  ::testing::internal::CaptureStderr();
  ks::app::reportEscapedFailure(engine, data.path().string(), "filesystem error: cannot rename\nmore detail");
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::ifstream in(data.path() / "last_error.txt");
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  // regex_match has to cover the whole file, so a remnant of the older record would fail it. The
  // stamp ends in three or six fraction digits, the failure's own line break is kept, and a blank
  // line closes the record.
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?  action failed: )"
                                               R"(filesystem error: cannot rename\nmore detail\n\n)")))
      << log;
  // Equal down to the stamp's last digit, so stderr and the file get the same record.
  EXPECT_EQ(err, log);
  // The snack bar is looked up in the drawn tree, so a frame has to be drawn first.
  engine.drawFrame(0);
  ASSERT_TRUE(engine.find("snack-bar-text"));
  // Only the text before the failure's line break is shown. The two escaped bytes are the UTF-8
  // middle dot.
  EXPECT_EQ(engine.find("snack-bar-text")->text,
            "Something went wrong: filesystem error: cannot rename  \xC2\xB7  see last_error.txt");
}

TEST(AppStartup, AnEmptyNoBrowserKnobCountsAsUnset) {
  EXPECT_TRUE(envWith({}).autoOpenReport());
  EXPECT_TRUE(envWith({{"KESTRUM_NO_BROWSER", ""}}).autoOpenReport());
  EXPECT_FALSE(envWith({{"KESTRUM_NO_BROWSER", "1"}}).autoOpenReport());
  ks::app::AppEnv prod = envWith({});
  // appEnvAt makes a dev build unless told otherwise and envWith passes no build, so the config is
  // replaced as a whole.
  prod.config = std::make_shared<const ks::BuildConfig>(false, ks::BuildEnv::prod,
                                                        ks::BuildConfig::Environment{{"KESTRUM_NO_BROWSER", "yes"}});
  EXPECT_FALSE(prod.autoOpenReport()) << "read in a prod build too";
}

TEST(AppStartup, TheStartUpLineNamesTheDataFolderAndThePackOrNone) {
  ks::app::AppEnv e = envWith({});
  EXPECT_EQ(ks::app::startupLine(e), "Kestrum linux: data /tmp/d; pack none");
  e.workloadsDir = "/opt/pack";
  EXPECT_EQ(ks::app::startupLine(e), "Kestrum linux: data /tmp/d; pack /opt/pack");
}

TEST(AppStartup, RunStartDelayIsZeroUnderTheToolkitsTestMode) {
  const char* was = std::getenv("KSUI_TEST_MODE");
  // Copied before the variable is changed, since setenv and unsetenv may invalidate what getenv
  // returned. Afterwards the pointer is only tested for null, which tells a variable that was set
  // from one that was not.
  const std::string saved = was ? was : "";
  ::unsetenv("KSUI_TEST_MODE");
  EXPECT_EQ(ks::app::runStartDelay(), std::chrono::milliseconds(250));
  ::setenv("KSUI_TEST_MODE", "", 1);
  EXPECT_EQ(ks::app::runStartDelay(), std::chrono::milliseconds(0)) << "its presence alone counts";
  if (was) ::setenv("KSUI_TEST_MODE", saved.c_str(), 1); else ::unsetenv("KSUI_TEST_MODE");
}

// Records each URI before it acts on its mode, so a refused or throwing call is counted as well.
class FakeLauncher : public ksui::UrlLauncher {
 public:
  enum Mode { opens, refuses, throws } mode = opens;
  std::vector<std::string> uris;
  bool open(const std::string& uri) override {
    uris.push_back(uri);
    if (mode == throws) throw ksui::PluginError("the launcher is gone", false);
    return mode == opens;
  }
};

TEST(AppStartup, OpenReportFileAnswersAndWordsEachOutcome) {
  ks::testing::TempDir t;
  // The space in the name makes the test cover the escaping of the URI.
  const fs::path report = t.path() / "r 1.html";
  std::ofstream(report) << "<html>";
  struct Case {
    FakeLauncher::Mode mode;
    std::string path;
    bool result;
    std::string err;
  };
  // The missing file is paired with a launcher that would open it, so its false can only come from
  // the file check. That case also writes no message.
  const std::vector<Case> cases = {
      {FakeLauncher::opens, report.string(), true, ""},
      {FakeLauncher::refuses, report.string(), false, "Kestrum: no application opened " + report.string() + "\n"},
      {FakeLauncher::throws, report.string(), false,
       "Kestrum: could not open " + report.string() + ": the launcher is gone\n"},
      {FakeLauncher::opens, (t.path() / "missing.html").string(), false, ""},
  };
  for (const Case& c : cases) {
    ksui::PluginRegistry plugins;
    // A new launcher for each case, so the count of URIs starts at zero.
    auto launcher = std::make_shared<FakeLauncher>();
    launcher->mode = c.mode;
    plugins.add<ksui::UrlLauncher>(ksui::PluginRegistry::kUrlLauncher, launcher);
    std::ostringstream err;
    EXPECT_EQ(ks::app::openReportFile(plugins, c.path, err), c.result) << c.path;
    EXPECT_EQ(err.str(), c.err);
    if (c.path == report.string()) {
      ASSERT_EQ(launcher->uris.size(), 1u);
      // The launcher gets "r%201.html" for "r 1.html", while the messages above keep the plain
      // path.
      EXPECT_EQ(launcher->uris[0], "file://" + t.path().string() + "/r%201.html");
    } else {
      EXPECT_TRUE(launcher->uris.empty()) << "a missing file is not handed on";
    }
  }
  // With no launcher registered the call still answers false instead of throwing. What follows the
  // prefix is not pinned; rfind from position 0 matches only at the start.
  ksui::PluginRegistry none;
  std::ostringstream err;
  EXPECT_FALSE(ks::app::openReportFile(none, report.string(), err));
  EXPECT_EQ(err.str().rfind("Kestrum: could not open " + report.string() + ": ", 0), 0u) << err.str();
}

TEST(AppStartup, TheLicenceCollectorWorksOnlyWhenTheListIsRead) {
  ks::app::LicenseRegistry::clearForTests();
  int loads = 0;
  std::map<std::string, std::string> assets = {
      {"assets/licenses/index.json", R"([{"name": "zlib", "file": "licenses/zlib.txt"}, {"name": "GMP", "file": "licenses/gmp.txt"}])"},
      {"assets/licenses/zlib.txt", "zlib text"},
      {"assets/licenses/gmp.txt", "gmp text"}};
  ks::app::LicenseRegistry::addCollector([&] {
    return ks::app::licenseEntries([&](const std::string& p) -> std::optional<std::string> {
      ++loads;
      auto it = assets.find(p);
      return it == assets.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  });
  // Adding a collector runs nothing; the assets are read when entries are asked for.
  EXPECT_EQ(loads, 0);
  const auto entries = ks::app::LicenseRegistry::entries();
  // The index gives paths without the "assets/" folder, so "licenses/zlib.txt" is loaded as
  // "assets/licenses/zlib.txt". The entries keep the order of the index.
  EXPECT_EQ(entries, (std::vector<ks::app::LicenseEntry>{{{"zlib"}, "zlib text"}, {{"GMP"}, "gmp text"}}));
  assets["assets/licenses/index.json"] = "[]";
  // The collector runs again on each call, so the changed index is seen at once. An empty list is
  // a valid answer, unlike the missing index below.
  EXPECT_TRUE(ks::app::LicenseRegistry::entries().empty());
  assets.erase("assets/licenses/index.json");
  EXPECT_THROW(ks::app::LicenseRegistry::entries(), std::runtime_error);
  // The collector holds references to loads and assets, so it must leave the registry before they
  // go out of scope.
  ks::app::LicenseRegistry::clearForTests();
}

TEST(AppStartup, TheBundledLicenceIndexNamesTextsThatAreAllCompiledIn) {
  ks::app::LicenseRegistry::clearForTests();
  ks::app::registerThirdPartyLicenses();
  const auto entries = ks::app::LicenseRegistry::entries();
  ks::app::LicenseRegistry::clearForTests();
  std::set<std::string> names;
  for (const auto& e : entries) {
    names.insert(e.packages.at(0));
    // The length bound catches an index entry whose text is empty or a mere stub.
    EXPECT_GT(e.text.size(), 200u) << e.packages.at(0);
  }
  // These names must be present; further entries are allowed.
  for (const char* need : {"ONNX Runtime", "GTK", "GLib", "Cairo", "Pango", "OpenSSL", "libcurl", "zlib", "PCRE2", "GMP",
                           "Roboto", "JetBrains Mono", "Kestrum workload pack models"})
    EXPECT_TRUE(names.count(need)) << need;
}

}  // namespace
}  // namespace kst
