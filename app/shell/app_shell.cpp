/*
 * Decides at each build whether the user sees the consent screen or the home screen, and turns key
 * presses, menu choices and raised prompts into panels and runs. The accepted terms in the share
 * state are the gate: until they are set, homeShown_ stays false, which also mutes the shortcuts
 * and the prompted panels. The first build past the gate runs start() once, then the home builder
 * fills hooks_. Runs, stops and panels reach the home screen through those hooks, so its run
 * button and Motion are available only after that build.
 */
#include "app/shell/app_shell.h"

#include "app/shell/app_panels.h"
#include "app/shell/consent.h"
#include "app/shell/download_panel.h"
#include "app/shell/reports_panel.h"
#include "app/shell/update_panel.h"
#include "app/state/app_env.h"
#include "app/state/download_controller.h"
#include "app/state/home_model.h"
#include "app/state/report_store.h"
#include "app/state/run_controller.h"
#include "app/state/run_session.h"
#include "app/state/stores.h"
#include "app/state/update_controller.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "engine/platform/machine_identity.h"
#include "ui/widgets.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

// Stopping counts as busy too, so neither a run nor diagnostics can be requested while an earlier
// run is still winding down.
bool busy(RunPhase p) { return p == RunPhase::running || p == RunPhase::stopping; }

// The item's value doubles as the node's key, so one string identifies both the menu choice and
// its label.
NodePtr menuLabel(const std::string& value, const std::string& text) {
  auto label = ksui::text(text, KsType::quiet(), ksTokens().text);
  label->key = value;
  return label;
}

// Three horizontal dots, 20 px.
NodePtr moreIcon() {
  // The dots have radius 1.8 and centres 6 apart, which leaves 2.2 free at the left and right
  // edges and 2.4 between neighbours.
  return ksui::paint(20, 20, [](cairo_t* cr, ksui::Size s) {
    ksui::Color c = ksTokens().faint;
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    for (double x : {4.0, 10.0, 16.0}) {
      cairo_arc(cr, x, s.height / 2, 1.8, 0, 2 * G_PI);
      // Filling also clears the path. Without a fill per dot, cairo would join the next arc to the
      // previous one with a line.
      cairo_fill(cr);
    }
  });
}

}  // namespace

AppShell::AppShell(ksui::Engine& engine, std::function<void()> onQuit, HomeBuilder home)
    : engine_(engine), onQuit_(std::move(onQuit)), home_(std::move(home)) {
  // The selection menu of the legal texts looks like the overflow menu.
  engine_.selectionMenu.text = KsType::quiet();
  engine_.selectionMenu.color = ksTokens().text;
  engine_.selectionMenu.disabledColor = ksTokens().faint;
  engine_.selectionMenu.background = ksTokens().surface;
}

// A report path in the home state answers at once; the run list is watched only when there is
// none, so a build that returns early does not depend on it.
bool AppShell::hasReports(ksui::BuildContext& ctx) {
  if (ctx.select(homeProvider, [](const HomeState& h) { return h.reportPath.has_value(); })) return true;
  return !ctx.watch(allRunsProvider).empty();
}

NodePtr AppShell::build(ksui::BuildContext& ctx) {
  const ShareState& share = ctx.watch(shareProvider);
  if (!share.termsAccepted) {
    // Set in both branches before the build returns, because the root view reads homeShown()
    // straight afterwards to decide whether it must fit the window itself.
    homeShown_ = false;
    ksui::Container* c = &engine_.container();
    return consentScreen(ctx, {[c] { c->notifier(shareProvider).accept(); }, [this] { quit(); }});
  }
  homeShown_ = true;
  start();
  bool reports = hasReports(ctx);
  HomeCallbacks callbacks{[this] { report(); }, [this](const Json& row) { openRun(row); }, reports,
                          [this](const std::string& path) { engine_.container().read(reportOpenerProvider)(path); },
                          [this] { quit(); }};
  // This call refreshes hooks_ at each build; run(), stop() and the panel openers use whatever the
  // latest build left there.
  NodePtr home = home_(ctx, callbacks, hooks_);
  return ksui::stack({home, ksui::positioned(overflow(share.shareResults, reports), {}, 8, 8)});
}

// The check mark and the reports item come from the values of the build that made the button, so a
// change in either needs a rebuild before the menu shows it. Tap and keyboard activation share one
// handler.
NodePtr AppShell::overflow(bool shareResults, bool hasReports) {
  auto button = ksui::padded(ksui::Edges::all(8), moreIcon());
  button->key = "overflow";
  button->tooltip = "Menu";
  button->label = "Menu";
  button->on.cursor = "pointer";
  button->focusable = true;
  button->focusRing = ksTokens().link;
  auto open = [this, shareResults, hasReports] {
    std::vector<ksui::MenuItem> items{{"about", menuLabel("about", "About Kestrum")},
                                      {"settings", menuLabel("settings", "Settings")},
                                      {"share", menuLabel("share", "Share Results Online"), 48, shareResults},
                                      {"id", menuLabel("id", "Copy Machine ID")}};
    if (hasReports) items.push_back({"report", menuLabel("report", "View Reports")});
    items.push_back({"diagnose", menuLabel("diagnose", "Run Diagnostics")});
    items.push_back({"quit", menuLabel("quit", "Quit Kestrum")});
    // The button is looked up by key when the menu opens, since its node may come from a later
    // build than this closure. If it is not found, the menu is anchored to an empty rectangle.
    ksui::Node* anchor = engine_.find("overflow");
    ksui::MenuStyle style;
    style.background = ksTokens().surface;
    style.check = ksTokens().text;
    ksui::showMenu(engine_, anchor ? anchor->rect : ksui::Rect{}, std::move(items),
                   [this](const std::string& v) { menuSelected(v); }, style);
  };
  button->on.onTap = open;
  button->onActivate = open;
  return button;
}

// The strings must match the values given to the items in overflow(); one that matches none does
// nothing.
void AppShell::menuSelected(const std::string& value) {
  if (value == "about") return about();
  if (value == "settings") return settings();
  if (value == "share") return toggleShare();
  if (value == "id") return copyMachineId(engine_, engine_.container().read(appEnvProvider).dataDir);
  if (value == "report") return report();
  if (value == "diagnose") return diagnose();
  if (value == "quit") return quit();
}

std::vector<ksui::Shortcut> AppShell::shortcuts() {
  // The engine gives root keys only while no panel is open; the consent screen has none.
  auto when = [this](void (AppShell::*action)()) {
    // homeShown_ is tested when the key is pressed, not when the list is made, so the same list
    // serves before and after consent. The handlers hold a plain pointer to the shell and must not
    // be called after it is gone.
    return [this, action] { if (homeShown_) (this->*action)(); };
  };
  return {{GDK_KEY_Return, false, when(&AppShell::run)},  {GDK_KEY_KP_Enter, false, when(&AppShell::run)},
          {GDK_KEY_space, false, when(&AppShell::run)},   {GDK_KEY_Escape, false, when(&AppShell::stop)},
          {GDK_KEY_r, true, when(&AppShell::run)},        {GDK_KEY_l, true, when(&AppShell::report)},
          {GDK_KEY_q, true, when(&AppShell::quit)},       {GDK_KEY_w, true, when(&AppShell::quit)},
          {GDK_KEY_comma, true, when(&AppShell::settings)}};
}

// Called at each home build, but the flag lets only the first through. That call comes before the
// home builder has filled hooks_, so the resume panel waits until after the frame, when
// hooks_.motion is set.
void AppShell::start() {
  if (started_) return;
  started_ = true;
  // Reading the controller here also hooks it into the run session before the launch preview.
  downloadPrompt_ = onPromptRaised(engine_.container(), downloadProvider, [this] { openDownloads(); });
  updatePrompt_ = onPromptRaised(engine_.container(), updateProvider, [this] { openUpdate(); });
  engine_.scheduler().addPostFrameCallback(lifetime_.whileAlive([this] {
    ksui::Container& c = engine_.container();
    // A journal takes precedence: the return skips both the queue flush and the update check in
    // this start-up step.
    if (c.read(journalProvider)) return openResumePanel(engine_, hooks_.motion);
    c.notifier(shareProvider).flushQueue();
    c.notifier(updateProvider).checkAtStartup();
  }));
}

// The reference is to one of the shell's own flags, so each kind of panel has at most one copy
// open while the two kinds do not block each other. A prompt raised during consent is dropped
// here. The reset goes through the lifetime guard because the panel could otherwise write to the
// flag of a destroyed shell.
void AppShell::openPrompted(bool& open, void (*opener)(ksui::Engine&, Motion*, std::function<void()>)) {
  if (open || !homeShown_) return;
  open = true;
  opener(engine_, hooks_.motion, lifetime_.whileAlive([&open] { open = false; }));
}

void AppShell::openUpdate() { openPrompted(updateOpen_, openUpdatePanel); }

// Starting and stopping press the same button through the same hook, so the phase check is what
// keeps Enter from stopping a run and, in stop(), Escape from starting one. Before the home
// screen's first build the hook is empty and nothing happens.
void AppShell::run() {
  if (busy(engine_.container().read(runControllerProvider).phase) || !hooks_.press) return;
  hooks_.press(false);
}

void AppShell::stop() {
  if (!busy(engine_.container().read(runControllerProvider).phase) || !hooks_.press) return;
  hooks_.press(true);
}

// The request is queued before the press so that the run it starts can find it, and withdrawn
// right after, so that a press that starts nothing does not leave diagnostics waiting for a later
// run.
void AppShell::diagnose() {
  if (busy(engine_.container().read(runControllerProvider).phase)) return;
  std::shared_ptr<RunSession> session = engine_.container().read(runSessionProvider);
  session->queueDiagnostics();
  run();
  session->cancelDiagnostics();
}

void AppShell::report() {
  openReportsPanel(engine_, hooks_.motion, lifetime_.whileAlive([this](const Json& row) { openRun(row); }));
}

void AppShell::openDownloads() { openPrompted(downloadOpen_, openDownloadPanel); }

void AppShell::settings() { openSettingsPanel(engine_, hooks_.motion); }

void AppShell::about() { openAboutPanel(engine_, hooks_.motion); }

// Inverts the state as it is at the tap, not the value the open menu was built with.
void AppShell::toggleShare() {
  ShareController& share = engine_.container().notifier(shareProvider);
  share.setEnabled(!share.state().shareResults);
}

// The path is worked out again from the row and the data folder at each call; a run without a
// report opens nothing.
void AppShell::openRun(const Json& row) {
  const AppEnv& env = engine_.container().read(appEnvProvider);
  std::optional<std::string> path = reportFor(row, env.dataDir);
  if (path) engine_.container().read(reportOpenerProvider)(*path);
}

void AppShell::quit() {
  if (onQuit_) onQuit_();
}

}  // namespace ks::app
