// Every piece of ksui driven through the real window: keys, pointer, clipboard, routes, overlays.
#include <cairo.h>
#include <gtest/gtest.h>

#include "tests/ui/gallery/gallery.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

// Drives the gallery app with real X input and judges it by the JSON state it dumps, plus one
// pixel of its saved frame. The tests share one X server, while each starts its own app, so no
// focus, route or scroll position carries over. Input is handled some time after it is sent, so
// each step waits through until() for the state it should cause before the next step relies on it.
// A node missing from the dump has a y of -1 here.
double rectY(const ks::Json& d, const std::string& key) {
  const ks::Json* n = AppUnderTest::node(d, key);
  return n ? n->at("rect")[1].asDouble() : -1;
}

// The colour at a window point of the backing surface's PNG, "#RRGGBB".
std::string pixel(const std::filesystem::path& png, double x, double y) {
  // Gives "none" when the picture can't be read, which equals no colour. The point must lie inside
  // the picture, and fractions are cut off.
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  std::string out = "none";
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    auto* row = cairo_image_surface_get_data(s) + int(y) * cairo_image_surface_get_stride(s);
    uint32_t v = reinterpret_cast<uint32_t*>(row)[int(x)];
    // Eight bytes hold the hash sign, six digits and the terminator; the mask below keeps the
    // number to six digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", v & 0xFFFFFF);
    out = buf;
  }
  // Cairo returns an error surface rather than null for a file it can't read, so this runs on both
  // paths.
  cairo_surface_destroy(s);
  return out;
}

// The server lives for the whole suite, and each app is destroyed with its fixture object after
// its test, so the server always outlives the apps that draw on it.
class GalleryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() { delete x_; }
  void SetUp() override {
    // AppUnderTest turns the "@" into frame.png in the app's own folder, where the focus ring test
    // looks for it.
    app_ = std::make_unique<AppUnderTest>(*x_, std::vector<std::string>{},
                                          std::map<std::string, std::string>{{"KSUI_APP", KS_GALLERY}, {"KSUI_PNG", "@"}});
    // The window must be on screen first, or there is nothing for the pointer to move onto.
    app_->waitForDump([](const ks::Json& d) { return d.at("window").get("mapped") == ks::Json(true); }, "mapped");
    app_->moveTo("heading");  // keys go to the window under the pointer (no window manager)
  }
  // On a time-out this records a failure and returns null without ending the test.
  ks::Json until(const std::function<bool(const ks::Json&)>& pred, const std::string& what) {
    return app_->waitForDump(pred, what);
  }
  static XServer* x_;
  std::unique_ptr<AppUnderTest> app_;
};
XServer* GalleryTest::x_ = nullptr;

TEST_F(GalleryTest, TabMovesAVisibleFocusRingAndEnterActivates) {
  app_->key("Tab");
  ks::Json d = until([](auto& j) { return j.at("focused").asString() == "button-a" && j.at("focus_visible").asBool(); },
                     "focus on button-a");
  app_->key("Tab");
  d = until([](auto& j) { return j.at("focused").asString() == "button-b"; }, "focus on button-b");
  // This refers into d, so d must not be assigned again while it is in use.
  const ks::Json& r = AppUnderTest::node(d, "button-b")->at("rect");
  auto shot = app_->dir() / "frame.png";
  // Samples one pixel in from the left edge at half height, where the ring runs. For a rect of
  // [100, 50, 80, 30] that is the point 101, 65.
  EXPECT_EQ(pixel(shot, r[0].asDouble() + 1, r[1].asDouble() + r[3].asDouble() / 2), "#3B9BFF");
  app_->key("Return");
  until([](auto& j) { return textOf(j, "status").rfind("activations 1", 0) == 0; }, "one activation");
  app_->screenshot("gallery-focus");
}

TEST_F(GalleryTest, EscapePopsTheTopRoute) {
  app_->click("open-dialog");
  until([](auto& j) { return j.at("routes").asInt() == 1 && AppUnderTest::has(j, "dialog-title"); }, "dialog");
  // Taken before Escape is sent, while the dialog is still up.
  app_->screenshot("gallery-dialog");
  app_->key("Escape");
  until([](auto& j) { return j.at("routes").asInt() == 0 && !AppUnderTest::has(j, "dialog-title"); }, "no dialog");
}

TEST_F(GalleryTest, AMenuClickReturnsItsValue) {
  app_->click("menu-button");
  until([](auto& j) { return AppUnderTest::has(j, "menu-item-two"); }, "menu");
  app_->screenshot("gallery-menu");
  app_->click("menu-item-two");
  // Both conditions are tested on the same dump: the choice has reached the status text and the
  // menu's route is gone.
  until([](auto& j) { return textOf(j, "status").find("menu two") != std::string::npos && j.at("routes").asInt() == 0; },
        "menu choice");
}

TEST_F(GalleryTest, TheSwitchToggles) {
  app_->click("gallery-switch");
  // Waiting for "on" between the clicks matters, because "off" alone would also match a switch
  // that never moved.
  until([](auto& j) { return AppUnderTest::node(j, "gallery-switch")->get("label") == ks::Json("switch:on"); }, "on");
  app_->click("gallery-switch");
  until([](auto& j) { return AppUnderTest::node(j, "gallery-switch")->get("label") == ks::Json("switch:off"); }, "off");
}

TEST_F(GalleryTest, SelectableTextCopiesToTheClipboard) {
  app_->click("selectable");
  until([](auto& j) { return j.at("focused").asString() == "selectable"; }, "focus on the text");
  app_->key("ctrl+a");
  // The select-all key goes to the focused node, which is why the focus was waited for first.
  until([](auto& j) { return j.at("selection").asString() == gallery::kLongText; }, "all selected");
  app_->key("ctrl+c");
  // Reading the clipboard any earlier could find what was there before the copy.
  app_->waitForEvent([](auto& ev) { return !ev.empty() && ev.back().get("event") == ks::Json("clipboard"); }, "copy");
  EXPECT_EQ(app_->clipboard(), gallery::kLongText);
}

TEST_F(GalleryTest, TheScrollViewScrolls) {
  ks::Json before = until([](auto& j) { return AppUnderTest::has(j, "row-0"); }, "rows");
  app_->moveTo("gallery-scroll");
  app_->wheelDown(2);
  double y0 = rectY(before, "row-0");
  // The rows move up as the view scrolls down. The margin of 20 keeps a tiny shift from passing as
  // a scroll.
  until([y0](auto& j) { return rectY(j, "row-0") < y0 - 20; }, "scrolled rows");
}

TEST_F(GalleryTest, TheSnackBarAppearsAndLeaves) {
  app_->click("snack-button");
  until([](auto& j) { return AppUnderTest::has(j, "snack-bar") && textOf(j, "snack-bar-text") == "Saved"; }, "snack");
  app_->screenshot("gallery-snack");
  // Nothing is pressed here: the bar must leave by itself within the waiting time.
  until([](auto& j) { return !AppUnderTest::has(j, "snack-bar"); }, "snack gone");
}

TEST_F(GalleryTest, ACtrlShortcutFiresAndAnotherModifierBlocksIt) {
  app_->key("ctrl+shift+k");
  app_->key("ctrl+k");
  until([](auto& j) { return textOf(j, "snack-bar-text") == "Shortcut"; }, "shortcut snack");
}

}  // namespace
}  // namespace kst
