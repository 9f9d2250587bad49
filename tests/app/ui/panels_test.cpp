// The panel frame and its controls, driven off-screen by key and pointer.
#include "app/ui/panels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "core/config/legal_texts.h"
#include "tests/app/ui/hand_ticker.h"
#include "tests/ui/offscreen/pointer.h"

namespace {

using namespace ks::app;

// Its tickers never tick: the panels' motion stays where it starts.
MotionHost stillHost() { return kstest::handHost(nullptr); }

// Drives panels and their controls by pointer and key on an Engine that draws off-screen. open()
// puts a panel with a link and a button over an empty app; a test then sends input, calls frame()
// so the tree catches up, and checks nodes by key, the route count and the taps and closed
// counters. The fixture's Motion never ticks, so its fades hold their first colour, while the
// button's hover transition follows the frame times. The legal text tests replace the empty app
// with the document view itself.
class PanelTest : public ::testing::Test {
 protected:
  PanelTest() : motion(stillHost(), ksTokens(), 34) {
    // The hover test turns the last flag off to get transitions; with it on, the button takes its
    // new look in a single frame.
    engine.setMedia(ksui::Media{{368, 700}, 1, 1, true});
    engine.runApp([](ksui::BuildContext&) { return ksui::box(); });
    frame();
  }
  void frame() { engine.drawFrame(t += 16000); }
  void open(bool dismissible, std::function<void()> onEnter = {}, std::function<void()> onEscape = {}) {
    // The handlers are captured by copy because the builder can run again on later frames, after
    // open() has returned.
    showPanel(engine, [this, onEnter, onEscape](ksui::BuildContext&, PanelScope& scope) {
      return ksPanel(scope, {quietLink(engine, scope.motion(), "quiet", "Close", [&scope] { scope.close(); }),
                             panelButton(engine, "button", "Go", [this] { ++taps; })},
                     onEnter, onEscape, ksui::Edges::symmetric(34, 26), 340);
    }, &motion, {.dismissible = dismissible, .onClosed = [this] { ++closed; }});
    frame();
  }
  // Dereferences what find returns, so the key must be in the current tree; open() draws a frame
  // for that reason.
  ksui::Offset centre(const std::string& key) { return kst::centreOf(*engine.find(key)); }
  void tapAt(ksui::Offset p) {
    kst::tapAt(engine, p);
    frame();
  }
  ksui::Engine engine;
  Motion motion;
  int64_t t = 0;
  int taps = 0, closed = 0;
};

TEST(ControlStateTest, ANewEngineStartsWithNoHoverOrPressEvenAtTheAddressOfAGoneOne) {
  for (int i = 0; i < 3; ++i) {
    // The engine dies at the end of each pass, so the allocator may hand its address to the next
    // one. State kept in a table by address would then carry over the hover and press set below.
    auto engine = std::make_unique<ksui::Engine>();
    EXPECT_FALSE(engine->controlState("button").hover) << "engine " << i;
    EXPECT_FALSE(engine->controlState("button").pressed) << "engine " << i;
    engine->controlState("button") = {true, true};
    EXPECT_TRUE(engine->controlState("button").pressed) << "kept across calls of one engine";
  }
}

TEST_F(PanelTest, EnterAndEscapeCloseAPanelWithoutHandlersAndCallTheirHandlersOtherwise) {
  struct Case { unsigned key; bool withHandlers; int entered, escaped; size_t routesAfter; };
  // Without handlers each of the three keys closes the panel and leaves 0 routes. With handlers
  // the key calls its own one and the panel stays, so 1 route remains.
  const Case cases[] = {{GDK_KEY_Escape, false, 0, 0, 0}, {GDK_KEY_Return, false, 0, 0, 0},
                        {GDK_KEY_KP_Enter, false, 0, 0, 0}, {GDK_KEY_Return, true, 1, 0, 1},
                        {GDK_KEY_Escape, true, 0, 1, 1}};
  for (const Case& c : cases) {
    int entered = 0, escaped = 0;
    // The handlers refer to this pass's counters, so a panel still open is popped before the pass
    // ends.
    open(true, c.withHandlers ? std::function<void()>([&] { ++entered; }) : nullptr,
         c.withHandlers ? std::function<void()>([&] { ++escaped; }) : nullptr);
    engine.keyPress(c.key, {});
    frame();
    EXPECT_EQ(entered, c.entered) << c.key;
    EXPECT_EQ(escaped, c.escaped) << c.key;
    EXPECT_EQ(engine.routeCount(), c.routesAfter) << c.key;
    while (engine.routeCount() > 0) engine.pop();
    frame();
  }
}

TEST_F(PanelTest, OnlyADismissiblePanelClosesOnATapOutsideAndTapsOnTheCardNeverDo) {
  // With false, the tap outside leaves the route and Escape closes it. With true, the tap closes
  // it and Escape then meets no panel. Each pass therefore reports one close, which makes the 2 at
  // the end.
  for (bool dismissible : {false, true}) {
    open(dismissible);
    tapAt(centre("panel"));
    EXPECT_EQ(engine.routeCount(), 1u) << "a tap on the card itself";
    tapAt({4, 4});
    EXPECT_EQ(engine.routeCount(), dismissible ? 0u : 1u) << dismissible;
    engine.keyPress(GDK_KEY_Escape, {});
    frame();
    EXPECT_EQ(engine.routeCount(), 0u) << "Escape still closes it";
  }
  EXPECT_EQ(closed, 2);
}

TEST_F(PanelTest, TheButtonFaceEasesToItsHoverColourOver120MsAndThenDrawsNoFrames) {
  engine.setMedia(ksui::Media{{368, 700}, 1, 1, false});
  open(true);
  // Twelve frames are 192 ms. The fade has to be over, or its ticker could still be running at the
  // check below.
  for (int i = 0; i < 12; ++i) frame();  // the panel fades in
  engine.pointerMove(centre("button"));
  frame();  // the hover starts the face's transition
  // Four frames after the one that started the transition make 64 ms, so a linear mix stands at
  // 64/120, about 53%. Four more make 128 ms, past the end, and the colour is exact.
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(engine.find("button-face")->fill, ksui::mix(ksTokens().button, ksTokens().buttonHover, 64.0 / 120));
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(engine.find("button-face")->fill, ksTokens().buttonHover);
  // Gives the finished transition one more frame to drop its ticker; one left active would keep
  // the engine drawing for nothing.
  frame();
  EXPECT_FALSE(engine.scheduler().hasActiveTickers());
  engine.pointerLeave();  // leaves no hover behind
  frame();
}

TEST_F(PanelTest, APressDraggedOffTheButtonClearsItsStateAndReportsNoTap) {
  open(true);
  ksui::Offset c = centre("button");
  ksui::Color rest = engine.find("button")->children[0]->fill.value();
  engine.pointerMove(c);
  frame();
  engine.pointerDown(c, 1);
  frame();
  EXPECT_EQ(engine.controlState("button").pressed, true);
  EXPECT_EQ(engine.find("button")->children[0]->fill, ksTokens().buttonPressed);
  EXPECT_EQ(engine.find("button")->padding.top, 2) << "the face sinks by a pixel";
  // The move comes before the release, so leaving the button is what cancels the press, and the
  // release outside has nothing left to activate.
  engine.pointerMove({4, 4});
  engine.pointerUp({4, 4}, 1);
  frame();
  EXPECT_FALSE(engine.controlState("button").pressed);
  EXPECT_FALSE(engine.controlState("button").hover);
  EXPECT_EQ(engine.find("button")->children[0]->fill, rest);
  EXPECT_EQ(taps, 0);
  // A complete tap afterwards shows that the cancelled press left nothing stuck.
  tapAt(centre("button"));
  EXPECT_EQ(taps, 1);
}

TEST_F(PanelTest, AQuietLinkBrightensAtOnceAndFadesBackThroughItsFlash) {
  open(true);
  ksui::Offset c = centre("quiet");
  engine.pointerMove(c);
  frame();
  EXPECT_EQ(engine.find("quiet")->color, ksTokens().muted);
  engine.pointerMove({4, 4});
  frame();
  // The flash is filed under the link's key and its label, joined by a colon. As the ticker never
  // ticks, the fade stays at its start and the colour below can be compared exactly.
  ASSERT_TRUE(motion.flashColor("quiet:Close")) << "leaving starts the fade";
  EXPECT_EQ(engine.find("quiet")->color, ksTokens().muted) << "the fade starts from the hover colour";
  engine.pointerMove(c);
  frame();
  EXPECT_FALSE(motion.flashColor("quiet:Close")) << "entering again drops the fade";
  // The same colour as during the fade, but now from the hover, which is why the flash is checked
  // separately.
  EXPECT_EQ(engine.find("quiet")->color, ksTokens().muted);
}

TEST_F(PanelTest, TheLegalTextScrollsInABoxNoTallerThanSixTenthsOfTheWindow) {
  struct Case { std::string text; bool capped; };
  for (const Case& c : {Case{std::string(ks::termsOfUseText()), true}, Case{"Short.", false}}) {
    engine.runApp([&](ksui::BuildContext& ctx) {
      return legalDocumentView("TERMS OF USE", c.text, "Back", [] {}, 300, ctx.media().window.height);
    });
    frame();
    ksui::Node* box = engine.find("legal-scroll:TERMS OF USE");
    ASSERT_TRUE(box);
    EXPECT_LE(box->rect.height, 0.6 * 700 + 1e-9);
    // One pixel of slack keeps rounding in the layout from counting as overflow.
    EXPECT_EQ(box->contentHeight > box->rect.height + 1, c.capped);
    // The box ends on a whole line: 0.6 × 700 = 420 would cut the 31st line of 13.75 px in half.
    double lines = box->rect.height / KsType::quiet().size / KsType::quiet().lineHeight;
    // For the long text 30 lines make 412.5 px, the most that fits under 420, and 412.5 / 11 /
    // 1.25 gives 30 again.
    EXPECT_DOUBLE_EQ(lines, std::round(lines)) << box->rect.height;
    EXPECT_EQ(box->edgeFade.has_value(), c.capped) << "a box that scrolls shows that more follows";
    EXPECT_TRUE(engine.find("legal:TERMS OF USE"));
    EXPECT_TRUE(engine.find("legal-text:TERMS OF USE")->selectable);
  }
}

TEST_F(PanelTest, TheLegalTextHasTheSelectionMenu) {
  engine.background = ksTokens().background;
  engine.selectionMenu.text = KsType::quiet();  // as the shell sets it
  engine.runApp([&](ksui::BuildContext& ctx) {
    return legalDocumentView("PRIVACY POLICY", std::string(ks::privacyPolicyText()), "Back", [] {}, 300,
                             ctx.media().window.height);
  });
  frame();
  ksui::Node* text = engine.find("legal-text:PRIVACY POLICY");
  ASSERT_TRUE(text);
  ksui::Offset p{text->rect.x + 40, text->rect.y + 20};
  engine.pointerMove(p);
  // Button 3 is the right mouse button, which opens the menu for the text under the pointer.
  engine.pointerDown(p, 3);
  engine.pointerUp(p, 3);
  for (int i = 0; i < 12; ++i) frame();
  ASSERT_TRUE(engine.find("menu-item-select-all"));
  std::filesystem::create_directories(std::string(KS_TEST_BIN_DIR) + "/../ui-shots");
  cairo_surface_write_to_png(engine.surface(), (std::string(KS_TEST_BIN_DIR) + "/../ui-shots/legal-menu.png").c_str());
  tapAt(centre("menu-item-select-all"));
  // Compares the full text, so lines outside the visible box have to be selected too.
  EXPECT_EQ(engine.selectedText(), std::string(ks::privacyPolicyText()));
}

// The focus ring of a text link stands clear of its letters; the button's stays on its face.
TEST_F(PanelTest, TheFocusRingOfALinkLeavesRoomAroundItsText) {
  open(true);
  engine.requestFocus("quiet");
  engine.keyPress(GDK_KEY_Shift_L, {});  // any key shows the ring
  frame();
  ksui::Rect r = engine.find("quiet")->rect;
  cairo_surface_flush(engine.surface());
  auto pixel = [&](double x, double y) {
    auto* row = cairo_image_surface_get_data(engine.surface()) + int(y) * cairo_image_surface_get_stride(engine.surface());
    return ksui::Color::rgb(reinterpret_cast<uint32_t*>(row)[int(x)] & 0xFFFFFF);
  };
  // At half height the samples meet the ring's straight sides, away from its corners.
  double cy = r.y + r.height / 2;
  EXPECT_EQ(pixel(r.x - 4, cy), ksTokens().link) << "the ring's left side, 4 px before the text";
  // This pixel spans 3 to 4 px past the right edge, the mirror image of x − 4 on the left.
  EXPECT_EQ(pixel(r.right() + 3, cy), ksTokens().link);
  EXPECT_NE(pixel(r.x, cy), ksTokens().link) << "nothing of it on the first letter";
}

}  // namespace
