// The app's start-up: licence texts, window set-up, folders, the app environment, the start-up line,
// and the root view under the overrides of the environment, the engine host and the report opener.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_env.h"
#include "ui/engine.h"

namespace ks::app {

// Platform hooks of other builds; on Linux they give nothing.
struct PlatformPack {
  std::optional<std::string> folder;
  std::optional<std::string> label;
};
PlatformPack platformPackHook();

// "Kestrum linux: data <folder>; pack <folder or none>".
std::string startupLine(const AppEnv& env);

// The environment of the data folder and pack of this process's build configuration.
AppEnv makeAppEnv(std::shared_ptr<const BuildConfig> config);

// Opens a report with the desktop's default application. False (and a line on err) when nothing
// opened it; false and no line when the file does not exist.
bool openReportFile(ksui::PluginRegistry& plugins, const std::string& path, std::ostream& err);

struct StartOptions {
  // The window set-up; calls ready once the window can be shown. Immediate by default.
  std::function<void(ksui::Engine&, std::function<void()> ready)> initWindow;
  ksui::BuildFn root;  // the root view
  std::vector<ksui::Shortcut> shortcuts;  // the root's key map
};

// Where a failure that escaped an action handler goes once the data folder is known: a failure record
// in last_error.txt (and on standard error) and, for a few seconds, a snack bar that says so.
void reportEscapedFailure(ksui::Engine& engine, const std::string& dataDir, const std::string& what);

// The entry point's work, strictly in order; a failure propagates and no root view is shown.
void appMain(ksui::Engine& engine, StartOptions options);

}  // namespace ks::app
