// Tooltips, images, the URL launcher's argument list and the lifecycle, off-screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "ui/engine.h"
#include "ui/gtk_plugins.h"
#include "ui/image_asset.h"

namespace {

using namespace ksui;

void runLoopFor(int ms) {
  // g_get_monotonic_time counts microseconds, so 700 ms becomes 700000. The loop iterates without
  // blocking, so the deadline is checked even when no source is ready.
  gint64 until = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

TEST(OverlaysTest, ATooltipShowsAfterThePointerRestsAndGoesWhenItLeaves) {
  Engine e;
  e.setMedia(Media{{200, 100}});
  e.runApp([](BuildContext&) {
    auto b = sized(50, 20);
    b->key = "tipped";
    b->fill = Color::rgb(0x0A6BD6);
    b->tooltip = "Menu";
    return b;
  });
  e.drawFrame(0);
  // Inside the 50 x 20 node; the later move to {150, 80} is well outside it.
  e.pointerMove({10, 10});
  e.drawFrame(16000);
  EXPECT_FALSE(e.find("tooltip")) << "not at once";
  runLoopFor(700);  // the tooltip timer runs on the main loop
  e.drawFrame(32000);
  // Asserted because the lines below dereference the result.
  ASSERT_TRUE(e.find("tooltip"));
  EXPECT_EQ(e.find("tooltip")->children.front()->text, "Menu");
  EXPECT_GE(e.find("tooltip")->rect.y, 20) << "below its anchor";
  e.pointerMove({150, 80});
  e.drawFrame(48000);
  EXPECT_FALSE(e.find("tooltip"));
}

TEST(OverlaysTest, ALongSnackBarMessageWrapsInsideTheWindow) {
  Engine e;
  // The narrow 368 px window is what forces the message to wrap; the last check also keeps the bar
  // 12 px clear of the right edge.
  e.setMedia(Media{{368, 700}, 1, 1, true});
  e.runApp([](BuildContext&) { return box(); });
  e.showSnackBar("Some files are in use. Close Kestrum and use \"kestrum-cli fetch --remove\", or try again after a restart.");
  e.drawFrame(0);
  Node* bar = e.find("snack-bar");
  Node* text = e.find("snack-bar-text");
  ASSERT_TRUE(bar && text);
  EXPECT_GT(text->layout->lineCount(), 1);
  EXPECT_LE(text->rect.right(), bar->rect.right());
  EXPECT_LE(bar->rect.right(), 368 - 12);
}

TEST(OverlaysTest, AnImageAssetPaintsAtItsNodeSizeAndAMissingFileIsNone) {
  EXPECT_FALSE(ImageAsset::load("/nonexistent.png"));
  std::string path = std::string(KS_TEST_BIN_DIR) + "/overlay_asset.png";
  SurfacePtr src(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2));
  CairoPtr cr(cairo_create(src.get()));
  cairo_set_source_rgb(cr.get(), 1, 0, 0);
  cairo_paint(cr.get());
  cairo_surface_write_to_png(src.get(), path.c_str());
  // The asset is declared before the engine, so it outlives the build callback that captures it by
  // reference.
  std::optional<ImageAsset> asset = ImageAsset::load(path);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->width(), 2);
  Engine e;
  e.setMedia(Media{{40, 40}});
  e.runApp([&](BuildContext&) { return image(asset->surface(), 20, 20); });
  e.drawFrame(0);
  // Cairo requires a flush before a surface's pixels are read directly, or pending drawing may be
  // missing from them.
  cairo_surface_flush(e.surface());
  // The stride is in bytes, so row 10 is found on the byte pointer before the cast to 32-bit
  // pixels.
  auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(e.surface()) + 10 * cairo_image_surface_get_stride(e.surface()));
  // The 2 x 2 source is drawn 20 x 20: column 10 falls inside it and is red, column 30 falls
  // outside and stays black. The mask drops the alpha byte.
  EXPECT_EQ(row[10] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(row[30] & 0xFFFFFF, 0x000000u);
  std::filesystem::remove(path);
}

// Assets compiled into the program are PNG bytes in memory.
TEST(OverlaysTest, AnImageAssetDecodesFromPngBytesAndRefusesOthers) {
  // Unequal sides, so a swapped width and height would show.
  SurfacePtr src(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2));
  std::string png;
  // Cairo hands over the PNG in pieces, each appended to the string passed as the closure. The
  // lambda captures nothing because it has to convert to a C function pointer.
  cairo_surface_write_to_png_stream(src.get(), [](void* out, const unsigned char* data, unsigned int n) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), n);
    return CAIRO_STATUS_SUCCESS;
  }, &png);
  std::optional<ImageAsset> asset = ImageAsset::fromPng(png);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->width(), 3);
  EXPECT_EQ(asset->height(), 2);
  // The last input keeps the PNG signature but stops halfway, so checking the header alone would
  // not be enough to refuse it.
  for (std::string bad : {std::string(), std::string("not a png"), png.substr(0, png.size() / 2)})
    EXPECT_FALSE(ImageAsset::fromPng(bad)) << bad.size() << " bytes";
}

TEST(OverlaysTest, TheUrlLauncherPassesTheUriAsOneArgumentWithoutAShell) {
  // Spaces, a semicolon, a substitution and both quotes would each change meaning in a shell; the
  // URI has to come back unaltered as the second element.
  const std::string uri = "file:///tmp/a b;rm -rf ~ $(x)'\"";
  EXPECT_EQ(openCommand(uri), (std::vector<std::string>{"xdg-open", uri}));
}

TEST(OverlaysTest, LifecycleListenersHearEachChangeOnce) {
  Engine e;
  std::vector<std::string> seen;
  Subscription s = e.onLifecycle([&](Lifecycle l) { seen.push_back(lifecycleName(l)); });
  e.setLifecycle(Lifecycle::Resumed);
  // The repeated state adds no entry, and Hidden is missing from the result because the
  // subscription is closed before it.
  e.setLifecycle(Lifecycle::Resumed);
  e.setLifecycle(Lifecycle::Inactive);
  s.close();
  e.setLifecycle(Lifecycle::Hidden);
  EXPECT_EQ(seen, (std::vector<std::string>{"resumed", "inactive"}));
}

}  // namespace
