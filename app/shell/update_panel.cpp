/*
 * Shows the state of a program update as a panel: an offer, a download with its progress, a
 * package ready to install, or a closing message. The panel watches the update state, and each
 * phase picks its own text and buttons. Taps call the controller, whose new state rebuilds the
 * content. There are two ways out: one dismisses the controller's offer as well, the other closes
 * the panel and leaves the state alone.
 */
#include "app/shell/update_panel.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/download_panel.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "core/components/component_table.h"
#include "core/results/record.h"
#include "ui/widgets.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

NodePtr space(double h) { return ksui::sized({}, h); }

NodePtr says(const std::string& text) {
  auto n = ksui::paragraph(text, KsType::quiet(), ksTokens().text);
  n->key = "update-text";
  return n;
}

// Without an item the length counts as 0, which progress() takes as unknown, and the version is
// empty.
int64_t lengthOf(const UpdateState& s) { return s.item ? s.item->length : 0; }
std::string versionOf(const UpdateState& s) { return s.item ? s.item->version : ""; }

// The bar runs without an end when the package's length is unknown.
NodePtr progress(const UpdateState& s, const ksui::FrameScheduler& frames) {
  // With a known length the bar gets the plain fraction: 3,000,000 of 12,000,000 bytes gives 0.25.
  const int64_t length = lengthOf(s);
  std::optional<double> value;
  if (length > 0) value = double(s.done) / double(length);
  ksui::ProgressColors colors;
  colors.track = ksTokens().raised;
  colors.value = ksTokens().accent;
  return ksui::progressBar("update-progress", value, &frames, colors);
}

// What the taps of one build reach: the controller is looked up at each tap, never held.
struct Actions {
  // One of these lives only as long as the build that makes it, so handlers must copy what they
  // need out of it.
  ksui::Engine& engine;
  Motion* motion;
  std::function<void()> close;      // dismisses the controller's offer, then closes
  std::function<void()> closeOnly;  // leaves the state as it is
  std::function<void()> tap(void (UpdateController::*op)()) const {
    // Captures the engine's address and the method, not this object, which is gone by the time of
    // a tap.
    return [e = &engine, op] { (e->container().notifier(updateProvider).*op)(); };
  }
};

std::vector<NodePtr> offer(const UpdateState& s, const Actions& a) {
  return {says("Kestrum " + versionOf(s) + " is available: " + formatBytes(lengthOf(s)) + "."), space(12),
          panelButton(a.engine, "update-download", "Download", a.tap(&UpdateController::download)), space(8),
          ksui::center(quietLink(a.engine, a.motion, "update-later", "Later", a.close))};
}

// Stop only calls the controller and does not close the panel; what is shown next follows from the
// phase the controller then sets.
std::vector<NodePtr> downloading(const UpdateState& s, const Actions& a) {
  auto amounts = says(downloadAmountText(s.done, lengthOf(s)));
  return {amounts, space(10), progress(s, a.engine.scheduler()), space(12),
          ksui::center(quietLink(a.engine, a.motion, "update-stop", "Stop", a.tap(&UpdateController::stopDownload)))};
}

std::vector<NodePtr> ready(const UpdateState& s, const Actions& a) {
  return {says("Kestrum " + versionOf(s) + " is ready to install."), space(12),
          panelButton(a.engine, "update-install", "Install", a.tap(&UpdateController::install)), space(8),
          ksui::center(quietLink(a.engine, a.motion, "update-later", "Later", a.close))};
}

// The way out is a parameter because the callers differ: the open update session must keep its
// state, while the final message is dismissed along with the panel.
std::vector<NodePtr> closing(const std::string& text, const std::function<void()>& onClose, const Actions& a) {
  return {says(text), space(12), panelButton(a.engine, "update-close", "Close", onClose)};
}

std::vector<NodePtr> phaseContent(const UpdateState& s, const Actions& a) {
  switch (s.phase) {
    case UpdatePhase::offer: return offer(s, a);
    case UpdatePhase::downloading: return downloading(s, a);
    case UpdatePhase::ready: return ready(s, a);
    case UpdatePhase::session:
      return closing("An update is open in its own window. Finish or close it first, then run the benchmark.",
                     a.closeOnly, a);
    // The remaining phases share the ending below, which shows the controller's message or, if it
    // has none, says that the running version is current.
    default: break;
  }
  return closing(s.message.value_or(std::string("Kestrum ") + kAppVersion + " is current."), a.close, a);
}

// The parameter named closing hides the function of that name in here; it is the owner's callback.
NodePtr updatePanel(ksui::BuildContext& ctx, PanelScope& scope, const std::function<void()>& closing) {
  const UpdateState& s = ctx.watch(updateProvider);
  ksui::Engine& e = ctx.engine();
  PanelScope* sc = &scope;
  // The callback comes first, so the shell's open flag is cleared when closing is requested and
  // not when the fade is over.
  auto closeOnly = [sc, closing] {
    closing();
    sc->close();
  };
  // Dismisses before closing, so the offer is already withdrawn when the owner's callback allows
  // the panel to be opened again.
  auto close = [&e, closeOnly] {
    e.container().notifier(updateProvider).dismiss();
    closeOnly();
  };
  const Actions actions{e, scope.motion(), close, closeOnly};
  std::vector<NodePtr> c{ksui::text(tracked("UPDATE"), KsType::overline(), ksTokens().faint), space(10)};
  for (NodePtr& n : phaseContent(s, actions)) c.push_back(std::move(n));
  // Enter belongs to the focused control only; Escape closes as "Later" does.
  return ksPanel(scope, std::move(c), [] {}, close, ksui::Edges::symmetric(34, 26), 340);
}

}  // namespace

// The panel function is passed on as the builder, and the callback reaches it as its closing
// argument.
void openUpdatePanel(ksui::Engine& engine, Motion* motion, std::function<void()> onClosed) {
  showPromptPanel(engine, updatePanel, motion, "update", std::move(onClosed));
}

}  // namespace ks::app
