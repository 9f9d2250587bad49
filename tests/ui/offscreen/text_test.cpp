// Long wrapped texts: laid out paragraph by paragraph where they show, ending as if laid out whole.
#include "ui/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/offscreen/pointer.h"
#include "ui/engine.h"

namespace {

using namespace ksui;

// Checks a text layout that is built lazily, first on TextLayout itself and then inside an engine
// with a scroll box. The plain tests build one long string from paragraphs(), lay out bands of it
// and compare the result with each paragraph laid out alone at the same style and width. The
// LongTextBox tests send keys, wheel steps and pointer moves, draw a frame and read back scroll
// offsets, pixels and the clipboard. Heights are estimates until a band is laid out, so positions
// read before a layOutBand call may be out of date after it.
const TextStyle kStyle{{"Roboto"}, 11, 400};
constexpr double kWidth = 300;

// Paragraphs of many lengths with blank lines among them, together longer than a text laid out whole.
std::vector<std::string> paragraphs() {
  // Each four values of i give five entries, since i = 0, 4, 8 and so on add a blank one, so the
  // loop ends at exactly 700. The blank for i = 0 lands at index 1, which the selection test
  // relies on. Word counts run from 5 to 44.
  std::vector<std::string> out;
  for (int i = 0; out.size() < 700; ++i) {
    std::string p = "Paragraph " + std::to_string(i) + ":";
    for (int w = 0; w < 5 + (i * 7) % 40; ++w) p += w % 5 ? " word" : " WIDE-WORDS";
    out.push_back(p);
    if (i % 4 == 0) out.push_back("");
  }
  return out;
}

// The newline goes between parts and not after the last, so the byte offsets of startsOf() fit
// this string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

// Where each paragraph starts, in bytes.
std::vector<size_t> startsOf(const std::vector<std::string>& parts) {
  // The 1 added to each size is the newline from joined(). For "ab", "" and "c" the joined text is
  // "ab\n\nc" and the starts are 0, 3 and 4.
  std::vector<size_t> out;
  for (size_t i = 0, at = 0; i < parts.size(); at += parts[i].size() + 1, ++i) out.push_back(at);
  return out;
}

// Asks for the rectangle of a single byte, so the answer is the top of the line holding it. The -1
// for no rectangle can't be mistaken for a line, as the first line is at 0.
double topOf(const TextLayout& l, size_t byte) {
  std::vector<Rect> r = l.rangeRects(byte, byte + 1);
  return r.empty() ? -1 : r.front().y;
}

TEST(LongTextTest, LaidOutBandByBandItEndsWithTheLinesOfEachParagraphLaidOutAlone) {
  const std::vector<std::string> parts = paragraphs();
  const std::string text = joined(parts);
  ASSERT_GT(text.size(), TextLayout::kWholeBytes);
  TextLayout l(text, kStyle, 1.0, kWidth);
  EXPECT_FALSE(l.complete()) << "nothing is laid out before it shows";
  EXPECT_EQ(l.width(), kWidth);
  // The end first, as the End key shows it, then from the start a screenful at a time: each paragraph
  // laid out moves all after it, those laid out already too.
  l.layOutBand(l.height() - 400, l.height());
  // The limit on top ends the loop should the layout never become complete, so the assertion after
  // it fails instead of the test hanging.
  for (double top = 0; !l.complete() && top < 1e7; top += 400) l.layOutBand(top, top + 400);
  ASSERT_TRUE(l.complete());
  int lines = 0;
  double widest = 0;
  const std::vector<size_t> starts = startsOf(parts);
  for (size_t k = 0; k < parts.size(); ++k) {
    TextLayout alone(parts[k], kStyle, 1.0, kWidth);
    // A blank paragraph has no letter of its own to ask a rectangle for, so its place is checked
    // only through the line count it adds for the paragraphs after it.
    if (!parts[k].empty()) {
      EXPECT_DOUBLE_EQ(topOf(l, starts[k]), lines * l.lineHeight()) << "paragraph " << k;
    }
    lines += alone.lineCount();
    widest = std::max(widest, alone.width());
  }
  EXPECT_EQ(l.lineCount(), lines);
  // Before completion the width was the full wrap width; once every line is known it is that of
  // the widest line.
  EXPECT_DOUBLE_EQ(l.width(), widest);
  std::vector<std::string> few(parts.begin(), parts.begin() + 20);
  EXPECT_TRUE(TextLayout(joined(few), kStyle, 1.0, kWidth).complete()) << "a short text is laid out whole at once";
}

TEST(LongTextTest, ABandTellsHowMuchTheTextGrewAheadOfWhatItShowedOrAboveItsTop) {
  // A first paragraph of wide letters, which the estimate takes for narrower ones, then many more.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "WWWWWWW ";
  const std::string text = wide + "\n" + joined(paragraphs());
  const double line = kStyle.size * kStyle.lineHeight;
  TextLayout probe(text, kStyle, 1.0, kWidth);
  double estimated = probe.height();
  probe.layOutBand(0, 1);
  // A band of one pixel at the top reaches only the first paragraph, so the change in total height
  // is that paragraph's real height less its estimate.
  const double grew = probe.height() - estimated;
  ASSERT_GT(grew, 0) << "the estimate took the wide letters for narrower ones";
  // The real height less the growth gives back the estimated height. With a real height of 2000
  // and a growth of 500, the next paragraph stood at 1500 before the first was laid out.
  const double second = TextLayout(wide, kStyle, 1.0, kWidth).height() - grew;  // where the next one was
  struct Case { const char* name; std::optional<double> shownBefore; double top, bottom, above; };
  // The growth counts as above when it pushes down what the reader is looking at: a paragraph cut
  // by the band's top, or one above a paragraph shown earlier. With the band's top at 0 and
  // nothing shown before, the text grows downwards only and above is 0.
  const Case cases[] = {{"nothing shown before, the paragraph across the top", {}, 1.5 * line, 1.5 * line + 1, grew},
                        {"nothing shown before, the paragraph at the top", {}, 0, 1, 0},
                        {"ahead of the paragraph shown before", second, 0, second + 1, grew}};
  for (const Case& c : cases) {
    // Each case needs a new layout, because a paragraph grows only the first time it is laid out.
    TextLayout l(text, kStyle, 1.0, kWidth);
    if (c.shownBefore) l.layOutBand(*c.shownBefore, *c.shownBefore + 1);
    TextLayout::Grown g = l.layOutBand(c.top, c.bottom);
    EXPECT_TRUE(g.any) << c.name;
    EXPECT_DOUBLE_EQ(g.above, c.above) << c.name;
    EXPECT_FALSE(l.layOutBand(c.top, c.bottom).any) << c.name << ": laid out once";
  }
}

TEST(LongTextTest, SelectionRectanglesCrossParagraphsAndKeepToTheBand) {
  const std::vector<std::string> parts = paragraphs();
  const std::vector<size_t> starts = startsOf(parts);
  TextLayout l(joined(parts), kStyle, 1.0, kWidth);
  l.layOutBand(0, 600);
  // From inside the first paragraph to inside the fourth, a blank one between them.
  size_t from = starts[0] + 3, to = starts[3] + 4;
  ASSERT_TRUE(parts[1].empty());
  std::vector<Rect> all = l.rangeRects(from, to);
  ASSERT_FALSE(all.empty());
  EXPECT_DOUBLE_EQ(all.front().y, 0);
  EXPECT_DOUBLE_EQ(all.back().y, topOf(l, starts[3]));
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i].y, all[i - 1].y) << "one rectangle a line";
  double last = topOf(l, starts[3]);
  // The band starts exactly where the line above ends, so a line that only touches the edge must
  // not be returned.
  std::vector<Rect> band = l.rangeRects(from, to, last, last + l.lineHeight());
  ASSERT_EQ(band.size(), 1u);
  EXPECT_DOUBLE_EQ(band.front().y, last);
}

// Keeps every copied text in order, not just the latest, so a test can check both what was copied
// and that nothing else was.
struct NoteClipboard : Clipboard {
  std::vector<std::string> texts;
  void setText(const std::string& t) override { texts.push_back(t); }
  std::optional<std::string> text() override { return texts.empty() ? std::nullopt : std::optional(texts.back()); }
};

// A long selectable text in a 300 px scroll box, as the legal texts show. Its paragraphs are of wide
// letters, each laid out taller than estimated, so every one laid out moves everything after it.
class LongTextBox : public ::testing::Test {
 protected:
  LongTextBox() {
    // Each paragraph is its number and 20 words of six bytes with their space, so the whole is
    // 48000 + 1090 digits + 399 newlines = 49489 bytes. The text must be filled before runApp,
    // whose builder reads it.
    for (int i = 0; i < 400; ++i) {
      std::string p = std::to_string(i);
      for (int w = 0; w < 20; ++w) p += " WWWWW";
      parts.push_back(p);
    }
    text = joined(parts);
    engine.plugins().add<Clipboard>(PluginRegistry::kClipboard, clip);
    // The 20 px padding on every side leaves a box of 300 by 300 in this window.
    engine.setMedia(Media{{340, 340}});
    engine.runApp([this](BuildContext&) {
      auto body = paragraph(text, kStyle, Color{200, 200, 200, 255});
      body->key = "text";
      body->selectable = true;
      body->focusable = true;
      auto box = scroll("box", body);
      box->width = kWidth;
      box->height = 300;
      return padded(Edges::all(20), column({box}));
    });
    frame();
  }
  // Time moves on before each drawing, so no two frames share a time; the constructor has already
  // drawn the one at 16000.
  void frame() { engine.drawFrame(t += 16000); }
  // The key must be in the tree, as the result of find() is dereferenced.
  Node& node(const std::string& key) { return *engine.find(key); }
  // The box's picture, rows [from, to) of it.
  std::vector<uint32_t> picture(double from, double to) {
    cairo_surface_t* s = engine.surface();
    // Cairo may hold back drawing, so the flush comes before the pixels are read.
    cairo_surface_flush(s);
    Rect b = node("box").rect;
    std::vector<uint32_t> out;
    for (int y = int(b.y + from); y < int(b.y + to); ++y) {
      // The stride is in bytes, so it is added to the byte pointer before the cast to pixels.
      auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
      out.insert(out.end(), row + int(b.x), row + int(b.right()));
    }
    return out;
  }
  static bool inked(const std::vector<uint32_t>& pixels) {
    // Masks out alpha, so an opaque black background doesn't count as ink.
    return std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; });
  }
  void focusAndPress(unsigned key) {
    kst::tapAt(engine, {node("box").rect.x + 10, node("box").rect.y + 10});  // a click focuses the text
    engine.keyPress(key, {});
    frame();
  }

  std::vector<std::string> parts;
  std::string text;
  std::shared_ptr<NoteClipboard> clip = std::make_shared<NoteClipboard>();
  // Declared after the text and the clipboard, so it is destroyed before them and its builder
  // never outlives the text it reads.
  Engine engine;
  int64_t t = 0;
  const double line = kStyle.size * kStyle.lineHeight;
};

TEST_F(LongTextBox, WhatShowsIsLaidOutAndPaintedAndEndShowsTheEnd) {
  ASSERT_GT(text.size(), TextLayout::kWholeBytes);
  EXPECT_FALSE(node("text").layout->complete());
  EXPECT_TRUE(inked(picture(0, line))) << "the first line is painted";
  focusAndPress(GDK_KEY_End);
  EXPECT_GT(engine.scrollOffset("box"), 0);
  // The end is known only after the last paragraphs have been laid out and grown, so the offset
  // must match the maximum for the new height, not the estimated one.
  EXPECT_DOUBLE_EQ(engine.scrollOffset("box"), maxScroll(node("box")));
  EXPECT_NEAR(node("text").rect.bottom(), node("box").rect.bottom(), 1e-6) << "its last line at the bottom";
  EXPECT_TRUE(inked(picture(300 - line, 300))) << "and painted";
  EXPECT_FALSE(node("text").layout->complete()) << "the middle never showed";
  focusAndPress(GDK_KEY_Home);
  EXPECT_EQ(engine.scrollOffset("box"), 0);
  EXPECT_EQ(node("text").rect.y, node("box").rect.y);
}

TEST_F(LongTextBox, TheWheelMovesWhatShowsByItsStepWhileTheParagraphsAboveAreLaidOut) {
  focusAndPress(GDK_KEY_End);
  double height = node("text").rect.height;
  for (int step = 0; step < 8; ++step) {
    // Scrolling up by 48 moves the picture down by 48, so rows 0 to 252 before must equal rows 48
    // to 300 after. If the growth of paragraphs above weren't taken into the offset, the picture
    // would jump further. Eight steps make 384 px, more than the box shows at once.
    std::vector<uint32_t> before = picture(0, 300 - 48);
    engine.wheel(kst::centreOf(node("box")), 0, -48);
    frame();
    EXPECT_EQ(picture(48, 300), before) << "step " << step;
  }
  EXPECT_GT(node("text").rect.height, height) << "the paragraphs that came into view grew";
}

TEST_F(LongTextBox, ASelectionAcrossParagraphsCopiesTheirTextAndSelectAllCopiesTheWhole) {
  Rect r = node("text").rect;
  Offset from{r.x + 1, r.y + 1}, to{r.x + 100, r.y + 6.5 * line};  // into the second paragraph
  engine.pointerMove(from);
  engine.pointerDown(from, 1);
  engine.pointerMove(to);
  engine.pointerUp(to, 1);
  frame();
  std::string selected = engine.selectedText();
  // rfind with position 0 tests for a prefix. The selection must begin with the whole first
  // paragraph and its newline, and must itself be a prefix of the text.
  EXPECT_EQ(selected.rfind(parts[0] + "\n", 0), 0u) << selected;
  EXPECT_GT(selected.size(), parts[0].size() + 1);
  EXPECT_EQ(text.rfind(selected, 0), 0u);
  std::vector<uint32_t> secondParagraph = picture(5 * line, 6 * line);
  // The letters are grey, with equal red and blue, so blue exceeding red by more than 40 can come
  // only from the selection's colour.
  EXPECT_TRUE(std::any_of(secondParagraph.begin(), secondParagraph.end(),
                          [](uint32_t p) { return (p & 0xFF) > ((p >> 16) & 0xFF) + 40; }))
      << "the selection shows there";
  Modifiers ctrl;
  ctrl.ctrl = true;
  engine.keyPress(GDK_KEY_c, ctrl);
  engine.keyPress(GDK_KEY_a, ctrl);
  engine.keyPress(GDK_KEY_c, ctrl);
  // The list must hold exactly two entries in this order, so selecting all must not copy by
  // itself.
  EXPECT_EQ(clip->texts, (std::vector<std::string>{selected, text})) << "all of it, laid out or not";
}

}  // namespace
