// The guard around action handlers: a failure that escapes a tap, a key, a timer or a post-frame
// callback goes to the failure reporter instead of ending the program, and the engine goes on.
#include "ui/handler_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/engine.h"

namespace {

using namespace ksui;

// n is read without a null check, so a key that is looked up for it must be in the tree.
Offset centre(const Node* n) { return {n->rect.x + n->rect.width / 2, n->rect.y + n->rect.height / 2}; }

void tap(Engine& e, const std::string& key) {
  Offset p = centre(e.find(key));
  e.pointerDown(p, 1);
  e.pointerUp(p, 1);
}

TEST(HandlerGuard, AFailureOfAnyHandlerGoesToTheReporterAndTheEngineGoesOn) {
  std::vector<std::string> reported;
  // The vector is declared before the subscription, so it outlives the callback that writes to it.
  Subscription reporter = setFailureReporter([&](const std::string& what) { reported.push_back(what); });
  Engine e;
  Media media;
  media.window = {200, 100};
  e.setMedia(media);
  int taps = 0;
  e.runApp(
      [&](BuildContext&) {
        auto failing = sized(50, 20);
        failing->key = "failing";
        failing->focusable = true;
        failing->on.onTap = [] { throw std::runtime_error("tap"); };
        failing->onActivate = [] { throw std::logic_error("activate"); };
        failing->on.onWheel = [](const PointerEvent&) -> bool { throw std::out_of_range("wheel"); };
        auto working = sized(50, 20);
        working->key = "working";
        working->on.onTap = [&] { ++taps; };
        return row({failing, working});
      },
      {{GDK_KEY_r, true, [] { throw std::invalid_argument("shortcut"); }}});
  // Taps and wheel events aim at node rectangles, so the tree needs a frame before the first of
  // them.
  e.drawFrame(0);

  tap(e, "failing");
  EXPECT_TRUE(e.keyPress(GDK_KEY_r, Modifiers{.ctrl = true})) << "a shortcut that failed was still used";
  // Return goes to the focused node, so focus has to be set before the key reaches onActivate.
  e.requestFocus("failing");
  e.keyPress(GDK_KEY_Return, {});
  e.wheel(centre(e.find("failing")), 0, 48);
  bool fired = false;
  Subscription timer = e.after(0, [&] {
    // Set before the throw: the loop below waits for this flag and would not end if the throw came
    // first.
    fired = true;
    throw 42;  // not a std::exception
  });
  while (!fired) g_main_context_iteration(nullptr, TRUE);
  // The callback waits for the next frame, which makes its failure the last one reported.
  e.scheduler().addPostFrameCallback([] { throw std::runtime_error("post-frame"); });
  e.drawFrame(16000);
  // One entry for each failure, in the order the events were sent. The thrown int has no what(),
  // so it is reported under a fixed text.
  EXPECT_EQ(reported, (std::vector<std::string>{"tap", "shortcut", "activate", "wheel", "unknown failure", "post-frame"}));

  tap(e, "working");
  EXPECT_EQ(taps, 1);
}

TEST(HandlerGuard, TheLatestReporterHearsAFailureAndAFailingReporterEndsNothing) {
  std::vector<std::string> outer, inner;
  Subscription first = setFailureReporter([&](const std::string& what) { outer.push_back(what); });
  {
    // This reporter takes over until its subscription is destroyed at the closing brace. The outer
    // one then hears failures again, so "one" and "two" land in different vectors.
    Subscription second = setFailureReporter([&](const std::string& what) { inner.push_back(what); });
    guarded([] { throw std::runtime_error("one"); });
  }
  guarded([] { throw std::runtime_error("two"); });
  EXPECT_EQ(inner, std::vector<std::string>{"one"});
  EXPECT_EQ(outer, std::vector<std::string>{"two"});

  Subscription failing = setFailureReporter([](const std::string&) { throw std::runtime_error("reporter"); });
  EXPECT_NO_THROW(guarded([] { throw std::runtime_error("three"); }));
  // A guarded call that has a result must still return something after a failure, here int{} or 0.
  // Without a failure the callable's own result comes through, as the 7 below does.
  EXPECT_EQ(guarded([]() -> int { throw std::runtime_error("four"); }), 0) << "a value-initialised stand-in";
  EXPECT_EQ(guarded([] { return 7; }), 7);
}

}  // namespace
