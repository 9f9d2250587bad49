// The app's entry point, called by the view engine once the runner has made the window.
#include "app/state/app_startup.h"
#include "ui/engine.h"

extern "C" __attribute__((visibility("default"))) void kestrum_app_main(ksui::Engine* engine, int, const char* const*) {
  engine->background = ksui::Color::rgb(0x0A0B10);
  ks::app::appMain(*engine, {.initWindow = {}, .root = [](ksui::BuildContext&) {
                               auto title = ksui::text("Kestrum", ksui::TextStyle{{"Roboto", "Helvetica"}, 19, 700},
                                                       ksui::Color::rgb(0xF4F5F7));
                               title->key = "app-title";
                               return ksui::center(title);
                             }});
}
