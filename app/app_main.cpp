// The app's entry point, called by the view engine once the runner has made the window.
#include <gio/gio.h>

#include "app/app_window.h"
#include "app/state/app_startup.h"
#include "app/ui/focusable.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"

namespace {

ksui::NodePtr placeholderRoot(ksui::Engine& engine, ksui::BuildContext& ctx) {
  static auto measured = std::make_shared<ks::app::MeasureSizeBox>();
  const ks::app::KsLayout& layout = ks::app::KsLayout::of(ctx);
  auto title = ksui::text("Kestrum", ks::app::KsType::button(), ks::app::ksTokens().text);
  title->key = "app-title";
  auto content = ksui::column({title}, 0, ksui::Align::Center);
  content->width = layout.contentWidth;
  content->height = 120;
  content->main = ksui::Align::Center;
  double margin = layout.compact ? 12 : 20;
  auto fitted = ks::app::measureSize(engine, measured, [layout, margin](ksui::Size s) {
    ks::app::appWindow().fitWindowToContent({layout.contentWidth + 2 * layout.side, s.height + 2 * margin}, false);
  }, content);
  return ksui::padded(ksui::Edges::symmetric(layout.side, margin), fitted);
}

}  // namespace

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
  start.root = [engine](ksui::BuildContext& ctx) { return placeholderRoot(*engine, ctx); };
  ks::app::appMain(*engine, std::move(start));
}
