// Layout rules, each case a small tree with its expected rectangles.
#include "ui/layout.h"

#include <gtest/gtest.h>

namespace {

using namespace ksui;

NodePtr block(double w, double h, std::string key) {
  auto n = sized(w, h);
  n->key = std::move(key);
  return n;
}

// One row of the table. make builds the tree when the row is run, window is the upper limit given
// to its root, and expected may name just the nodes of interest, by key.
struct Case {
  const char* name;
  std::function<NodePtr()> make;
  Size window;
  std::vector<std::pair<std::string, Rect>> expected;
};

TEST(LayoutTest, RectanglesOfEachLayout) {
  // Worked numbers. Padding {1, 2, 3, 4} is left, top, right, bottom: b starts at 2 + 20 + 4 = 26
  // and c is 1 + 30 + 3 = 34 wide and 2 + 20 + 4 + 5 + 4 = 35 high. The expanded pair shares 90 -
  // 10 = 80 as 1:3, giving 20 and 60. In the 40 px stack, right inset 3 puts a 5 px child at x =
  // 40 - 5 - 3 = 32.
  const std::vector<Case> cases = {
      {"column with gap and padding", [] { auto c = column({block(10, 20, "a"), block(30, 5, "b")}, 4); c->padding = {1, 2, 3, 4}; c->key = "c"; return c; },
       {100, 100}, {{"a", {1, 2, 10, 20}}, {"b", {1, 26, 30, 5}}, {"c", {0, 0, 34, 35}}}},
      {"stretched column", [] { auto c = column({block(10, 20, "a")}, 0, Align::Stretch); c->width = 50; return c; },
       {100, 100}, {{"a", {0, 0, 50, 20}}}},
      {"row centres across", [] { return row({block(10, 20, "a"), block(10, 4, "b")}, 2); },
       {100, 100}, {{"a", {0, 0, 10, 20}}, {"b", {12, 8, 10, 4}}}},
      {"expanded shares the rest", [] { auto r = row({block(10, 10, "a"), expanded(block(0, 10, "b")), expanded(block(0, 10, "c"), 3)}); r->width = 90; return r; },
       {100, 100}, {{"b", {10, 0, 20, 10}}, {"c", {30, 0, 60, 10}}}},
      {"stack positions", [] { auto s = stack({block(40, 40, "base"), positioned(block(5, 5, "tr"), {}, 2, 3), positioned(box(), 4, 4, 4, 4)}); s->children[2]->key = "fill"; return s; },
       {100, 100}, {{"tr", {32, 2, 5, 5}}, {"fill", {4, 4, 32, 32}}}},
      {"centre", [] { return center(block(10, 10, "a")); }, {100, 50}, {{"a", {45, 20, 10, 10}}}},
      {"max width", [] { auto c = column({block(10, 10, "a")}, 0, Align::Stretch); c->maxWidth = 60; c->key = "c"; return c; },
       {100, 100}, {{"c", {0, 0, 60, 10}}}},
      {"max height caps a long scroll view and leaves a short one", [] {
         // Builds a scroll view over n rows of 20 px with a 50 px cap. Ten rows need 200 and are
         // cut to 50; two rows need 40 and keep it, so "short" starts at y = 50 and is 40 high.
         auto cap = [](int n, const char* key) {
           std::vector<NodePtr> rows;
           for (int i = 0; i < n; ++i) rows.push_back(block(10, 20, key + std::to_string(i)));
           auto s = scroll(key, column(std::move(rows)));
           s->maxHeight = 50;
           return keyed(key, s);
         };
         return column({cap(10, "long"), cap(2, "short")});
       },
       {100, 200}, {{"long", {0, 0, 100, 50}}, {"short", {0, 50, 100, 40}}}},
      {"fitted scales down, never up", [] { return column({keyed("f", fitted(block(200, 10, "wide"))), keyed("g", fitted(block(20, 10, "narrow")))}); },
       {100, 100}, {{"wide", {0, 0, 100, 5}}, {"narrow", {0, 5, 20, 10}}}},
  };
  for (const Case& k : cases) {
    NodePtr root = k.make();
    LayoutContext lc;
    // Two passes in a fixed order: layout settles the sizes, then placing turns them into the
    // rectangles compared below. Both share one context.
    layoutTree(*root, Constraints::loose(k.window), lc);
    placeTree(*root, {0, 0}, lc);
    for (const auto& [key, rect] : k.expected) {
      // Asserted rather than expected, because the comparison after it dereferences the node.
      Node* n = findByKey(*root, key);
      ASSERT_TRUE(n) << k.name << ": " << key;
      EXPECT_EQ(n->rect, rect) << k.name << ": " << key << " got " << n->rect.x << "," << n->rect.y << " "
                               << n->rect.width << "x" << n->rect.height;
    }
  }
}

TEST(LayoutTest, AScrollViewClampsItsOffsetAndMovesItsChildren) {
  std::vector<NodePtr> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(block(10, 20, "r" + std::to_string(i)));
  auto s = scroll("s", column(std::move(rows)));
  s->height = 50;
  double offset = 1000;
  // The context asks this callback for a scroll view's offset; 1000 is far past the end, so
  // clamping has to show.
  LayoutContext lc{1, [&](const std::string&) { return offset; }};
  layoutTree(*s, Constraints::loose({100, 100}), lc);
  // Ten rows of 20 px make 200 px of content; less the 50 px viewport that leaves 150 to scroll.
  EXPECT_EQ(maxScroll(*s), 150);
  placeTree(*s, {0, 0}, lc);
  // The last row lies at 9 * 20 = 180 in the content, and 180 - 150 = 30.
  EXPECT_EQ(findByKey(*s, "r9")->rect.y, 30);  // clamped to 150
}

TEST(LayoutTest, AParagraphWrapsAtItsWidthAndStacksLinesAtTheStyleLineHeight) {
  TextStyle style{{"Roboto"}, 10, 400};
  auto p = paragraph("one two three four five six seven eight nine ten", style, {}, false);
  // Narrower than the 100 px the constraints allow, so the wrapping comes from the paragraph's own
  // width.
  p->width = 60;
  LayoutContext lc;
  layoutTree(*p, Constraints::loose({100, 400}), lc);
  ASSERT_GT(p->layout->lineCount(), 2);
  // The height is a whole number of 12.5 px lines for this size 10 style; three lines would give
  // 37.5.
  EXPECT_DOUBLE_EQ(p->size.height, 12.5 * p->layout->lineCount());
  auto t = text("one two three four five six seven eight nine ten", style, {});
  // With 1000 px to use, the same words stay on one line, and the node is as wide as the measured
  // text rather than as wide as the limit.
  layoutTree(*t, Constraints::loose({1000, 400}), lc);
  EXPECT_DOUBLE_EQ(t->size.height, 12.5);
  EXPECT_NEAR(t->size.width, measureText(t->text, style), 1e-9);
}

TEST(TextTest, ANumberAndItsUnitAndAnOptionAreUnbreakableRanges) {
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  // Each range is a half-open pair of begin and end offsets, not offset and length: in the first
  // case "1.2 GB" starts at 8 and ends before 14, and "--accept-terms" covers 25 up to 39.
  struct Case { const char* text; Ranges ranges; };
  const Case cases[] = {
      {"143 MB (1.2 GB on disk)", {{0, 6}, {8, 14}}},
      {"~1 s per measurement, 15 s", {{1, 4}, {22, 26}}},
      {"score v3.3, 12 measurements, 3.", {}},  // no unit: a word longer than four letters
      {"Kestrum 3.4.0 is", {}},                 // a version is no number followed by a unit
      {"running kestrum-cli with --accept-terms, you", {{25, 39}}},
      {"a -- b, x--y", {}},                     // dashes, not options
  };
  for (const Case& c : cases) EXPECT_EQ(unbreakableRanges(c.text), c.ranges) << c.text;
}

TEST(TextTest, WrappedTextNeverPartsANumberFromItsUnitOrAnOption) {
  TextStyle style{{"Roboto"}, 11, 400};
  const std::string text =
      "Kestrum needs to download its test files: 143 MB (143 MB on disk). Or run it with --accept-terms here";
  // Every width from 200 to 330 px: some of them would break "143 / MB" or "--accept- / terms" without the rule.
  for (double w = 200; w < 330; w += 1) {
    TextLayout l(text, style, 1.0, w);
    // These pairs are start and length, unlike the ranges above. The longer search strings tell
    // the two occurrences of "143 MB" apart; 14 is the length of "--accept-terms".
    for (auto [at, length] : {std::pair{text.find("143 MB ("), 6}, {text.find("143 MB on"), 6}, {text.find("--"), 14}}) {
      std::vector<Rect> r = l.rangeRects(at, at + length);
      ASSERT_FALSE(r.empty());
      // A range broken over two lines has rectangles at different heights, so an equal y for the
      // first and last means it stayed whole.
      EXPECT_EQ(r.front().y, r.back().y) << "split at width " << w;
    }
  }
}

TEST(TextTest, TwoHyphensKeepAGapBetweenThem) {
  TextStyle style{{"Roboto"}, 11, 400};
  double one = measureText("-", style);
  // n hyphens have n - 1 gaps between them, and each gap adds at least one pixel to the plain sum
  // of widths: one for "--", two for "---".
  EXPECT_GE(measureText("--", style), 2 * one + 1);
  EXPECT_GE(measureText("---", style), 3 * one + 2);
}

}  // namespace
