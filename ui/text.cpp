/*
 * Lays out, measures, paints and hit-tests text with Pango. A TextLayout splits its text into
 * paragraphs, the Blocks, each with its own PangoLayout and its first line counted over the whole
 * text; a line's place is that number times one fixed line height. Short or one-line text is laid
 * out in the constructor. Long wrapped text starts with estimated line counts, and layOutBand must
 * run for a band before paint or rangeRects can show anything there. Offsets are bytes into the
 * whole text, while Pango's are relative to the paragraph, so b.start is added or taken away
 * between them.
 */
#include "ui/text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>

namespace ksui {

// Part of the cache key in shared, so whatever changes the look of the text must appear here.
// Families A and B at size 14, weight 400, no spacing and line height 1.5 give "A,B 14.000 400
// 0.000 1.500".
std::string TextStyle::describe() const {
  std::string out;
  for (size_t i = 0; i < families.size(); ++i) out += (i ? "," : "") + families[i];
  char buf[96];
  std::snprintf(buf, sizeof buf, " %.3f %d %.3f %.3f", size, weight, letterSpacing, lineHeight);
  return out + buf;
}

// Made on the first call and used by every layout here. It lives as long as the process, so
// callers must not release it.
PangoContext* textContext() {
  static PangoContext* ctx = [] {
    // An own font map, so that nothing else in the process changes our resolution or options.
    PangoFontMap* map = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 96);
    PangoContext* c = pango_font_map_create_context(map);
    g_object_unref(map);  // the context keeps it
    // Rendered as GTK renders these fonts by default: slight (vertical) hinting, hinted metrics and glyphs
    // on whole pixels. Cairo's image surfaces place each glyph on a whole pixel anyway, so fractional
    // positions only round glyph by glyph into uneven gaps at small sizes.
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(c, opts);
    cairo_font_options_destroy(opts);
    pango_context_set_round_glyph_positions(c, TRUE);
    return c;
  }();
  return ctx;
}

namespace {

// The size is absolute, in pixels and not points, so the resolution of the font map does not scale
// it: size 14 at scale 1.25 is 17.5 pixels, or 17920 Pango units. With no families given, Pango's
// default is used.
FontDescriptionPtr fontFor(const TextStyle& style, double scale) {
  FontDescriptionPtr desc(pango_font_description_new());
  std::string families;
  for (size_t i = 0; i < style.families.size(); ++i) families += (i ? "," : "") + style.families[i];
  if (!families.empty()) pango_font_description_set_family(desc.get(), families.c_str());
  pango_font_description_set_absolute_size(desc.get(), style.size * scale * PANGO_SCALE);
  pango_font_description_set_weight(desc.get(), static_cast<PangoWeight>(style.weight));
  return desc;
}

// ASCII only, and independent of the locale; the bytes of a multi-byte UTF-8 character are neither
// digit nor letter.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Finds the byte ranges that wrapping must not split: command-line options, and numbers with a
// short unit. "use --dry-run for 25 mm" gives {4, 13} and {18, 23}. The ranges come out ascending
// and without overlap, which the binary search in keepUnbroken relies on.
std::vector<std::pair<size_t, size_t>> unbreakableRanges(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0, n = text.size();
  while (i < n) {
    if (text.compare(i, 2, "--") == 0 && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(') && i + 2 < n &&
        isLetter(text[i + 2])) {
      size_t end = i + 2;
      while (end < n && (isLetter(text[end]) || isDigit(text[end]) || text[end] == '-')) ++end;
      out.push_back({i, end});
      i = end;
      continue;
    }
    // A digit inside a word starts no number: in "x86" the 8 follows a letter and the 6 follows a
    // digit, so both are passed over.
    if (!isDigit(text[i]) || (i > 0 && (isLetter(text[i - 1]) || isDigit(text[i - 1])))) { ++i; continue; }
    size_t start = i;
    int points = 0;
    // A point or comma belongs to the number only when a digit follows, so the full stop that ends
    // a sentence stays out. Commas are not counted as points: "1,234.5 kg" has one and still
    // qualifies.
    while (i < n && (isDigit(text[i]) || ((text[i] == '.' || text[i] == ',') && i + 1 < n && isDigit(text[i + 1])))) {
      points += text[i] == '.';
      ++i;
    }
    if (points > 1 || i + 1 >= n || text[i] != ' ') continue;  // a version ("3.4.0") is no quantity
    size_t unit = i + 1, end = unit;
    while (end < n && isLetter(text[end])) ++end;
    // At most four letters pass as a unit: "10 MB" is kept together, "10 files" may break.
    if (end > unit && end - unit <= 4) out.push_back({start, end});
    i = end;
  }
  return out;
}

// One paragraph of the text. The blocks stand in text order and there is at least one, even for
// empty text, so lineCount can use the last without a check.
struct TextLayout::Block {
  size_t start = 0, end = 0;  // the paragraph's bytes, without its line break
  // Counted over the whole text: the sum of the lines of the blocks before it. It must stay
  // ascending for the search in blockOfLine, so a change to lines has to be carried into the later
  // blocks.
  int firstLine = 0;
  int lines = 1;              // exact once laid out, else an estimate
  double width = 0;
  GObjectPtr<PangoLayout> layout;  // none until laid out
};

namespace {

// A hyphen's ink nearly fills its advance, so "--" (a command-line option) would read as one dash:
// each hyphen that follows a hyphen keeps a little space before it.
void spaceDoubleHyphens(PangoAttrList* attrs, std::string_view text, double gap) {
  // Steps by one byte and not two, so that "---" gets a gap before its second and its third
  // hyphen.
  for (size_t i = text.find("--"); i != std::string::npos; i = text.find("--", i + 1)) {
    PangoAttribute* a = pango_attr_letter_spacing_new(int(gap * PANGO_SCALE));
    a->start_index = guint(i + 1);
    a->end_index = guint(i + 2);
    // Change replaces the letter spacing already set on that byte instead of adding to it, so the
    // caller's gap has to include the style's own spacing.
    pango_attr_list_change(attrs, a);
  }
}

// The unbreakable ranges that lie in [start, end), moved to start there.
void keepUnbroken(PangoAttrList* attrs, const std::vector<std::pair<size_t, size_t>>& ranges, size_t start,
                  size_t end) {
  // The second member 0 makes a range that begins exactly at start count as found. With a
  // paragraph starting at byte 14, the range {18, 23} becomes 4 to 9.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), std::pair{start, size_t(0)});
  for (; it != ranges.end() && it->first < end; ++it) {
    PangoAttribute* a = pango_attr_allow_breaks_new(FALSE);
    a->start_index = guint(it->first - start);
    a->end_index = guint(std::min(it->second, end) - start);
    pango_attr_list_insert(attrs, a);
  }
}

// The paragraphs of wrapped text, one per line break (a "\r\n" counts as one); one-line text is one.
std::vector<std::pair<size_t, size_t>> paragraphsOf(std::string_view text, bool wrapped) {
  if (!wrapped) return {{0, text.size()}};
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t start = 0;;) {
    size_t end = std::min(text.find('\n', start), text.size());
    // The test against start keeps an empty paragraph from looking at the byte before it.
    // "a\r\n\nb" gives {0, 1}, {3, 3} and {4, 5}; a text that ends in a line break gets an empty
    // last paragraph.
    size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
    out.push_back({start, cut});
    if (end == text.size()) return out;
    start = end + 1;
  }
}

}  // namespace

TextLayout::TextLayout(std::string_view text, const TextStyle& style, double textScale,
                       std::optional<double> wrapWidth)
    : text_(text), style_(style), textScale_(textScale), wrapWidth_(wrapWidth),
      lineHeight_(style.size * textScale * style.lineHeight) {
  if (wrapWidth_) unbreakable_ = unbreakableRanges(text_);
  for (auto [start, end] : paragraphsOf(text_, wrapWidth_.has_value())) {
    blocks_.emplace_back();
    blocks_.back().start = start, blocks_.back().end = end;
  }
  // Must be set before the first layOut, which counts it down.
  waiting_ = blocks_.size();
  if (text_.size() <= kWholeBytes || !wrapWidth_) {
    for (Block& b : blocks_) layOut(b);
  } else {
    constexpr std::string_view kSample = "The quick brown fox jumps over the lazy dog, 0123456789.";
    // The average width of a character, for the estimates below. The sample has no wrap width, so
    // its own layout takes the branch above and does not come back here.
    advance_ = measureText(kSample, style, textScale) / double(kSample.size());
    // A paragraph of 500 bytes at 7 pixels each, wrapped at 350, is taken as 10 lines. An empty
    // one still takes a line.
    for (Block& b : blocks_)
      b.lines = std::max(1, int(std::ceil(double(b.end - b.start) * advance_ / std::max(1.0, *wrapWidth_))));
  }
  for (size_t i = 1; i < blocks_.size(); ++i) blocks_[i].firstLine = blocks_[i - 1].firstLine + blocks_[i - 1].lines;
}

// Defined here because destroying the blocks needs the full type of Block.
TextLayout::~TextLayout() = default;

// Replaces a block's estimate with its real layout, line count and width. Call it once per block,
// since each call lowers waiting_. It leaves firstLine alone: the caller must move the blocks that
// follow when lines changes.
void TextLayout::layOut(Block& b) const {
  b.layout.reset(pango_layout_new(textContext()));
  PangoLayout* l = b.layout.get();
  FontDescriptionPtr desc = fontFor(style_, textScale_);
  pango_layout_set_font_description(l, desc.get());
  std::string_view part = std::string_view(text_).substr(b.start, b.end - b.start);
  pango_layout_set_text(l, part.data(), static_cast<int>(part.size()));
  AttrListPtr attrs(pango_attr_list_new());
  if (style_.letterSpacing != 0)
    pango_attr_list_insert(attrs.get(), pango_attr_letter_spacing_new(int(style_.letterSpacing * PANGO_SCALE)));
  // Has to come after the style's spacing is inserted, so that it overrides it on these hyphens.
  // At size 14 and scale 1 the gap is 2.8 pixels; at size 8 the minimum of 2 applies.
  spaceDoubleHyphens(attrs.get(), part, std::max(2.0, 0.2 * style_.size * textScale_) + style_.letterSpacing);
  if (wrapWidth_) keepUnbroken(attrs.get(), unbreakable_, b.start, b.end);
  pango_layout_set_attributes(l, attrs.get());
  if (wrapWidth_) {
    // At least one unit, because Pango takes a negative width to mean no wrapping.
    pango_layout_set_width(l, std::max(1, int(*wrapWidth_ * PANGO_SCALE)));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  } else {
    // Keeps line break characters in the text from starting new lines.
    pango_layout_set_single_paragraph_mode(l, TRUE);
  }
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  b.width = double(logical.width) / PANGO_SCALE;
  b.lines = std::max(1, pango_layout_get_line_count(l));
  width_ = std::max(width_, b.width);
  --waiting_;
}

// Gives equal requests the same layout, so what layOutBand lays out for one holder shows for the
// others too. The cache is static and unlocked, so calls must come from one thread.
std::shared_ptr<const TextLayout> TextLayout::shared(std::string_view text, const TextStyle& style, double textScale,
                                                     std::optional<double> wrapWidth) {
  // Keyed by everything that shapes the layout; least recently used first out.
  struct Entry { std::string key; std::shared_ptr<const TextLayout> layout; };
  static std::list<Entry> order;
  static std::unordered_map<std::string, std::list<Entry>::iterator> index;
  constexpr size_t kCapacity = 2048;
  char buf[64];
  // -1 marks text without a wrap width, which keeps it apart from wrapped text in the key.
  std::snprintf(buf, sizeof buf, "|%.4f|%.4f", textScale, wrapWidth ? *wrapWidth : -1.0);
  std::string key = std::string(text) + '\x1f' + style.describe() + buf;
  if (auto it = index.find(key); it != index.end()) {
    // Moves the entry to the front; list iterators survive a splice, so the index needs no update.
    order.splice(order.begin(), order, it->second);
    return it->second->layout;
  }
  auto layout = std::make_shared<const TextLayout>(text, style, textScale, wrapWidth);
  order.push_front({key, layout});
  index[key] = order.begin();
  if (order.size() > kCapacity) {
    // The index goes first, as its key is read from the entry about to be removed. Holders of the
    // dropped layout keep it alive.
    index.erase(order.back().key);
    order.pop_back();
  }
  return layout;
}

// While paragraphs of wrapped text still wait, the widest line is unknown and the wrap width
// stands in for it.
double TextLayout::width() const { return complete() || !wrapWidth_ ? width_ : *wrapWidth_; }

// Includes the estimates, so it can change after layOutBand.
int TextLayout::lineCount() const { return blocks_.back().firstLine + blocks_.back().lines; }

// Limited to 0 below and to 1e9 above, so that a huge clip still fits an int. The result can lie
// past the last line.
int TextLayout::lineAt(double y) const {
  return lineHeight_ > 0 ? int(std::floor(std::min(1e9, std::max(0.0, y) / lineHeight_))) : 0;
}

size_t TextLayout::blockOfLine(int line) const {
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), line,
                             [](int l, const Block& b) { return l < b.firstLine; });
  return size_t(std::max(std::ptrdiff_t(0), (it - blocks_.begin()) - 1));
}

// Lays out the waiting paragraphs that touch the band and moves the later ones by the change in
// lines. above tells how far the anchored content moved. With lines of 20 pixels and a band from
// 100, a paragraph at 0 estimated at 10 lines that turns out as 13 gives 60.
TextLayout::Grown TextLayout::layOutBand(double top, double bottom) const {
  Grown grown;
  if (complete()) return grown;
  // What the band showed before stays in place when the paragraphs ahead of it grow; a band that
  // showed nothing laid out keeps its top in place.
  bool anchored = false;
  double ahead = 0, aboveTop = 0;
  int carry = 0;  // how far the paragraphs from here on moved
  size_t i = blockOfLine(lineAt(top));
  for (; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    double y = b.firstLine * lineHeight_;  // where it stood before this call
    // Moved before the break, so the block that ends the loop is already in place and the loop
    // after it starts at the next one.
    b.firstLine += carry;
    if (y >= bottom) break;
    if (b.layout) {
      anchored = true;
      continue;
    }
    int estimated = b.lines;
    bool startsAbove = y < top;
    layOut(b);
    carry += b.lines - estimated;
    // Growth after the first paragraph that was already laid out does not move that paragraph, so
    // it is not counted.
    if (!anchored) ahead += (b.lines - estimated) * lineHeight_;
    if (startsAbove) aboveTop += (b.lines - estimated) * lineHeight_;
    grown.any = true;
  }
  if (carry != 0)
    for (size_t k = i + 1; k < blocks_.size(); ++k) blocks_[k].firstLine += carry;
  grown.above = anchored ? ahead : aboveTop;
  return grown;
}

// A line wider than the box starts at 0 instead of left of it; a line of 120 in a box of 200
// starts at 40.
double TextLayout::lineX(PangoLayoutLine* line, bool centred, double boxWidth) const {
  if (!centred) return 0;
  PangoRectangle logical;
  pango_layout_line_get_extents(line, nullptr, &logical);
  return std::max(0.0, (boxWidth - double(logical.width) / PANGO_SCALE) / 2);
}

double TextLayout::baseline(PangoLayoutLine* line, int index) const {
  PangoRectangle logical;
  pango_layout_line_get_extents(line, nullptr, &logical);
  double ascent = -double(logical.y) / PANGO_SCALE, glyphs = double(logical.height) / PANGO_SCALE;
  return index * lineHeight_ + (lineHeight_ - glyphs) / 2 + ascent;
}

void TextLayout::paint(cairo_t* cr, Offset origin, Color c, bool centred, double boxWidth) const {
  if (text_.empty()) return;
  double x0, y0, x1, y1;
  // The clip is in the same coordinates as origin, so taking origin off gives the visible band of
  // the text.
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  double top = y0 - origin.y, bottom = y1 - origin.y;
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
  for (size_t i = blockOfLine(lineAt(top)); i < blocks_.size() && blocks_[i].firstLine * lineHeight_ < bottom; ++i) {
    // A paragraph still waiting is left blank.
    if (!blocks_[i].layout) continue;
    int index = blocks_[i].firstLine;
    for (GSList* l = pango_layout_get_lines_readonly(blocks_[i].layout.get()); l; l = l->next, ++index) {
      if ((index + 1) * lineHeight_ <= top || index * lineHeight_ >= bottom) continue;
      auto* line = static_cast<PangoLayoutLine*>(l->data);
      cairo_move_to(cr, origin.x + lineX(line, centred, boxWidth), origin.y + baseline(line, index));
      pango_cairo_show_layout_line(cr, line);
    }
  }
}

// Gives the byte offset nearest a point. Points above or below the text fall to the first or last
// line.
size_t TextLayout::indexAt(Offset local) const {
  int line = std::clamp(lineAt(local.y), 0, lineCount() - 1);
  const Block& b = blocks_[blockOfLine(line)];
  // Without a layout there are no positions inside the paragraph: its upper half gives the start,
  // its lower half the end.
  if (!b.layout) return local.y < (b.firstLine + b.lines / 2.0) * lineHeight_ ? b.start : b.end;
  PangoLayoutLine* l = pango_layout_get_line_readonly(b.layout.get(), line - b.firstLine);
  int index = 0, trailing = 0;
  pango_layout_line_x_to_index(l, int(local.x * PANGO_SCALE), &index, &trailing);
  // trailing counts characters past index; step over them in UTF-8
  const char* p = text_.c_str() + b.start + index;
  for (int i = 0; i < trailing && *p; ++i) p = g_utf8_next_char(p);
  return std::min(b.end, size_t(p - text_.c_str()));
}

std::vector<Rect> TextLayout::rangeRects(size_t start, size_t end, double top, double bottom) const {
  std::vector<Rect> out;
  if (end <= start) return out;
  for (size_t i = blockOfLine(lineAt(top)); i < blocks_.size() && blocks_[i].firstLine * lineHeight_ < bottom; ++i) {
    const Block& b = blocks_[i];
    if (!b.layout || b.end < start || b.start >= end) continue;
    int index = b.firstLine;
    for (GSList* l = pango_layout_get_lines_readonly(b.layout.get()); l; l = l->next, ++index) {
      auto* line = static_cast<PangoLayoutLine*>(l->data);
      size_t ls = b.start + size_t(line->start_index), le = ls + size_t(line->length);
      size_t s = std::max(start, ls), e = std::min(end, le);
      if (s >= e || (index + 1) * lineHeight_ <= top || index * lineHeight_ >= bottom) continue;
      int* ranges = nullptr;
      int n = 0;
      // One line can give several spans when it mixes writing directions. ranges holds n pairs of
      // left and right edges, and the caller must free it.
      pango_layout_line_get_x_ranges(line, int(s - b.start), int(e - b.start), &ranges, &n);
      for (int k = 0; k < n; ++k) {
        double x0 = double(ranges[2 * k]) / PANGO_SCALE, x1 = double(ranges[2 * k + 1]) / PANGO_SCALE;
        out.push_back({x0, index * lineHeight_, x1 - x0, lineHeight_});
      }
      g_free(ranges);
    }
  }
  return out;
}

// Without a wrap width the text is laid out at once, so the width is exact. The layout bypasses
// the cache in shared.
double measureText(std::string_view text, const TextStyle& style, double textScale) {
  return TextLayout(text, style, textScale).width();
}

}  // namespace ksui
