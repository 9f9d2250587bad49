/*
 * Builds the about, settings, resume and legal text panels and opens them through showPanel. Each
 * opener passes a builder that may run again while the panel is up, so what it needs is captured
 * by value or through shared storage. Switches write to the settings and share stores through
 * saving, which reports a failed write. The resume panel shows a summary of the journal and passes
 * the answer to the journal controller. The about panel opens the legal texts on top of itself
 * through showLegal.
 */
#include "app/shell/app_panels.h"

#include <memory>
#include <optional>

#include "app/shell/download_panel.h"
#include "app/state/app_env.h"
#include "app/state/engine_host.h"
#include "app/state/licenses.h"
#include "app/state/stores.h"
#include "app/state/update_controller.h"
#include "app/ui/focusable.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "core/components/slim_build.h"
#include "core/config/legal_texts.h"
#include "core/encoding/ascii_text.h"
#include "core/results/record.h"
#include "ui/widgets.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

NodePtr space(double h) { return ksui::sized({}, h); }

NodePtr centredLine(const std::string& s, const ksui::TextStyle& style, ksui::Color color) {
  return ksui::paragraph(s, style, color, true);
}

// A settings write that fails (a full disk, a read-only folder) leaves the switch as it was, since the
// store did not publish; the snack bar says why.
std::function<void(bool)> saving(ksui::Engine& engine, std::function<void(bool)> change) {
  // The engine is held by reference, so it must outlive the handler.
  return [&engine, change = std::move(change)](bool value) {
    try {
      change(value);
    } catch (const std::exception& e) {
      engine.showSnackBar(std::string("The setting could not be saved: ") + e.what());
    }
  };
}

NodePtr settingRow(ksui::Engine&, const std::string& key, const std::string& title, const std::string& description,
                   bool value, std::function<void(bool)> onChanged) {
  const KsTokens& t = ksTokens();
  auto words = ksui::column({ksui::paragraph(title, KsType::quiet(), t.text),
                             ksui::paragraph(description, KsType::axis(), t.faint)});
  ksui::SwitchColors colors;
  colors.trackOn = t.accent, colors.trackOff = t.raised;
  auto sw = ksui::switchNode("setting-" + key, value, std::move(onChanged), colors);
  sw->border = t.line;
  auto row = ksui::row({ksui::expanded(words), ksui::sized(12, {}), sw}, 0, ksui::Align::Center);
  return ksui::padded(ksui::Edges::symmetric(0, 6), row);
}

}  // namespace

JournalSummary JournalSummary::of(const Json* journal) {
  JournalSummary s;
  if (!journal || !journal->isObject()) return s;
  s.total = journal->get("steps").size();
  Json attempts = journal->get("attempts");
  if (attempts.isObject()) {
    // Attempts are looked up by step index written as decimal text, and a step has landed once its
    // entry is not empty. With 12 steps, filled entries under 0 and 3 and an empty one under 1,
    // the result is 2 of 12.
    for (size_t i = 0; i < s.total; ++i)
      if (attempts.get(std::to_string(i)).size() > 0) ++s.landed;
  }
  // A step still marked as in flight means the app ended during a measurement; without one it
  // closed between measurements.
  s.crashed = !journal->get("in_flight").isNull();
  return s;
}

std::string JournalSummary::question() const {
  return crashed ? "A measurement crashed the app; resume the run?" : "The app closed during a run; resume it?";
}

std::string JournalSummary::detail() const {
  return std::to_string(landed) + " of " + std::to_string(total) +
         (crashed ? " measurements landed. The one that was running is recorded as crashed (app terminated)."
                  : " measurements landed. The run continues with the next one.");
}

std::string licenseText() {
  std::string out = std::string("Kestrum ") + kAppVersion + "\n";
  // Each entry gives its package names on one line, a blank line, then the text they share.
  for (const LicenseEntry& e : LicenseRegistry::entries()) out += "\n" + join(e.packages, ", ") + "\n\n" + e.text + "\n";
  return out;
}

void showLegal(ksui::Engine& engine, Motion* motion, const std::string& title, const std::string& text) {
  // Title and text are copied into the builder, which runs after the caller's strings may be gone;
  // the about panel passes temporaries.
  showPanel(engine, [title, text](ksui::BuildContext& ctx, PanelScope& scope) {
    const double maxWidth = 420, pad = 34;
    // The document gets the window's width less the padding and 16 more, up to 420: a window 400
    // wide gives 316, and from 504 on the cap applies.
    double width = std::min(maxWidth, ctx.media().window.width - 2 * pad - 16);
    PanelScope* s = &scope;
    auto doc = legalDocumentView(title, text, "Close", [s] { s->close(); }, width, ctx.media().window.height);
    return ksPanel(scope, {doc}, {}, {}, ksui::Edges::symmetric(pad, 26), maxWidth);
  }, motion, {.dismissible = true, .name = "legal"});
}

namespace {

NodePtr aboutPanel(ksui::BuildContext& ctx, PanelScope& scope, const std::optional<std::string>& installKey) {
  const KsTokens& t = ksTokens();
  ksui::Engine& e = ctx.engine();
  const AppEnv& env = e.container().read(appEnvProvider);
  Motion* motion = scope.motion();
  PanelScope* s = &scope;
  std::vector<NodePtr> c{ksui::text("KESTRUM", KsType::overline(), t.faint), space(2),
                         ksui::text(std::string("Version ") + kAppVersion + "  ·  score v" + kAppScoreVersion,
                                    KsType::tagline(), t.muted)};
  if (std::string line = env.build().aboutLine(); !line.empty()) {
    c.push_back(space(2));
    c.push_back(ksui::text(line, KsType::quiet(), t.faint));
  }
  // While the key is unknown or empty a single space holds the line, so the panel has the same
  // rows before and after it arrives.
  auto key = ksui::text(installKey && !installKey->empty() ? "install key: " + *installKey : " ", KsType::quiet(), t.faint);
  key->key = "about-install-key";
  c.push_back(key);
  c.push_back(space(12));
  c.push_back(centredLine("Measures what your NPU actually delivers —\nthroughput, accuracy and where the work ran —\n"
                          "on ONNX Runtime and cuBLASLt.",
                          KsType::quiet(), t.muted));
  c.push_back(space(12));
  // The link handlers run after this build has returned, so they capture the registry, engine,
  // motion and scope, which live outside this function, and none of its own locals by reference.
  ksui::PluginRegistry* plugins = &e.plugins();
  c.push_back(ksui::center(ksLink("about-website", kWebsiteLabel, t.link, [plugins] {
    try {
      plugins->urlLauncher().open(kWebsiteUrl);
    } catch (const std::exception&) {
      // Opening the browser is best effort; nothing is reported.
    }
  })));
  c.push_back(space(10));
  c.push_back(ksui::center(quietLink(e, motion, "about-terms", "Terms of Use", [&e, motion] {
    showLegal(e, motion, "TERMS OF USE", std::string(termsOfUseText()));
  })));
  c.push_back(space(6));
  c.push_back(ksui::center(quietLink(e, motion, "about-privacy", "Privacy Policy", [&e, motion] {
    showLegal(e, motion, "PRIVACY POLICY", std::string(privacyPolicyText()));
  })));
  c.push_back(space(6));
  c.push_back(ksui::center(quietLink(e, motion, "about-licenses", "Licenses", [&e, motion] {
    showLegal(e, motion, "LICENSES", licenseText());
  })));
  c.push_back(space(18));
  c.push_back(panelButton(e, "about-close", "Close", [s] { s->close(); }));
  for (auto& n : c) n->cross = ksui::Align::Center;
  auto col = ksui::column(std::move(c), 0, ksui::Align::Center);
  return ksPanel(scope, {col}, {}, {}, ksui::Edges::symmetric(34, 26), 340);
}

NodePtr settingsPanel(ksui::BuildContext& ctx, PanelScope& scope) {
  const KsTokens& t = ksTokens();
  ksui::Engine& e = ctx.engine();
  // The switch positions come from these watched stores at each build and not from the tap itself,
  // so after a failed write the old value is what gets shown.
  const JsonObject& settings = ctx.watch(settingsProvider);
  const ShareState& share = ctx.watch(shareProvider);
  const AppEnv& env = e.container().read(appEnvProvider);
  ksui::Container* c = &e.container();
  // The handler keeps key as a bare pointer, so pass string literals; the characters of a
  // temporary string would be gone by the time the switch is used.
  auto store = [c, &e](const char* key) {
    return saving(e, [c, key](bool v) { c->notifier(settingsProvider).set(key, Json(v)); });
  };
  PanelScope* s = &scope;
  std::vector<NodePtr> rows{ksui::text(tracked("SETTINGS"), KsType::overline(), t.faint), space(10),
                            settingRow(e, "share", "Share results online", "See the Privacy Policy", share.shareResults,
                                       saving(e, [c](bool v) { c->notifier(shareProvider).shared_from_this()->setEnabled(v); })),
                            settingRow(e, "quick", "Quick runs", "~1 s per measurement, no probes; never comparable",
                                       settingOn(settings, "quick"), store("quick")),
                            settingRow(e, "extras", "Extras", "Also run BERT-base and the LLMs (unscored)",
                                       settingOn(settings, "extras"), store("extras")),
                            settingRow(e, "open_report", "Open the report", "After every completed run",
                                       settingNotOff(settings, "open_report"), store("open_report"))};
  // The update switch, the manual check and the link for removing downloads appear in slim builds
  // only; other builds go straight on to Close.
  if (isSlimBuild(env.build())) {
    rows.push_back(settingRow(e, "auto_update", "Check for updates", "Asks before downloading or installing anything",
                              settingNotOff(settings, "auto_update"), store("auto_update")));
    rows.push_back(quietLink(e, scope.motion(), "setting-check-updates", "Check for Updates\u2026",
                             [c] { c->notifier(updateProvider).checkManually(); }));
  }
  if (isSlimBuild(env.build())) rows.push_back(removeDownloadsLink(e, scope.motion()));
  rows.push_back(space(10));
  rows.push_back(quietLink(e, scope.motion(), "settings-close", "Close", [s] { s->close(); }));
  return ksPanel(scope, std::move(rows), {}, {}, ksui::Edges::symmetric(34, 26), 340);
}

NodePtr resumePanel(ksui::BuildContext&, PanelScope& scope, const JournalSummary& j) {
  const KsTokens& t = ksTokens();
  ksui::Engine& e = scope.engine();
  // Makes the handler for either answer. The panel closes first and the journal controller acts
  // second, so the question is no longer open when the run resumes or is discarded.
  auto answer = [&e, s = &scope](bool resume) {
    return [&e, s, resume] {
      s->close();
      JournalController& jc = e.container().notifier(journalProvider);
      if (resume) jc.resume(); else jc.discard();
    };
  };
  auto links = ksui::row({ksLink("resume-run", "Resume run", t.link, answer(true)), ksui::sized(18, {}),
                          quietLink(e, scope.motion(), "discard-run", "Discard", answer(false))});
  auto col = ksui::column({ksui::text("INTERRUPTED RUN", KsType::overline(), t.faint), space(10),
                           centredLine(j.question(), KsType::quiet(), t.text), space(6),
                           centredLine(j.detail(), KsType::quiet(), t.muted), space(12), links},
                          0, ksui::Align::Center);
  // The same two answers go to the links and to the panel itself, so either route ends in resume
  // or discard.
  return ksPanel(scope, {col}, answer(true), answer(false), ksui::Edges::symmetric(30, 24), 340);
}

}  // namespace

void openAboutPanel(ksui::Engine& engine, Motion* motion) {
  // The key comes through a callback, perhaps after the panel is shown or even closed. Callback
  // and builder share ownership of this cell, so a late answer still has a valid place to go, and
  // markNeedsBuild lets the builder read it again.
  auto key = std::make_shared<std::optional<std::string>>();
  std::shared_ptr<EngineHost> host = engine.container().read(engineHostProvider);
  ksui::Engine* e = &engine;
  // The engine is captured as a plain pointer and must outlive the request.
  host->installKeyStore([key, e](std::string description) {
    *key = std::move(description);
    e->markNeedsBuild();
  });
  showPanel(engine, [key](ksui::BuildContext& ctx, PanelScope& scope) { return aboutPanel(ctx, scope, *key); }, motion,
            {.dismissible = true, .name = "about"});
}

void openSettingsPanel(ksui::Engine& engine, Motion* motion) {
  showPanel(engine, settingsPanel, motion, {.dismissible = true, .name = "settings"});
}

void openResumePanel(ksui::Engine& engine, Motion* motion) {
  const std::optional<Json>& journal = engine.container().read(journalProvider);
  // Taken once and copied into the builder, so the counts stay as they were on opening even if the
  // journal changes. Without a journal the default summary is used.
  JournalSummary summary = JournalSummary::of(journal ? &*journal : nullptr);
  // Unlike the other panels here this one is not dismissible, because the interrupted run needs a
  // decision.
  showPanel(engine, [summary](ksui::BuildContext& ctx, PanelScope& scope) { return resumePanel(ctx, scope, summary); },
            motion, {.dismissible = false, .name = "resume"});
}

}  // namespace ks::app
