// The app environment made once at start-up, and the three providers the start-up overrides.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/build_config.h"
#include "core/json/json.h"
#include "ui/providers.h"

namespace ks::app {

class EngineHost;

struct AppEnv {
  std::string dataDir;
  std::optional<std::string> workloadsDir;  // absent: no pack installed
  std::optional<std::string> packLabel;     // a platform-supplied pack's label; never on Linux
  std::shared_ptr<const BuildConfig> config;

  const BuildConfig& build() const { return *config; }
  // True unless KESTRUM_NO_BROWSER is set to a non-empty value.
  bool autoOpenReport() const;
  // {"machine_id", "scheme"} of the data folder.
  Json identity() const;
};

using ReportOpener = std::function<void(const std::string& path)>;

extern const ksui::Provider<AppEnv> appEnvProvider;
extern const ksui::Provider<std::shared_ptr<EngineHost>> engineHostProvider;
extern const ksui::Provider<ReportOpener> reportOpenerProvider;

// The pause before a run starts: 250 ms, none under the toolkit's test mode (KSUI_TEST_MODE).
std::chrono::milliseconds runStartDelay();

}  // namespace ks::app
