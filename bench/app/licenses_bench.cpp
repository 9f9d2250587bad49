// What About's "Licenses" costs the UI thread, some 290 KB of text: the time from the click to the
// first frame that shows them, the End key, each wheel step back up through paragraphs shown for the
// first time, and Escape until they are gone. Off-screen, in the window's 368 x 724.
//   build/bin/licenses_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/shell/app_panels.h"
#include "app/state/licenses.h"

namespace {

using namespace ks::app;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Frames {
  ksui::Engine& engine;
  int64_t us = 0;
  double draw() {
    auto t0 = Clock::now();
    engine.drawFrame(us += 16667);
    return msSince(t0);
  }
};

// One opening in a fresh engine: the click's work (the text and the panel) and the frame after it.
double openOnce(bool last) {
  ksui::Engine engine;
  engine.setMedia(ksui::Media{{368, 724}, 1, 1, true});
  engine.runApp([](ksui::BuildContext&) { return ksui::box(); });
  Frames frames{engine};
  frames.draw();
  auto t0 = Clock::now();
  showLegal(engine, nullptr, "LICENSES", licenseText());
  frames.draw();
  double open = msSince(t0);
  if (!last) return open;
  engine.requestFocus("legal-text:LICENSES");
  t0 = Clock::now();
  engine.keyPress(GDK_KEY_End, {});
  frames.draw();
  double end = msSince(t0);
  std::vector<double> steps;
  ksui::Node* box = engine.find("legal-scroll:LICENSES");
  ksui::Offset inBox{box->rect.x + 20, box->rect.y + 20};
  for (int i = 0; i < 200; ++i) {
    t0 = Clock::now();
    engine.wheel(inBox, 0, -48);
    frames.draw();
    steps.push_back(msSince(t0));
  }
  std::sort(steps.begin(), steps.end());
  t0 = Clock::now();
  engine.keyPress(GDK_KEY_Escape, {});
  while (engine.routeCount() > 0 || engine.find("legal:LICENSES")) frames.draw();
  double close = msSince(t0);
  std::printf("End key to its frame: %.1f ms; wheel step up with its frame: median %.2f ms, max %.2f ms (200 steps); "
              "Escape until gone: %.1f ms\n", end, steps[steps.size() / 2], steps.back(), close);
  return open;
}

}  // namespace

int main() {
  registerThirdPartyLicenses();
  std::printf("licence text: %zu bytes\n", licenseText().size());
  std::vector<double> opens;
  for (int run = 0; run < 5; ++run) opens.push_back(openOnce(run == 4));
  double first = opens.front();
  std::sort(opens.begin(), opens.end());
  std::printf("click to the frame showing the licences: first %.1f ms, median of 5 %.1f ms, max %.1f ms\n", first,
              opens[2], opens.back());
  return 0;
}
