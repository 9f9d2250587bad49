// ksui's own costs: the frame time of a 300-node tree with text, the time from process start to the
// first frame and to the window shown under Xvfb, and what an idle window costs.
//   build/bin/ui_bench            (needs Xvfb for the start-up and idle figures)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/ui/xvfb/x_session.h"
#include "ui/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each value depends on the frame number, so raising it by one changes all 100 value texts (row 0
// goes from "0 TOPS" to "1 TOPS") while the labels stay the same.
ksui::NodePtr tree300(int frame) {
  ksui::TextStyle style{{"Roboto"}, 11, 400};
  std::vector<ksui::NodePtr> rows;
  for (int i = 0; i < 100; ++i) {  // 100 rows × (row, label, value) = 300 nodes
    auto label = ksui::text("Workload " + std::to_string(i), style, ksui::Color::rgb(0xF4F5F7));
    auto value = ksui::text(std::to_string((i * 37 + frame) % 1000) + " TOPS", style, ksui::Color::rgb(0x9A9AA3));
    auto r = ksui::row({ksui::expanded(label), value}, 8);
    r->fill = ksui::Color::rgb(0x14161E);
    rows.push_back(r);
  }
  return ksui::scroll("list", ksui::column(std::move(rows), 2, ksui::Align::Stretch));
}

// Upper middle of the sorted copy: index 150 of 300 samples, index 2 of 5. Needs at least one
// sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void frameTimes() {
  ksui::Engine engine;
  engine.setMedia(ksui::Media{{368, 800}});
  int frame = 0;
  engine.runApp([&](ksui::BuildContext&) { return tree300(frame); });
  std::vector<double> full, paintOnly;
  for (int i = 0; i < 300; ++i) {
    // The builder captures this counter by reference, so it must rise before the draw for the
    // rebuilt tree to hold new text.
    ++frame;
    engine.markNeedsBuild();
    auto t0 = Clock::now();
    engine.drawFrame(i * 16000);
    full.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // Only a repaint is requested and the counter stays put, so this draw shows the same values.
    // Its timestamp falls halfway to the next full frame, which keeps frame times rising.
    engine.markNeedsPaint();
    t0 = Clock::now();
    engine.drawFrame(i * 16000 + 8000);
    paintOnly.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::printf("frame of 300 nodes with text, changing values: median %.3f ms (build+layout+paint), paint only %.3f ms\n",
              median(full), median(paintOnly));
}

// User plus system time of the process, in clock ticks. The process must still exist: with nothing
// to read, substr throws.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  // The program name in parentheses may itself contain spaces or brackets, so parsing starts after
  // the last closing one. The first token is then field 3, which is why the loop counts from 3.
  std::istringstream fields(s.substr(s.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

void startUp() {
  kst::XServer x;
  std::vector<double> toFrame, toMap;
  for (int run = 0; run < 5; ++run) {
    // Taken before the launch and subtracted from the app's own t_us stamps, so both sides must
    // use the same monotonic clock.
    int64_t start = g_get_monotonic_time();
    kst::AppUnderTest app(x, {});
    auto ev = app.waitForEvent([](auto& e) {
      return std::any_of(e.begin(), e.end(), [](auto& j) { return j.get("event") == ks::Json("map"); });
    }, "map");
    for (auto& e : ev) {
      if (e.get("event") == ks::Json("first_frame")) toFrame.push_back((e.at("t_us").asInt() - start) / 1000.0);
      if (e.get("event") == ks::Json("map")) toMap.push_back((e.at("t_us").asInt() - start) / 1000.0);
    }
    // Idle cost is measured once, on the last start, while that app is still running.
    if (run == 4) {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // let the start-up resize and show settle
      ks::Json before = app.waitForDump([](auto&) { return true; }, "dump");
      long ticks = cpuTicks(app.process().pid());
      std::this_thread::sleep_for(std::chrono::seconds(3));  // measuring idle time, not synchronising
      // The closing tick count is read after this dump, so the CPU figure includes answering it.
      ks::Json after = app.dump();
      std::printf("idle 3 s: %lld changed frames, %ld CPU ticks (%ld per s)\n",
                  (long long)(after.at("frame").asInt() - before.at("frame").asInt()), cpuTicks(app.process().pid()) - ticks,
                  sysconf(_SC_CLK_TCK));
    }
  }
  std::printf("start to first frame: median %.1f ms; start to window shown: median %.1f ms (5 starts)\n",
              median(toFrame), median(toMap));
}

}  // namespace

// The off-screen frame times come first, as they need no X server.
int main() {
  frameTimes();
  startUp();
  return 0;
}
