/*
 * Shows the download of missing components as a panel whose content follows the controller's
 * phase, and words the sizes it displays. The panel watches the download state, so each change
 * rebuilds the texts, the bar and the buttons. Taps go back to the controller, which moves the
 * phase on; closing the panel touches only the panel and its owner's callback. The amount text is
 * also used by the update panel.
 */
#include "app/shell/download_panel.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/state/download_controller.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "core/components/component_table.h"
#include "ui/widgets.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

NodePtr space(double h) { return ksui::sized({}, h); }

NodePtr words(const std::string& s) { return ksui::paragraph(s, KsType::quiet(), ksTokens().text); }

NodePtr keyedWords(const std::string& key, const std::string& s) {
  NodePtr n = words(s);
  n->key = key;
  return n;
}

NodePtr centred(NodePtr n) { return ksui::center(std::move(n)); }

// Looked up at each use, so the tap handlers keep only the container's pointer and no reference to
// a controller.
DownloadController& controller(ksui::Container* c) { return c->notifier(downloadProvider); }

// What one phase shows; close is the panel's own way out.
std::vector<NodePtr> phaseContent(ksui::Engine& e, Motion* motion, const DownloadState& s,
                                  const std::function<void()>& close) {
  ksui::Container* c = &e.container();
  switch (s.phase) {
    case DownloadPhase::none:
      return {keyedWords("download-text", "Everything is here."), space(12),
              panelButton(e, "download-close", "Close", close)};
    case DownloadPhase::needed:
    // A failed download offers the same choices as a first one, so Download also serves as the
    // retry; the message, when there is one, comes above the offer.
    case DownloadPhase::failed: {
      std::vector<NodePtr> out;
      if (s.message) {
        out.push_back(keyedWords("download-message", *s.message));
        out.push_back(space(8));
      }
      out.push_back(keyedWords("download-text", downloadOfferText(s.missing)));
      out.push_back(space(12));
      out.push_back(panelButton(e, "download-start", "Download", [c] { controller(c).start(); }));
      out.push_back(space(8));
      out.push_back(centred(quietLink(e, motion, "download-later", "Not now", close)));
      return out;
    }
    case DownloadPhase::downloading: {
      // Left empty while the total is 0, which avoids a division by zero and gives the bar no
      // fraction to show.
      std::optional<double> part;
      if (s.total > 0) part = double(s.done) / double(s.total);
      ksui::ProgressColors colors{ksTokens().raised, ksTokens().accent};
      return {keyedWords("download-text", downloadAmountText(s.done, s.total)), space(10),
              ksui::progressBar("download-progress", part, &e.scheduler(), colors), space(12),
              centred(quietLink(e, motion, "download-stop", "Stop, and continue later", [c] { controller(c).stop(); }))};
    }
    case DownloadPhase::restart:
      return {keyedWords("download-text", "The CUDA libraries are ready. Close Kestrum and open it again to use them."),
              space(12), panelButton(e, "download-close", "Close", close)};
  }
  // Each phase listed above returns its own content; this covers a value outside them and leaves
  // the panel with its heading alone.
  return {};
}

NodePtr downloadPanel(ksui::BuildContext& ctx, PanelScope& scope, const std::function<void()>& closed) {
  const DownloadState& s = ctx.watch(downloadProvider);
  PanelScope* sc = &scope;
  // The owner is told before the fade begins. The shell clears its open flag there, so a prompt
  // that rises during the fade can open a new panel instead of being ignored.
  auto close = [sc, closed] {
    closed();
    sc->close();
  };
  std::vector<NodePtr> c{ksui::text(tracked("DOWNLOAD"), KsType::overline(), ksTokens().faint), space(10)};
  for (NodePtr& n : phaseContent(ctx.engine(), scope.motion(), s, close)) c.push_back(std::move(n));
  // Enter must not start a download by accident; Escape is one more way of "Not now".
  return ksPanel(scope, std::move(c), [] {}, close, ksui::Edges::symmetric(34, 26), 340);
}

}  // namespace

// Without a set both sizes are 0 and the wording falls back to "test files", so the sentence stays
// complete.
std::string downloadOfferText(const std::optional<MissingSet>& missing) {
  const int64_t download = missing ? missing->downloadBytes() : 0;
  const int64_t unpacked = missing ? missing->unpackedBytes() : 0;
  return std::string("Kestrum needs to download its ") + (missing ? missing->whatToDownload() : "test files") + ": " +
         formatBytes(download) + " (" + formatBytes(unpacked) +
         " on disk). Benchmarks can't run until they are here.";
}

std::string downloadAmountText(int64_t done, int64_t total) {
  // The total is rounded up as every size is; the part that arrived is rounded down, so the line never
  // claims more than the bar under it shows ("0 MB of 1 MB" until the last byte).
  std::string arrived;
  // Integer division cuts off the rest: 1,999,999 bytes give "1 MB", and 1,290,000,000 give 1 and
  // 12 % 10 = 2, so "1.2 GB". A negative count is shown as 0 MB. Once everything has arrived, both
  // sides go through formatBytes and read the same.
  if (done >= total) arrived = formatBytes(total);
  else if (done < 1000000000) arrived = std::to_string(std::max<int64_t>(done, 0) / 1000000) + " MB";
  else arrived = std::to_string(done / 1000000000) + "." + std::to_string(done / 100000000 % 10) + " GB";
  return arrived + " of " + formatBytes(total);
}

void openDownloadPanel(ksui::Engine& engine, Motion* motion, std::function<void()> onClosed) {
  showPromptPanel(engine, downloadPanel, motion, "download", std::move(onClosed));
}

NodePtr removeDownloadsLink(ksui::Engine& engine, Motion* motion) {
  ksui::Engine* e = &engine;
  // removeAll() gives back a message only when there is something to tell; without one no snack
  // bar appears.
  auto link = quietLink(engine, motion, "setting-remove-downloads", "Remove downloaded files", [e] {
    if (std::optional<std::string> message = controller(&e->container()).removeAll()) e->showSnackBar(*message);
  });
  return ksui::column({space(6), link}, 0, ksui::Align::Stretch);
}

}  // namespace ks::app
