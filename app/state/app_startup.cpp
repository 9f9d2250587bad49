#include "app/state/app_startup.h"

#include <glib.h>

#include <filesystem>
#include <iostream>

#include "app/state/date_text.h"
#include "app/state/engine_host.h"
#include "app/state/licenses.h"
#include "app/state/stores.h"
#include "core/files/atomic_write.h"
#include "core/files/whole_file.h"
#include "core/update/folder_replacement.h"
#include "engine/native/native_library.h"
#include "engine/platform/data_folders.h"
#include "ui/handler_guard.h"
#include "ui/test_probe.h"

namespace ks::app {

PlatformPack platformPackHook() { return {}; }

std::string startupLine(const AppEnv& env) {
  return "Kestrum linux: data " + env.dataDir + "; pack " + env.workloadsDir.value_or("none");
}

AppEnv makeAppEnv(std::shared_ptr<const BuildConfig> config) {
  const PlatformPack pack = platformPackHook();
  AppEnv env;
  env.config = std::move(config);
  env.dataDir = resolveDataDir(env.build());
  // A platform pack is never given on Linux; the resolver takes the knob, the store's pack of a slim
  // build or the pack shipped beside the program.
  env.workloadsDir = pack.folder ? pack.folder : resolveWorkloadsDir(env.build(), env.dataDir);
  env.packLabel = pack.label;
  return env;
}

bool openReportFile(ksui::PluginRegistry& plugins, const std::string& path, std::ostream& err) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  try {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
    if (!uri) {
      const std::string why = error ? error->message : "not a file name";
      if (error) g_error_free(error);
      throw std::runtime_error(why);
    }
    const std::string text = uri;
    g_free(uri);
    if (!plugins.urlLauncher().open(text)) {
      err << "Kestrum: no application opened " << path << std::endl;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    err << "Kestrum: could not open " << path << ": " << e.what() << std::endl;
    return false;
  }
}

namespace {

// A journal controller that still holds the journal it was handed; the file is deleted all the same.
class HeldJournal : public JournalController {
 public:
  explicit HeldJournal(Json journal) : journal_(std::move(journal)) {}
  std::optional<Json> build(ksui::Ref& ref) override {
    JournalController::build(ref);
    return journal_;
  }

 private:
  Json journal_;
};

// Under a test driver a dev build can be handed an interrupted run's journal (KSUI_JOURNAL names its
// file), since the journal store deletes the real one at its first read and offers nothing.
std::vector<ksui::Override> testOverrides(const BuildConfig& config) {
  const char* path = std::getenv("KSUI_JOURNAL");
  if (!ksui::testMode() || config.env() != BuildEnv::dev || !path || !*path) return {};
  std::optional<Json> journal = tryReadJson(path);
  if (!journal) throw std::runtime_error(std::string("KSUI_JOURNAL: ") + path + " is not a readable JSON file");
  return {journalProvider.overrideWith([j = *journal] { return std::make_unique<HeldJournal>(j); })};
}

void finishStart(ksui::Engine& engine, const ksui::BuildFn& root, std::vector<ksui::Shortcut> shortcuts) {
  auto config = std::make_shared<const BuildConfig>(BuildConfig::current());
  (void)platformPackHook();  // the vendor-id hook answers nothing on Linux either
  const AppEnv env = makeAppEnv(config);
  // Before anything reads the program's folder: an update of kestrum-cli killed part-way.
  const auto problem = finishInterruptedUpdate(env.dataDir, std::filesystem::path(bundleExecutable()).parent_path());
  if (problem) std::cerr << "Kestrum: " << *problem << std::endl;
  std::cout << startupLine(env) << std::endl;
  ksui::Engine* e = &engine;
  engine.keepAlive(std::make_shared<ksui::Subscription>(ksui::setFailureReporter(
      [e, dataDir = env.dataDir](const std::string& what) { reportEscapedFailure(*e, dataDir, what); })));
  auto host = std::make_shared<LocalEngineHost>(env, appInstallKeyStore, std::make_shared<NoAttestation>(),
                                                std::vector<std::string>{});
  ksui::PluginRegistry* plugins = &engine.plugins();
  std::vector<ksui::Override> overrides = {
      appEnvProvider.overrideWithValue(env),
      engineHostProvider.overrideWithValue(std::static_pointer_cast<EngineHost>(host)),
      reportOpenerProvider.overrideWithValue([plugins](const std::string& path) { openReportFile(*plugins, path, std::cerr); }),
  };
  for (ksui::Override& o : testOverrides(*config)) overrides.push_back(std::move(o));
  engine.container().updateOverrides(std::move(overrides));
  engine.runApp(root, std::move(shortcuts));
}

}  // namespace

void reportEscapedFailure(ksui::Engine& engine, const std::string& dataDir, const std::string& what) {
  // The failure record of the run log: time stamp, two blanks, what failed, and an empty trace line.
  const std::string line = localIsoMillis(wallNow()) + "  action failed: " + what + "\n\n";
  std::cerr << line << std::flush;
  try {
    atomicWrite(std::filesystem::path(dataDir) / "last_error.txt", line);
  } catch (const std::exception&) {
    // Standard error has it; a full disk must not silence the snack bar.
  }
  engine.showSnackBar("Something went wrong: " + what.substr(0, what.find('\n')) + "  \u00B7  see last_error.txt");
}

void appMain(ksui::Engine& engine, StartOptions options) {
  registerThirdPartyLicenses();
  if (!options.initWindow) options.initWindow = [](ksui::Engine&, std::function<void()> ready) { ready(); };
  options.initWindow(engine, [&engine, root = options.root, keys = std::move(options.shortcuts)] {
    finishStart(engine, root, keys);
  });
}

}  // namespace ks::app
