// The engine off-screen: frames, tickers, input, focus, routes and the gallery's geometry and pixels.
#include "ui/engine.h"

#include <gtest/gtest.h>

#include "tests/ui/gallery/gallery.h"
#include "ui/widgets.h"

namespace {

using namespace ksui;

std::string pixelAt(cairo_surface_t* s, double x, double y) {
  cairo_surface_flush(s);
  auto* row = cairo_image_surface_get_data(s) + int(y) * cairo_image_surface_get_stride(s);
  uint32_t v = reinterpret_cast<uint32_t*>(row)[int(x)];
  return Color::rgb(v & 0xFFFFFF).hex();
}

Offset centre(Node* n) { return {n->rect.x + n->rect.width / 2, n->rect.y + n->rect.height / 2}; }

class GalleryEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.setMedia(Media{{368, 800}});
    gallery::runGallery(engine);
    frame();
  }
  void frame() { engine.drawFrame(t += 16000); }
  std::string status() { return engine.find("status")->text; }
  Engine engine;
  int64_t t = 0;
};

TEST(FrameSchedulerTest, PhasesTickersAndPostFrameCallbacksInOrder) {
  FrameScheduler s;
  int requests = 0;
  s.setFrameRequester([&] { ++requests; });
  std::vector<std::string> log;
  Ticker ticker(s, [&](int64_t elapsed) {
    log.push_back("tick " + std::to_string(elapsed));
    EXPECT_EQ(s.phase(), SchedulerPhase::TransientCallbacks);
  });
  ticker.start();
  s.addPostFrameCallback([&] {
    log.push_back("post");
    EXPECT_EQ(s.phase(), SchedulerPhase::PostFrameCallbacks);
    s.addPostFrameCallback([&] { log.push_back("next frame's post"); });
  });
  s.handleFrame(1000, [&] { log.push_back("draw"); EXPECT_TRUE(s.inFrame()); });
  s.handleFrame(1500, nullptr);
  ticker.stop();
  int before = requests;
  s.handleFrame(2000, nullptr);
  EXPECT_EQ(requests, before) << "an idle scheduler asked for another frame";
  EXPECT_EQ(log, (std::vector<std::string>{"tick 0", "draw", "post", "tick 500", "next frame's post"}));
  s.endOfFrame([&] { log.push_back("end"); });
  EXPECT_TRUE(s.framePending());
}

TEST_F(GalleryEngine, PinsTheGalleryRectanglesTextWidthsAndColours) {
  Node* content = engine.find("content");
  EXPECT_EQ(content->rect, (Rect{0, 0, 312, content->rect.height}));
  Node* heading = engine.find("heading");
  EXPECT_EQ(heading->rect.x, 16);
  EXPECT_EQ(heading->rect.y, 16);
  EXPECT_EQ(heading->rect.width, 280) << "stretched across the column";
  EXPECT_NEAR(heading->layout->width(), measureText("ksui gallery", {{"Roboto"}, 19, 700}), 1e-9);
  EXPECT_DOUBLE_EQ(heading->rect.height, 19 * 1.25);
  Node* a = engine.find("button-a");
  Node* b = engine.find("button-b");
  EXPECT_DOUBLE_EQ(b->rect.x, a->rect.right() + 8);
  EXPECT_DOUBLE_EQ(a->rect.height, 14 * 1.25 + 16);
  EXPECT_EQ(pixelAt(engine.surface(), a->rect.x + 8, a->rect.y + 3), "#0A6BD6");
  EXPECT_EQ(pixelAt(engine.surface(), 340, 790), "#0A0B10");
  Node* fittedText = engine.find("fitted")->children.front().get();
  EXPECT_NEAR(fittedText->rect.width, 280, 1e-9) << "scaled to the column's inner width";
  Node* para = engine.find("paragraph");
  EXPECT_EQ(para->rect.width, 280);
  EXPECT_GT(para->layout->lineCount(), 1);
}

TEST_F(GalleryEngine, TabTraversesInTreeOrderAndEnterActivates) {
  std::vector<std::string> order;
  for (int i = 0; i < 8; ++i) {
    engine.keyPress(GDK_KEY_Tab, {});
    order.push_back(engine.focusedKey());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"button-a", "button-b", "open-dialog", "menu-button", "snack-button",
                                             "gallery-switch", "selectable", "gallery-scroll"}));
  engine.keyPress(GDK_KEY_ISO_Left_Tab, {false, true});
  EXPECT_EQ(engine.focusedKey(), "selectable");
  engine.requestFocus("button-b");
  engine.keyPress(GDK_KEY_KP_Enter, {});
  frame();
  EXPECT_EQ(status(), "activations 1 · menu none");
  engine.keyPress(GDK_KEY_Return, {false, false, true});  // Alt+Enter is not an activation
  frame();
  EXPECT_EQ(status(), "activations 1 · menu none");
}

TEST_F(GalleryEngine, ATapNeedsDownAndUpOnTheSameNode) {
  Node* a = engine.find("button-a");
  Node* b = engine.find("button-b");
  Offset pa = centre(a), pb = centre(b);
  engine.pointerDown(pa, 1);
  engine.pointerUp(pb, 1);
  engine.pointerDown(pa, 1);
  engine.pointerUp(pa, 1);
  frame();
  EXPECT_EQ(status(), "activations 1 · menu none");
}

// A frame between press and release rebuilds the tree: a tappable node without a key (the hit area
// around a keyed label) still gets its tap.
TEST(EngineTapTest, ATapSurvivesARebuildBetweenDownAndUp) {
  Engine e;
  e.setMedia(Media{{200, 200}});
  int taps = 0, other = 0;
  e.runApp([&](BuildContext&) {
    auto area = [](std::function<void()> f) {
      NodePtr n = sized(100, 40);
      n->on.onTap = std::move(f);
      return n;
    };
    NodePtr a = area([&] { ++taps; }), b = area([&] { ++other; });
    return column({a, b});
  });
  int64_t t = 0;
  e.drawFrame(t += 16000);
  const Offset first{50, 20};
  e.pointerDown(first, 1);
  e.markNeedsBuild();
  e.drawFrame(t += 16000);
  e.pointerUp(first, 1);
  EXPECT_EQ(taps, 1) << "the rebuild lost the tap";
  EXPECT_EQ(other, 0);
}

// A tap is the press and the release on one node: unkeyed nodes are told apart by every index of their
// path, keyed ones by their own key, which also carries them across a rebuild that moves them.
TEST(EngineTapTest, PressAndReleaseMustFindTheSameNode) {
  struct Case {
    const char* down;
    const char* up;
    bool moveKeyed;  // the rebuild between press and release puts a node before "e" and "f"
    const char* tapped;
  };
  const Case cases[] = {
      {"a", "a", false, "a"},
      {"a", "b", false, ""},  // siblings: only the last index differs
      {"a", "c", false, ""},  // cousins: only an inner index differs
      {"e", "f", false, ""},  // keyed siblings inside one keyed row
      {"e", "e", true, "e"},  // its key finds it at its new place
  };
  for (const Case& c : cases) {
    Engine e;
    e.setMedia(Media{{300, 200}});
    std::string tapped;
    bool moved = false;
    // A tap area with a label that takes the hit, as a button's text does. The label of an unkeyed
    // area carries the key the test finds it by; a keyed area's label has none.
    auto area = [&](const std::string& name, bool keyedArea) {
      NodePtr label = sized(10, 10);
      label->fill = Color{0, 0, 0, 255};
      NodePtr n = sized(60, 40, keyedArea ? label : keyed(name + "-label", label));
      n->on.onTap = [&tapped, name] { tapped = name; };
      return keyedArea ? keyed(name, n) : n;
    };
    e.runApp([&](BuildContext&) {
      std::vector<NodePtr> pair;
      if (moved) pair.push_back(sized(30, 40));
      pair.push_back(area("e", true));
      pair.push_back(area("f", true));
      return column({row({area("a", false), area("b", false)}), row({area("c", false)}), keyed("pair", row(pair))});
    });
    int64_t t = 0;
    e.drawFrame(t += 16000);
    auto at = [&](const std::string& name) {
      const Node* n = e.find(name) ? e.find(name) : e.find(name + "-label");
      return Offset{n->rect.x + 5, n->rect.y + 5};
    };
    e.pointerDown(at(c.down), 1);
    moved = c.moveKeyed;
    e.markNeedsBuild();
    e.drawFrame(t += 16000);
    e.pointerUp(at(c.up), 1);
    EXPECT_EQ(tapped, c.tapped) << c.down << " then " << c.up;
  }
}

TEST_F(GalleryEngine, ShortcutsNeedTheirExactModifiers) {
  struct Case { Modifiers mods; bool fires; };
  for (const Case& k : {Case{{true}, true}, Case{{true, true}, false}, Case{{false}, false}, Case{{true, false, true}, false}}) {
    Engine e;
    e.setMedia(Media{{368, 800}});
    gallery::runGallery(e);
    e.drawFrame(0);
    e.keyPress(GDK_KEY_K, k.mods);  // upper-case keyvals count as their letter
    EXPECT_EQ(e.snackBarVisible(), k.fires) << k.mods.ctrl << k.mods.shift << k.mods.alt;
  }
}

TEST_F(GalleryEngine, RoutesBlockInputBelowAndEscapeOrTheBarrierPopsThem) {
  Offset pa = centre(engine.find("button-a"));
  engine.keyPress(GDK_KEY_Tab, {});
  engine.pointerDown(centre(engine.find("open-dialog")), 1);
  engine.pointerUp(centre(engine.find("open-dialog")), 1);
  frame();
  ASSERT_EQ(engine.routeCount(), 1u);
  EXPECT_EQ(engine.focusedKey(), "");
  engine.keyPress(GDK_KEY_Tab, {});
  EXPECT_EQ(engine.focusedKey(), "dialog-close") << "focus stays inside the top route";
  engine.pointerDown(pa, 1);  // on the barrier, over button-a
  engine.pointerUp(pa, 1);
  EXPECT_EQ(engine.routeCount(), 0u);
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(status(), "activations 0 · menu none");
  EXPECT_EQ(engine.focusedKey(), "button-a") << "focus comes back to where it was";
}

TEST_F(GalleryEngine, TheMenuHandsBackTheChosenValue) {
  engine.pointerDown(centre(engine.find("menu-button")), 1);
  engine.pointerUp(centre(engine.find("menu-button")), 1);
  for (int i = 0; i < 10; ++i) frame();
  Node* two = engine.find("menu-item-two");
  ASSERT_TRUE(two);
  EXPECT_LE(engine.find("menu")->rect.right(), 368);
  engine.pointerDown(centre(two), 1);
  engine.pointerUp(centre(two), 1);
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(status(), "activations 0 · menu two");
  EXPECT_EQ(engine.routeCount(), 0u);
}

TEST_F(GalleryEngine, SelectionIsUtf8AwareAndTheWheelScrolls) {
  engine.pointerDown(centre(engine.find("selectable")), 1);
  engine.pointerUp(centre(engine.find("selectable")), 1);
  engine.keyPress(GDK_KEY_a, {true});
  EXPECT_EQ(engine.selectedText(), gallery::kLongText);
  Node* sel = engine.find("selectable");
  engine.pointerDown({sel->rect.x + 1, sel->rect.y + 5}, 1);
  engine.pointerMove({sel->rect.x + sel->rect.width * 0.5, sel->rect.y + 5});
  engine.pointerUp({sel->rect.x + sel->rect.width * 0.5, sel->rect.y + 5}, 1);
  std::string part = engine.selectedText();
  EXPECT_FALSE(part.empty());
  EXPECT_TRUE(g_utf8_validate(part.data(), gssize(part.size()), nullptr)) << "cut inside a character";
  double y0 = engine.find("row-0")->rect.y;
  engine.wheel(centre(engine.find("gallery-scroll")), 0, 48);
  frame();
  EXPECT_DOUBLE_EQ(engine.find("row-0")->rect.y, y0 - 48);
}

TEST_F(GalleryEngine, AnIdleEngineAsksForNoFrames) {
  int requests = 0;
  engine.scheduler().setFrameRequester([&] { ++requests; });
  for (int i = 0; i < 3; ++i) frame();  // the indeterminate bar animates
  Engine quiet;
  quiet.setMedia(Media{{100, 100}});
  int quietRequests = 0;
  quiet.scheduler().setFrameRequester([&] { ++quietRequests; });
  quiet.runApp([](BuildContext&) { return text("still", gallery::kBody, {}); });
  quiet.drawFrame(0);
  quiet.drawFrame(16000);
  int after = quietRequests;
  quiet.drawFrame(32000);
  EXPECT_EQ(quietRequests, after);
  EXPECT_EQ(quiet.builds(), 1);
  EXPECT_GT(requests, 0);
}

struct NoteClipboard : Clipboard {
  std::vector<std::string> texts;
  void setText(const std::string& t) override { texts.push_back(t); }
  std::optional<std::string> text() override { return texts.empty() ? std::nullopt : std::optional(texts.back()); }
};

TEST(SelectionMenuTest, ARightClickOffersCopyGreyedUntilSelectAllAndKeepsTheSelection) {
  Engine e;
  auto clip = std::make_shared<NoteClipboard>();
  e.plugins().add<Clipboard>(PluginRegistry::kClipboard, clip);
  e.setMedia(Media{{300, 200}});
  const std::string words = "Terms of use, section one.";
  e.runApp([&](BuildContext&) {
    auto p = paragraph(words, {{"Roboto"}, 12}, {200, 200, 200, 255});
    p->key = "doc";
    p->selectable = true;
    return padded(Edges::all(10), p);
  });
  int64_t t = 0;
  auto frames = [&] { for (int i = 0; i < 12; ++i) e.drawFrame(t += 16000); };
  auto click = [&](Offset p, int button) { e.pointerMove(p); e.pointerDown(p, button); e.pointerUp(p, button); frames(); };
  frames();
  Offset inText = centre(e.find("doc"));
  click(inText, 3);
  ASSERT_EQ(e.routeCount(), 1u) << "the menu opened";
  Node* copy = e.find("menu-item-copy");
  ASSERT_TRUE(copy) << "nothing selected: Copy shows, greyed";
  EXPECT_EQ(copy->label, "disabled");
  EXPECT_EQ(copy->children.front()->color, e.selectionMenu.disabledColor);
  EXPECT_FALSE(copy->focusable);
  click(centre(copy), 1);
  EXPECT_EQ(e.routeCount(), 1u) << "a click on it does nothing";
  EXPECT_TRUE(clip->texts.empty());
  ASSERT_TRUE(e.find("menu-item-select-all"));
  EXPECT_GE(e.find("menu")->rect.x, inText.x - 1) << "it opens at the pointer";
  click(centre(e.find("menu-item-select-all")), 1);
  EXPECT_EQ(e.routeCount(), 0u);
  EXPECT_EQ(e.selectedText(), words);
  click(inText, 3);
  EXPECT_EQ(e.selectedText(), words) << "a right click keeps the selection";
  ASSERT_TRUE(e.find("menu-item-copy"));
  EXPECT_EQ(e.find("menu-item-copy")->children.front()->color, e.selectionMenu.color);
  click(centre(e.find("menu-item-copy")), 1);
  EXPECT_EQ(clip->texts, std::vector<std::string>{words});
  click(inText, 1);
  EXPECT_EQ(e.selectedText(), "") << "a plain click still clears it";
}

// A scroll box with cues fades into its colour at the edge where more content lies and shows a thumb.
TEST(ScrollCuesTest, TheFadeFollowsWhereMoreContentLiesAndTheThumbWhereTheViewIs) {
  Engine e;
  e.setMedia(Media{{100, 200}});
  const Color fade{0, 0, 255, 255}, thumb{255, 0, 0, 255};
  bool cues = true;
  e.runApp([&](BuildContext&) {
    auto content = sized(100, 400);
    content->fill = Color{255, 255, 255, 255};
    auto s = scroll("box", content);
    s->height = 100;
    if (cues) {
      s->edgeFade = fade;
      s->fadeHeight = 20;
      s->scrollThumb = thumb;
    }
    return column({s});
  });
  int64_t t = 0;
  e.drawFrame(t += 16000);
  // Nearly the fade colour at the very edge, untouched a fade's height away.
  auto faded = [&](double y) {
    cairo_surface_flush(e.surface());
    auto* row = cairo_image_surface_get_data(e.surface()) + int(y) * cairo_image_surface_get_stride(e.surface());
    return (reinterpret_cast<uint32_t*>(row)[50] >> 16 & 0xFF) < 0x20;  // red mostly gone: blue over white
  };
  EXPECT_TRUE(faded(99)) << "bottom edge: more follows";
  EXPECT_EQ(pixelAt(e.surface(), 50, 78), "#FFFFFF");
  EXPECT_EQ(pixelAt(e.surface(), 50, 1), "#FFFFFF") << "top edge: nothing above";
  EXPECT_EQ(pixelAt(e.surface(), 98, 5), "#FF0000") << "the thumb at the top";
  EXPECT_EQ(pixelAt(e.surface(), 98, 60), "#FFFFFF") << "a quarter of the track long";
  e.setScrollOffset("box", 300);
  e.drawFrame(t += 16000);
  EXPECT_EQ(pixelAt(e.surface(), 50, 99), "#FFFFFF") << "the end: no fade below";
  EXPECT_TRUE(faded(0)) << "but above";
  EXPECT_EQ(pixelAt(e.surface(), 98, 95), "#FF0000") << "the thumb at the bottom";
  cues = false;
  e.markNeedsBuild();
  e.drawFrame(t += 16000);
  EXPECT_EQ(pixelAt(e.surface(), 50, 0), "#FFFFFF") << "no cues unless asked";
}

// Hover and press state belong to their engine: one made in the very storage of a gone one, with
// the same keys, starts with none.
TEST(ControlStateTest, AnEngineInTheStorageOfAGoneOneStartsWithNoHoverOrPress) {
  alignas(Engine) unsigned char storage[sizeof(Engine)];
  for (int i = 0; i < 3; ++i) {
    Engine* e = new (storage) Engine();
    EXPECT_FALSE(e->controlState("button").hover) << "engine " << i;
    EXPECT_FALSE(e->controlState("button").pressed) << "engine " << i;
    e->controlState("button") = {true, true};
    EXPECT_TRUE(e->controlState("button").pressed) << "kept across calls of one engine";
    Engine other;
    EXPECT_FALSE(other.controlState("button").hover) << "engines share no state";
    e->~Engine();
  }
}

// The frame clock: the scheduler's time is the frame's, and an indeterminate progress bar's stripe
// moves with it (one sweep every 1.5 s), so frames 1.5 s apart paint the same bar.
TEST(FrameClockTest, TheProgressStripeFollowsTheFrameTimes) {
  Engine e;
  e.setMedia(Media{{100, 10}});
  e.runApp([&e](BuildContext&) {
    auto bar = progressBar("busy", std::nullopt, &e.scheduler(), ProgressColors{Color::rgb(0), Color::rgb(0xFFFFFF)}, 10);
    bar->width = 100;
    return bar;
  });
  auto row = [&](int64_t us) {
    e.drawFrame(us);
    EXPECT_EQ(e.scheduler().nowUs(), us);
    EXPECT_DOUBLE_EQ(e.scheduler().nowSeconds(), double(us) / 1e6);
    std::string out;
    for (double x = 5; x < 100; x += 10) out += pixelAt(e.surface(), x, 5) == "#000000" ? '.' : '#';
    return out;
  };
  const std::string early = row(300000), mid = row(1050000), later = row(1800000);
  EXPECT_EQ(early, later) << "1.5 s apart";
  EXPECT_NE(early, mid);
  EXPECT_EQ(mid, row(2550000));
}

// A keyed fill that changes eases over its time from the colour shown at that moment, costs repaints
// but no rebuilds, and leaves no frames behind; with animations off it jumps.
TEST(TransitionTest, AChangedFillEasesFromTheShownColourAndThenStops) {
  struct Case { bool disableAnimations; std::vector<std::pair<int64_t, std::string>> expected; };
  // Black to white over 100 ms from t = 16 ms; at 66 ms (half-way, #808080) the target turns black
  // again and the way back starts from grey.
  const std::vector<Case> cases = {
      {false, {{16, "#000000"}, {41, "#404040"}, {66, "#808080"}, {116, "#404040"}, {166, "#000000"}}},
      {true, {{16, "#FFFFFF"}, {41, "#FFFFFF"}, {66, "#000000"}, {116, "#000000"}, {166, "#000000"}}},
  };
  for (const Case& c : cases) {
    Engine e;
    e.setMedia(Media{{40, 40}, 1, 1, c.disableAnimations});
    Color fill = Color::rgb(0);
    e.runApp([&](BuildContext&) {
      auto n = sized(40, 40);
      n->key = "face";
      n->fill = fill;
      n->fillTransitionMs = 100;
      return n;
    });
    e.drawFrame(0);
    fill = Color::rgb(0xFFFFFF);
    e.markNeedsBuild();
    for (const auto& [ms, colour] : c.expected) {
      if (ms == 66) {
        fill = Color::rgb(0);
        e.markNeedsBuild();
      }
      e.drawFrame(ms * 1000);
      EXPECT_EQ(pixelAt(e.surface(), 20, 20), colour) << ms << " ms, animations off " << c.disableAnimations;
    }
    EXPECT_EQ(e.builds(), 3) << "a moving colour needs no rebuild";
    e.drawFrame(182000);
    e.drawFrame(198000);
    EXPECT_FALSE(e.scheduler().hasActiveTickers()) << "frames went on after the transition ended";
  }
}

}  // namespace
