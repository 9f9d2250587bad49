// A test app on the real window behaviour: a fixed content height, a plan known at once, scripted
// titles, and Ctrl+Q quitting through the fade.
#include "app/ui/app_window.h"
#include "app/ui/focusable.h"
#include "app/ui/tokens.h"

namespace {

using ks::app::WindowBehavior;
using ks::app::windowBehaviorProvider;

std::vector<ksui::Subscription> script;
ks::app::TitleMirror mirror;

WindowBehavior& window(ksui::Engine& e) { return *e.container().read(windowBehaviorProvider); }

void runScript(ksui::Engine& e) {
  static bool started = false;
  if (started) return;
  started = true;
  script.push_back(e.after(300, [&e] { mirror.update(window(e), WindowBehavior::windowTitle(false, true, 12.0, 42.7)); }));
  script.push_back(e.after(600, [&e] { mirror.update(window(e), WindowBehavior::windowTitle(true, false, 12.345, 100)); }));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void kestrum_app_main(ksui::Engine* engine, int, const char* const*) {
  engine->background = ks::app::ksTokens().background;
  ks::app::installAppWindow(*engine);
  ksui::Engine* e = engine;
  window(*e).initWindow([e] {
    static auto measured = std::make_shared<ks::app::MeasureSizeBox>();
    e->runApp([e](ksui::BuildContext&) {
      auto content = ksui::sized(312, 760);
      content->key = "probe-content";
      content->fill = ks::app::ksTokens().surface;
      auto m = ks::app::measureSize(*e, measured, [e](ksui::Size s) {
        window(*e).fitWindowToContent({368, s.height + 40}, true);
        runScript(*e);
      }, content);
      // Measured at its own height, not the window's: the window follows the content.
      return ksui::scroll("probe-scroll", ksui::padded(ksui::Edges::symmetric(28, 20), m));
    }, {{GDK_KEY_q, true, [e] { window(*e).quitWithFade(); }}});
  });
}
