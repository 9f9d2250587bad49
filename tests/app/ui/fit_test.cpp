// Type styles, text fitting, the text-layout cache, MeasureSize and the layout metrics.
#include "app/ui/fit.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "app/ui/focusable.h"
#include "app/ui/layout_metrics.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "ui/engine.h"

namespace {

using namespace ks::app;

// Checks the text styles, fitting helpers, layout cache, layout metrics, focus ring and colour
// tokens against what Pango measures and cairo paints. The text tests call the helpers directly;
// the others build an Engine, give runApp a builder and read the outcome after drawFrame, whose
// times are in microseconds. Builders capture locals by reference, so a test feeds new input by
// changing a local and marking a rebuild. The layout cache is one shared instance, so its test
// empties it first.
TEST(TypeTest, TheNineStylesResolveToInstalledFamiliesAtTheirSizes) {
  struct Case { const TextStyle& style; double size; int weight; const char* family; };
  const Case cases[] = {{KsType::tiny(), 9, 400, "JetBrains Mono"}, {KsType::axis(), 9, 400, "Roboto"},
                        {KsType::overline(), 10, 700, "Roboto"},   {KsType::tagline(), 10, 400, "Roboto"},
                        {KsType::chip(), 11, 700, "Roboto"},       {KsType::quiet(), 11, 400, "Roboto"},
                        {KsType::num(), 11, 400, "JetBrains Mono"}, {KsType::value(), 15, 400, "Roboto"},
                        {KsType::button(), 19, 700, "Roboto"}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.style.size, c.size);
    EXPECT_EQ(c.style.weight, c.weight);
    ksui::TextLayout l("Kestrum 1234", c.style);
    // The height follows from the style, not from the font's whole-pixel metrics: 9 px gives 11.25
    // and 19 px gives 23.75.
    EXPECT_DOUBLE_EQ(l.height(), c.size * 1.25) << c.family;
    // Which family Pango chose from the fallback list:
    PangoFontDescription* d = pango_font_description_from_string("");
    std::string families;
    for (size_t i = 0; i < c.style.families.size(); ++i) families += (i ? "," : "") + c.style.families[i];
    pango_font_description_set_family(d, families.c_str());
    // An absolute size is in pixels times PANGO_SCALE, so the lookup does not depend on the screen
    // resolution as a size in points would.
    pango_font_description_set_absolute_size(d, c.size * PANGO_SCALE);
    PangoFont* font = pango_context_load_font(ksui::textContext(), d);
    // Describing the loaded font names the family that was really found. The family string belongs
    // to got, so it is compared before got is freed.
    PangoFontDescription* got = pango_font_describe(font);
    EXPECT_STREQ(pango_font_description_get_family(got), c.family) << c.size;
    pango_font_description_free(got);
    g_object_unref(font);
    pango_font_description_free(d);
  }
  EXPECT_EQ(&KsType::quiet(), &KsType::quiet()) << "made once";
}

// The ellipsis is three bytes in UTF-8, hence the 3 in the cuts below. The name holds two-byte
// middle dots, so a cut by bytes could leave half a character; the validation catches that.
TEST(FitTest, EllipsizeDropsWholeCharactersAndAlwaysEndsInAnEllipsis) {
  const TextStyle& st = KsType::value();
  const std::string name = "NVIDIA GeForce RTX 4090 Laptop GPU · fp16 · batch 8";
  EXPECT_EQ(ellipsize("short", st, 312), "short");
  std::string cut = ellipsize(name, st, 200);
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "…");
  EXPECT_LE(textWidth(cut, st), 200);
  EXPECT_TRUE(g_utf8_validate(cut.data(), gssize(cut.size()), nullptr));
  std::string prefix = cut.substr(0, cut.size() - 3);
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << "a prefix of the original";
  EXPECT_NE(prefix.back(), ' ') << "trailing blanks dropped";
  // Two characters that never fit: the first one and the ellipsis, although still too wide.
  EXPECT_EQ(ellipsize("×—", st, 1), "×…");
  // One character is kept even when it is the whole text, so here the result is longer than the
  // input.
  EXPECT_EQ(ellipsize("—", st, 1), "—…");
}

TEST(FitTest, FitFirstTakesTheFirstThatFitsElseEllipsizesTheLast) {
  const TextStyle& st = KsType::quiet();
  std::vector<std::string> forms{"Running workload 3 of 12 · ResNet-50", "3/12 · ResNet-50", "3/12"};
  EXPECT_EQ(fitFirst(forms, st, 1000), forms[0]);
  // The limit equals the form's own measured width, so fitting includes equality; a strict
  // comparison would fall through to "3/12".
  EXPECT_EQ(fitFirst(forms, st, textWidth(forms[1], st)), forms[1]);
  EXPECT_EQ(fitFirst(forms, st, 5).substr(fitFirst(forms, st, 5).size() - 3), "…");
  EXPECT_EQ(fitFirst({}, st, 100), "");
}

TEST(FitTest, TheCacheKeeps256AndDisposesWhatItEvicts) {
  TextLayoutCache& cache = TextLayoutCache::instance();
  cache.clear();
  auto first = cache.of("key 0", KsType::num());
  // With key 0 this makes exactly 256 entries, so the next new key has to evict one.
  for (int i = 1; i < 256; ++i) cache.of("key " + std::to_string(i), KsType::num());
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_EQ(cache.of("key 0", KsType::num()), first) << "a hit moves it to the newest place";
  // Pushes out key 1, the oldest now that key 0 was just read. Without that hit, key 0 would go
  // here.
  cache.of("key 256", KsType::num());
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_FALSE(first->disposed()) << "key 0 was used last, so key 1 went";
  // Key 257 displaces key 2. The held pointers outlive their entries, which lets the test ask
  // afterwards whether the layouts were disposed.
  auto second = cache.of("key 257", KsType::num());
  cache.clear();
  EXPECT_TRUE(first->disposed());
  EXPECT_TRUE(second->disposed());
  auto a = cache.of("evict me", KsType::num());
  // The first 255 fill the cache beside "evict me" and the last one evicts it, so this disposal
  // comes from eviction and not from clear().
  for (int i = 0; i < 256; ++i) cache.of("other " + std::to_string(i), KsType::num());
  EXPECT_TRUE(a->disposed());
}

TEST(MeasureSizeTest, ReportsAtTheEndOfTheFrameOnlyWhenTheSizeChanges) {
  ksui::Engine engine;
  engine.setMedia(ksui::Media{{368, 800}});
  // Made once outside the builder, so the same box serves each rebuild and a repeated size can be
  // told from a new one.
  auto box = std::make_shared<MeasureSizeBox>();
  std::vector<double> reports;
  double height = 40;
  engine.runApp([&](ksui::BuildContext&) {
    return ksui::column({measureSize(engine, box, [&](ksui::Size s) {
      EXPECT_EQ(engine.scheduler().phase(), ksui::SchedulerPhase::PostFrameCallbacks);
      reports.push_back(s.height);
    }, ksui::sized(312, height))});
  });
  for (int i = 0; i < 3; ++i) {
    engine.markNeedsBuild();
    engine.drawFrame(i * 16000);
  }
  EXPECT_EQ(reports, (std::vector<double>{40}));
  height = 52;
  engine.markNeedsBuild();
  engine.drawFrame(64000);
  EXPECT_EQ(reports, (std::vector<double>{40, 52}));
}

TEST(LayoutMetricsTest, DefaultsCompactnessAndNotification) {
  ksui::Engine engine;
  KsLayout seen;
  engine.runApp([&](ksui::BuildContext& ctx) { seen = KsLayout::of(ctx); return ksui::box(); });
  engine.drawFrame(0);
  EXPECT_EQ(seen, (KsLayout{false, 312, 28}));
  EXPECT_EQ(seen.energyHeight(), 34);
  ksui::DisplayInfo tall, short_;
  tall.size = {1920, 1080};
  // The raw 1600 is more than the 1080 of tall, so a compact result shows that the scaled height
  // is what counts.
  short_.size = {1366, KsLayout::logicalHeight(1600, 2)};
  EXPECT_FALSE(KsLayout::forDisplays({tall}).compact);
  EXPECT_TRUE(KsLayout::forDisplays({short_, tall}).compact) << "the first display decides";
  EXPECT_FALSE(KsLayout::forDisplays({}).compact) << "an unknown height is not compact";
  int builds = int(engine.builds());
  engine.container().notifier(ksLayoutProvider).set(KsLayout{false, 312, 28});
  engine.drawFrame(16000);
  EXPECT_EQ(engine.builds(), builds) << "equal metrics rebuild nothing";
  // compact differs, so the next frame runs the builder again, which refreshes seen and drops the
  // energy height from 34 to 20.
  engine.container().notifier(ksLayoutProvider).set(KsLayout{true, 312, 28});
  engine.drawFrame(32000);
  EXPECT_TRUE(seen.compact);
  EXPECT_EQ(seen.energyHeight(), 20);
}

TEST(FocusableTest, DrawsTheLinkRingOnlyWhileKeyboardFocused) {
  ksui::Engine engine;
  engine.setMedia(ksui::Media{{100, 60}});
  int activated = 0;
  engine.runApp([&](ksui::BuildContext&) {
    auto inner = ksui::sized(60, 30);
    inner->fill = ksTokens().button;
    // The padding puts the 60 by 30 box at x 10 to 70 and y 10 to 40. Pixel (10, 25) is then the
    // middle of its left edge, where the ring covers the fill.
    return ksui::padded(ksui::Edges::all(10), ksFocusable("f", [&] { ++activated; }, inner, 0));
  });
  engine.drawFrame(0);
  auto pixel = [&](int x, int y) {
    cairo_surface_flush(engine.surface());
    // Read after the flush, which completes pending drawing. The stride is in bytes and can exceed
    // four times the width, so the row is found before the cast to 32-bit pixels.
    auto* row = cairo_image_surface_get_data(engine.surface()) + y * cairo_image_surface_get_stride(engine.surface());
    return ksui::Color::rgb(reinterpret_cast<uint32_t*>(row)[x] & 0xFFFFFF);
  };
  EXPECT_EQ(pixel(10, 25), ksTokens().button);
  engine.keyPress(GDK_KEY_Tab, {});
  engine.drawFrame(16000);
  EXPECT_EQ(pixel(10, 25), ksTokens().link);
  engine.keyPress(GDK_KEY_space, {});
  EXPECT_EQ(activated, 1);
}

}  // namespace

namespace {

// Widths with the fonts scripts/setup installs (fonts-roboto, fonts-jetbrains-mono of Debian 12), with
// hinted metrics (whole pixels); they change only when those fonts or Pango's shaping change.
TEST(TypeTest, MeasuredWidthsOfTheNineStyles) {
  struct Case { const TextStyle& style; double width; };
  const Case cases[] = {{KsType::tiny(), 85},    {KsType::axis(), 78},  {KsType::overline(), 88},
                        {KsType::tagline(), 87}, {KsType::chip(), 98},  {KsType::quiet(), 98},
                        {KsType::num(), 119},    {KsType::value(), 128}, {KsType::button(), 168}};
  for (const Case& c : cases) EXPECT_NEAR(textWidth("Kestrum 12.3 TOPS", c.style), c.width, 1e-3) << c.style.describe();
}

TEST(FitTest, GoldenEllipsesOfALongModelNameAtCardWidths) {
  const std::string name = "NVIDIA GeForce RTX 4090 Laptop GPU · fp16 · batch 8";
  const std::pair<double, const char*> cases[] = {{312, "NVIDIA GeForce RTX 4090 Laptop GPU · fp16…"},
                                                  {284, "NVIDIA GeForce RTX 4090 Laptop GPU ·…"},
                                                  {200, "NVIDIA GeForce RTX 4090 L…"},
                                                  {1000, "NVIDIA GeForce RTX 4090 Laptop GPU · fp16 · batch 8"}};
  // At 284 the cut falls after the middle dot and the blank behind it is dropped; at 200 it falls
  // inside "Laptop". At 1000 the whole name fits and comes back without an ellipsis.
  for (auto [width, want] : cases) EXPECT_EQ(ellipsize(name, KsType::value(), width), want) << width;
}

TEST(TokensPixelTest, EveryTokenPaintsAsItsOwnColour) {
  const KsTokens& t = ksTokens();
  const std::vector<Color> swatches = {t.background, t.surface, t.raised, t.line, t.text, t.muted, t.faint,
                                       t.accent, t.link, t.idleUnit, t.button, t.buttonHover, t.buttonPressed,
                                       t.unitColor("cpu"), t.unitFill("igpu")};
  ksui::Engine engine;
  engine.setMedia(ksui::Media{{double(swatches.size() * 10), 10}});
  engine.runApp([&](ksui::BuildContext&) {
    std::vector<ksui::NodePtr> cells;
    for (const Color& c : swatches) {
      auto cell = ksui::sized(10, 10);
      cell->fill = c;
      cells.push_back(cell);
    }
    return ksui::row(std::move(cells));
  });
  engine.drawFrame(0);
  cairo_surface_flush(engine.surface());
  auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(engine.surface()) + 5 * cairo_image_surface_get_stride(engine.surface()));
  // Samples the centre of each cell, x 25 for the third, clear of the edges where neighbours could
  // blend.
  for (size_t i = 0; i < swatches.size(); ++i) EXPECT_EQ(Color::rgb(row[i * 10 + 5] & 0xFFFFFF), swatches[i]) << i;
}

}  // namespace
