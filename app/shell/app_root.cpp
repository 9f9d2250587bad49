// The root view and the home route.
#include <memory>

#include "app/shell/app_shell.h"
#include "app/state/run_controller.h"
#include "app/state/run_session.h"
#include "app/ui/focusable.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "app/ui/window_behavior.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

// The consent screen keeps one height: the window must not follow a legal text that is itself sized
// by the window.
constexpr double kConsentHeight = 600;

// The window follows the content's height, the column's width.
NodePtr fittedToWindow(ksui::Engine& engine, const std::shared_ptr<MeasureSizeBox>& measured, NodePtr content,
                       bool planned) {
  const KsLayout& layout = KsLayout::read(*std::make_unique<ksui::BuildContext>(engine));
  double width = layout.contentWidth + 2 * layout.side;
  return measureSize(engine, measured, [&engine, width, planned](ksui::Size s) {
    engine.container().read(windowBehaviorProvider)->fitWindowToContent({width, s.height}, planned);
  }, content);
}

}  // namespace

HomeBuilder homeScreen(ksui::Engine& engine) {
  auto home = std::make_shared<std::unique_ptr<HomeScreen>>();
  return [home, &engine](ksui::BuildContext& ctx, const HomeCallbacks& callbacks, HomeHooks& hooks) -> NodePtr {
    if (!*home) *home = std::make_unique<HomeScreen>(engine, callbacks);
    HomeScreen* screen = home->get();
    screen->setActions(callbacks);
    hooks.press = [screen](bool viaKey) { screen->press(viaKey); };
    NodePtr n = screen->build(ctx);
    hooks.motion = screen->motion();
    return n;
  };
}

NodePtr kestrumApp(ksui::BuildContext& ctx, AppShell& shell) {
  ksui::Engine& e = ctx.engine();
  // Recomputed at each build: the media (the window's size included) is a dependency of every build.
  e.container().notifier(ksLayoutProvider).set(KsLayout::forDisplays(ctx.media().displays));
  NodePtr content = shell.build(ctx);
  // The home screen fits the window to itself.
  if (shell.homeShown()) return content;
  // Nothing is planned behind the consent screen: the window need not wait a second to be shown.
  return fittedToWindow(e, shell.consentFit(), ksui::sized({}, kConsentHeight, content), true);
}

}  // namespace ks::app
