#include "app/state/app_env.h"

#include "engine/platform/machine_identity.h"
#include <cstdlib>

namespace ks::app {

bool AppEnv::autoOpenReport() const { return !config->knob(kNoBrowserKnob); }

Json AppEnv::identity() const { return machineIdentity(dataDir).toJson(); }

const ksui::Provider<AppEnv> appEnvProvider =
    ksui::Provider<AppEnv>::failing("appEnvProvider", "override appEnvProvider at startup");
const ksui::Provider<std::shared_ptr<EngineHost>> engineHostProvider =
    ksui::Provider<std::shared_ptr<EngineHost>>::failing("engineHostProvider", "override engineHostProvider");
const ksui::Provider<ReportOpener> reportOpenerProvider("reportOpenerProvider",
                                                        [](ksui::Ref&) { return ReportOpener([](const std::string&) {}); });

std::chrono::milliseconds runStartDelay() {
  // Read each time (not the view layer's cached switch), so that tests can set and clear it.
  return std::getenv("KSUI_TEST_MODE") ? std::chrono::milliseconds(0) : std::chrono::milliseconds(250);
}

}  // namespace ks::app
