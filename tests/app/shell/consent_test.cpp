// The consent screen off-screen: its links, the documents it opens and its answers.
#include "app/shell/consent.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "core/config/legal_texts.h"
#include "tests/ui/offscreen/pointer.h"
#include "ui/engine.h"

namespace {

using namespace ks::app;

class ConsentScreenTest : public ::testing::Test {
 protected:
  // Media goes in before runApp, so the first frame is already laid out for a window of 368 x 700.
  ConsentScreenTest() { engine.setMedia(ksui::Media{{368, 700}, 1, 1, true}); }
  void frame() { engine.drawFrame(t += 16000); }
  // Draws a frame after the tap so that its effect can be checked. A failed ASSERT here leaves
  // only this helper; the calling test goes on.
  void tap(const std::string& key) {
    ASSERT_TRUE(kst::tapKey(engine, key)) << key;
    frame();
  }
  ksui::Engine engine;
  int64_t t = 0;
};

TEST_F(ConsentScreenTest, TheConsentScreenReadsADocumentAndComesBackWithNothingAccepted) {
  int accepted = 0, declined = 0;
  ConsentActions actions{[&] { ++accepted; }, [&] { ++declined; }};
  engine.runApp([&](ksui::BuildContext& ctx) { return consentScreen(ctx, actions); });
  frame();
  ASSERT_TRUE(engine.find("consent"));
  EXPECT_EQ(engine.find("consent")->rect.width, 320) << "a window 368 wide less 24 on each side";
  tap("read-privacy");
  ASSERT_TRUE(engine.find("legal:PRIVACY POLICY"));
  EXPECT_EQ(engine.find("legal-text:PRIVACY POLICY")->text, std::string(ks::privacyPolicyText()));
  EXPECT_FALSE(engine.find("consent"));
  tap("legal-close");
  ASSERT_TRUE(engine.find("consent"));
  EXPECT_EQ(accepted + declined, 0);
  // Space on the focused link accepts without a pointer. The actions only count, so the consent
  // screen stays open and can be declined right after, which gives one of each.
  engine.requestFocus("consent-accept");
  engine.keyPress(GDK_KEY_space, {});
  tap("consent-decline");
  EXPECT_EQ(accepted, 1) << "its links are reached by keyboard focus";
  EXPECT_EQ(declined, 1);
}

// The document being read belongs to its engine: one made in the very storage of a gone one starts on
// the consent text.
TEST(ConsentTest, AnEngineInTheStorageOfAGoneOneStartsOnTheConsentText) {
  alignas(ksui::Engine) unsigned char storage[sizeof(ksui::Engine)];
  ConsentActions actions{[] {}, [] {}};
  // The second and third engines are the real check: each starts at an address whose last engine
  // was destroyed with the terms still open.
  for (int i = 0; i < 3; ++i) {
    auto* e = new (storage) ksui::Engine();
    e->setMedia(ksui::Media{{368, 700}, 1, 1, true});
    e->runApp([&](ksui::BuildContext& ctx) { return consentScreen(ctx, actions); });
    int64_t t = 0;
    e->drawFrame(t += 16000);
    EXPECT_TRUE(e->find("consent")) << "engine " << i;
    ASSERT_TRUE(kst::tapKey(*e, "read-terms")) << "engine " << i;
    e->drawFrame(t += 16000);
    EXPECT_TRUE(e->find("legal:TERMS OF USE")) << "engine " << i;
    // Placement new needs an explicit destructor call, and it must come before the storage is used
    // again.
    e->~Engine();
  }
}

}  // namespace
