/*
 * Pins the theme's colours and the blending, easing and letter-spacing helpers to tables of inputs
 * and expected values, including the edges where clamping, rounding or a fallback decides the
 * result.
 */
#include "app/ui/tokens.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ks::app::Color;
using ks::app::ksTokens;

TEST(TokensTest, UnitColoursAndFillsByKind) {
  struct Case { std::optional<std::string_view> kind; uint32_t color, fill; };
  // A dgpu shares the gpu pair while an igpu has its own; tpu must get the same fallback pair as
  // no kind at all.
  const Case cases[] = {{"cpu", 0x4FC3F7, 0x1D6AAE}, {"gpu", 0xB388FF, 0xB473DE}, {"npu", 0x69F0AE, 0x1FA05A},
                        {"dgpu", 0xB388FF, 0xB473DE}, {"igpu", 0xFFB74D, 0xD47A1E}, {"tpu", 0x3E7A4E, 0x9A9AA3},
                        {std::nullopt, 0x3E7A4E, 0x9A9AA3}};
  for (const Case& c : cases) {
    EXPECT_EQ(ksTokens().unitColor(c.kind), Color::rgb(c.color)) << (c.kind ? *c.kind : "none");
    EXPECT_EQ(ksTokens().unitFill(c.kind), Color::rgb(c.fill)) << (c.kind ? *c.kind : "none");
  }
  EXPECT_EQ(ksTokens().background, Color::rgb(0x0A0B10));
  // Compares addresses: a null theme must yield the shared token object itself, not an equal copy.
  EXPECT_EQ(&ks::app::ks(nullptr), &ksTokens());
  ks::app::KsTheme theme = ks::app::buildTheme();
  EXPECT_EQ(&ks::app::ks(&theme), &ksTokens());
  EXPECT_EQ(theme.canvas, Color::rgb(0x0A0B10));
  EXPECT_EQ(theme.background, Color::rgb(0x121212));
}

TEST(TokensTest, LerpColorClampsRoundsHalvesAwayFromZeroAndIsOpaque) {
  // /usr/bin/python3 -c "import numpy as np; a=np.array([10,11,16]); b=np.array([124,128,140]); print(a+(b-a)*0.6)"
  // -> [78.4 81.2 90.4]; halves: a=(0,0,0) b=(1,3,5) t=0.5 -> [0.5 1.5 2.5] rounded away from zero 1 2 3
  struct Case { uint32_t a, b; double t; uint32_t want; };
  // Red in the first row is 10 + 114 * 0.6 = 78.4, so 78 or 0x4E; t of -2 and 7 must act as 0 and
  // 1.
  const Case cases[] = {{0x0A0B10, 0x7C808C, 0.6, 0x4E515A}, {0x000000, 0x010305, 0.5, 0x010203},
                        {0x0A0B10, 0x7C808C, -2, 0x0A0B10}, {0x0A0B10, 0x7C808C, 7, 0x7C808C},
                        {0x0A0B10, 0x7C808C, 0.5, 0x43464E}};
  for (const Case& c : cases) EXPECT_EQ(ks::app::lerpColor(Color::rgb(c.a), Color::rgb(c.b), c.t), Color::rgb(c.want)) << c.t;
  // Both ends have alpha 10, so 255 cannot come from blending.
  Color translucent{1, 2, 3, 10};
  EXPECT_EQ(ks::app::lerpColor(translucent, translucent, 0.5).a, 255);
}

TEST(TokensTest, EaseOutCubicAndTracked) {
  // 1 - (1 - 0.5)^3 = 0.875; unclamped, t = 4 would give 28.
  const std::pair<double, double> eases[] = {{0.5, 0.875}, {-3, 0}, {0, 0}, {1, 1}, {4, 1}};
  for (auto [t, want] : eases) EXPECT_DOUBLE_EQ(ks::app::easeOutCubic(t), want) << t;
  // Spaces go between characters, not bytes: the dash and × are multi-byte in UTF-8.
  const std::pair<const char*, const char*> texts[] = {{"", ""}, {"S", "S"}, {"SETTINGS", "S E T T I N G S"},
                                                       {"a—b×", "a — b ×"}};
  for (auto [in, want] : texts) EXPECT_EQ(ks::app::tracked(in), want) << in;
}

}  // namespace
