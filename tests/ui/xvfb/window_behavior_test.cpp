// The real window behaviour under Xvfb at 1920 × 1080 with no window manager.
#include <gtest/gtest.h>

#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

// Runs the probe app on an X server of its own through a whole life: sizing, placing, two scripted
// titles, then Ctrl+Q and the fade. It checks the events the app recorded and, separately, the
// geometry the X server reports. This helper collects one field from the events of a given name,
// in order, and writes values that aren't strings as JSON text, so a height of 800 compares as
// "800".
std::vector<std::string> named(const std::vector<ks::Json>& ev, const std::string& name, const std::string& field) {
  std::vector<std::string> out;
  for (const ks::Json& e : ev)
    if (e.get("event") == ks::Json(name)) out.push_back(e.get(field).isString() ? e.get(field).asString() : e.get(field).dump());
  return out;
}

// Gives the list's size when the event is absent, as a place after all others.
size_t indexOf(const std::vector<ks::Json>& ev, const std::string& name) {
  for (size_t i = 0; i < ev.size(); ++i)
    if (ev[i].get("event") == ks::Json(name)) return i;
  return ev.size();
}

TEST(WindowBehaviorXvfbTest, OpensSizedAndPlacedTitlesFollowTheRunAndQuitFadesAndExitsZero) {
  XServer x;
  AppUnderTest app(x, {}, {{"KSUI_APP", KS_WINDOW_PROBE}});
  auto ev = app.waitForEvent([](auto& e) { return named(e, "title", "title").size() >= 2; }, "two titles");
  // The probe sends 42.7 percent and then 12.345 for a partial run, so the titles show 42% and
  // 12.3.
  EXPECT_EQ(named(ev, "title", "title"),
            (std::vector<std::string>{"Kestrum \u2014 42%", "Kestrum \u2014 12.3 TOPS (partial)"}));
  EXPECT_EQ(named(ev, "resizable", "value"), (std::vector<std::string>{"false"}));
  // The content is 760 high with 20 of padding above and below. Only the last size counts, as the
  // window may be sized more than once.
  EXPECT_EQ(named(ev, "size", "height").back(), "800");
  // Centred across the screen: (1920 - 368) / 2 = 776. Of the 1080 - 800 = 280 left over in
  // height, 112 go above the window.
  EXPECT_EQ(named(ev, "position", "x"), (std::vector<std::string>{"776"}));
  EXPECT_EQ(named(ev, "position", "y"), (std::vector<std::string>{"112"}));
  EXPECT_LT(indexOf(ev, "size"), indexOf(ev, "show")) << "shown once the content was measured";
  EXPECT_LT(indexOf(ev, "first_frame"), indexOf(ev, "map"));
  ks::Json d = app.waitForDump([](const ks::Json& j) {
    const ks::Json& w = j.at("window");
    return w.at("x").asInt() == 776 && w.at("y").asInt() == 112 && w.at("height").asInt() == 800;
  }, "the window in place");
  EXPECT_EQ(d.at("window").at("width").asInt(), 368);
  EXPECT_FALSE(d.at("window").at("resizable").asBool());
  CliResult geo = runProgramAt("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Kestrum", "getwindowgeometry"},
                               {{"DISPLAY", x.display()}});
  EXPECT_NE(geo.out.find("Position: 776,112"), std::string::npos) << geo.out;
  EXPECT_NE(geo.out.find("Geometry: 368x800"), std::string::npos) << geo.out;
  app.screenshot("window-probe");
  // With no window manager, keys go to the window under the pointer.
  app.moveTo("probe-content");
  app.key("ctrl+q");
  auto status = app.process().wait(kWait);
  ASSERT_TRUE(status) << "still running after the fade";
  EXPECT_EQ(*status, 0);
  // The fade goes down by 0.13 a step. After 0.09 the next would be below zero, so eight values
  // are recorded.
  EXPECT_EQ(named(app.events(), "opacity", "value"),
            (std::vector<std::string>{"1", "0.87", "0.74", "0.61", "0.48", "0.35", "0.22", "0.09"}));
  EXPECT_EQ(named(app.events(), "destroy", "event").size(), 1u);
}

}  // namespace
}  // namespace kst
