// The app's entry point, called by the view engine once the runner has made the window.
#include <memory>

#include "app/shell/app_shell.h"
#include "app/state/app_startup.h"
#include "app/ui/app_window.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/tokens.h"

extern "C" __attribute__((visibility("default"))) void kestrum_app_main(ksui::Engine* engine, int, const char* const*) {
  using namespace ks::app;
  engine->background = ksTokens().background;
  std::shared_ptr<WindowBehavior> window = installAppWindow(*engine);
  // The shell lives as long as the engine, and goes before it.
  auto shell = std::make_shared<AppShell>(*engine, [window] { window->quitWithFade(); }, homeScreen(*engine));
  engine->keepAlive(shell);
  StartOptions start;
  start.initWindow = [window](ksui::Engine& e, std::function<void()> ready) {
    window->initWindow([&e, ready] {
      e.container().notifier(ksLayoutProvider).set(KsLayout::forDisplays(e.media().displays));
      ready();
    });
  };
  start.root = [s = shell.get()](ksui::BuildContext& ctx) { return kestrumApp(ctx, *s); };
  start.shortcuts = shell->shortcuts();
  appMain(*engine, std::move(start));
}
