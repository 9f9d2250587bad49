// The app's entry point, called by the view engine once the runner has made the window.
#include <gio/gio.h>

#include <memory>

#include "app/app_window.h"
#include "app/state/app_startup.h"
#include "app/ui/home/home_screen.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/tokens.h"

extern "C" __attribute__((visibility("default"))) void kestrum_app_main(ksui::Engine* engine, int, const char* const*) {
  engine->background = ks::app::ksTokens().background;
  ks::app::installAppWindow(*engine);
  ks::app::StartOptions start;
  start.initWindow = [](ksui::Engine& e, std::function<void()> ready) {
    ks::app::appWindow().initWindow([&e, ready] {
      e.container().notifier(ks::app::ksLayoutProvider).set(ks::app::KsLayout::forDisplays(e.media().displays));
      ready();
    });
  };
  ks::app::HomeScreenActions actions;
  actions.onQuit = [] { ks::app::appWindow().quitWithFade(); };
  auto home = std::make_shared<ks::app::HomeScreen>(*engine, std::move(actions));
  start.root = [home](ksui::BuildContext& ctx) { return home->build(ctx); };
  ks::app::appMain(*engine, std::move(start));
}
