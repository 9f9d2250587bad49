#include "app/state/app_startup.h"

#include <glib.h>

#include <filesystem>
#include <iostream>

#include "app/state/engine_host.h"
#include "app/state/licenses.h"
#include "engine/platform/data_folders.h"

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

void finishStart(ksui::Engine& engine, const ksui::BuildFn& root, std::vector<ksui::Shortcut> shortcuts) {
  auto config = std::make_shared<const BuildConfig>(BuildConfig::current());
  (void)platformPackHook();  // the vendor-id hook answers nothing on Linux either
  const AppEnv env = makeAppEnv(config);
  std::cout << startupLine(env) << std::endl;
  auto host = std::make_shared<LocalEngineHost>(env, appInstallKeyStore, std::make_shared<NoAttestation>(),
                                                std::vector<std::string>{});
  ksui::PluginRegistry* plugins = &engine.plugins();
  engine.container().updateOverrides({
      appEnvProvider.overrideWithValue(env),
      engineHostProvider.overrideWithValue(std::static_pointer_cast<EngineHost>(host)),
      reportOpenerProvider.overrideWithValue([plugins](const std::string& path) { openReportFile(*plugins, path, std::cerr); }),
  });
  engine.runApp(root, std::move(shortcuts));
}

}  // namespace

void appMain(ksui::Engine& engine, StartOptions options) {
  registerThirdPartyLicenses();
  if (!options.initWindow) options.initWindow = [](ksui::Engine&, std::function<void()> ready) { ready(); };
  options.initWindow(engine, [&engine, root = options.root, keys = std::move(options.shortcuts)] {
    finishStart(engine, root, keys);
  });
}

}  // namespace ks::app
