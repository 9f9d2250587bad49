// The root view and the stand-ins of the home screen and the reports panel.
#include <memory>

#include "app/app_window.h"
#include "app/state/run_controller.h"
#include "app/state/run_session.h"
#include "app/ui/app_shell.h"
#include "app/ui/focusable.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

// The stand-in home and the consent screen keep one height: the window must not follow a legal text
// that is itself sized by the window.
constexpr double kHomeHeight = 560, kConsentHeight = 600;

const char* phaseName(RunPhase p) {
  switch (p) {
    case RunPhase::idle: return "idle";
    case RunPhase::running: return "running";
    case RunPhase::stopping: return "stopping";
    case RunPhase::complete: return "complete";
    case RunPhase::failed: return "failed";
    case RunPhase::stopped: return "stopped";
  }
  return "idle";
}

// The window follows the content's height, the column's width.
NodePtr fittedToWindow(ksui::Engine& engine, NodePtr content, bool planned) {
  static auto measured = std::make_shared<MeasureSizeBox>();
  const KsLayout& layout = KsLayout::read(*std::make_unique<ksui::BuildContext>(engine));
  double width = layout.contentWidth + 2 * layout.side;
  return measureSize(engine, measured, [width, planned](ksui::Size s) {
    appWindow().fitWindowToContent({width, s.height}, planned);
  }, content);
}

}  // namespace

HomeBuilder placeholderHome() {
  auto motion = std::make_shared<std::unique_ptr<Motion>>();
  return [motion](ksui::BuildContext& ctx, const HomeCallbacks&, HomeHooks& hooks) -> NodePtr {
    ksui::Engine& e = ctx.engine();
    if (!*motion) *motion = std::make_unique<Motion>(ksuiMotionHost(e.scheduler()), ksTokens(), KsLayout::of(ctx).energyHeight());
    (void)e.container().read(runSessionProvider);  // wires the run controller to the run session
    ksui::Container* c = &e.container();
    hooks.motion = motion->get();
    hooks.press = [c](bool viaKey) { c->notifier(runControllerProvider).press(viaKey); };
    const RunLifecycle& run = ctx.watch(runControllerProvider);
    const KsTokens& t = ksTokens();
    auto title = ksui::text("Kestrum", KsType::button(), t.text);
    title->key = "app-title";
    auto phase = ksui::text(phaseName(run.phase), KsType::quiet(), t.faint);
    phase->key = "home-phase";
    auto col = ksui::column({title, ksui::sized({}, 6), phase}, 0, ksui::Align::Center);
    col->height = kHomeHeight;
    col->main = ksui::Align::Center;
    col->width = ctx.media().window.width;
    col->key = "home";
    return col;
  };
}

PanelBuilder placeholderReports() {
  return [](ksui::BuildContext&, PanelScope& scope) {
    const KsTokens& t = ksTokens();
    PanelScope* s = &scope;
    return ksPanel(scope,
                   {ksui::text("REPORTS", KsType::overline(), t.faint), ksui::sized({}, 10),
                    ksui::paragraph("Reports of completed runs are listed here.", KsType::quiet(), t.muted),
                    ksui::sized({}, 18), panelButton(scope.engine(), "reports-close", "Close", [s] { s->close(); })},
                   {}, {}, ksui::Edges::symmetric(34, 26), 340);
  };
}

NodePtr kestrumApp(ksui::BuildContext& ctx, AppShell& shell) {
  ksui::Engine& e = ctx.engine();
  // Recomputed at each build: the media (the window's size included) is a dependency of every build.
  e.container().notifier(ksLayoutProvider).set(KsLayout::forDisplays(ctx.media().displays));
  NodePtr content = shell.build(ctx);
  if (!shell.homeShown()) content = ksui::sized({}, kConsentHeight, content);
  return fittedToWindow(e, content, shell.homeShown());
}

}  // namespace ks::app
