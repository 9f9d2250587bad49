// The Download panel of a slim build: offers, runs and stops the download of the missing components,
// following the download controller through its phases while it is open; and the settings panel's
// link that removes every downloaded file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/ui/panels.h"
#include "core/components/missing_set.h"

namespace ks::app {

// "Kestrum needs to download its test files: 6 MB (12 MB on disk). …"; no set counts as 0 bytes.
std::string downloadOfferText(const std::optional<MissingSet>& missing);
// "<done> of <total>": the total through formatBytes (rounded up), what arrived rounded down, so that the
// text never runs ahead of the progress bar.
std::string downloadAmountText(int64_t done, int64_t total);

// Opens the panel, not dismissible by a tap outside; Enter does nothing, Escape closes it. Closing
// changes no state: partial files stay for the next start to resume. onClosed runs once, as soon
// as the panel is asked to close (not only when its fade ends).
void openDownloadPanel(ksui::Engine& engine, Motion* motion, std::function<void()> onClosed = {});

// "Remove downloaded files", 6 px below what comes before; the controller's refusal or failure
// shows as a snack bar.
ksui::NodePtr removeDownloadsLink(ksui::Engine& engine, Motion* motion);

}  // namespace ks::app
