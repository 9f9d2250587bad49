#include "ui/text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <list>
#include <unordered_map>

namespace ksui {

std::string TextStyle::describe() const {
  std::string out;
  for (size_t i = 0; i < families.size(); ++i) out += (i ? "," : "") + families[i];
  char buf[96];
  std::snprintf(buf, sizeof buf, " %.3f %d %.3f %.3f", size, weight, letterSpacing, lineHeight);
  return out + buf;
}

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

FontDescriptionPtr fontFor(const TextStyle& style, double scale) {
  FontDescriptionPtr desc(pango_font_description_new());
  std::string families;
  for (size_t i = 0; i < style.families.size(); ++i) families += (i ? "," : "") + style.families[i];
  if (!families.empty()) pango_font_description_set_family(desc.get(), families.c_str());
  pango_font_description_set_absolute_size(desc.get(), style.size * scale * PANGO_SCALE);
  pango_font_description_set_weight(desc.get(), static_cast<PangoWeight>(style.weight));
  return desc;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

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
    if (!isDigit(text[i]) || (i > 0 && (isLetter(text[i - 1]) || isDigit(text[i - 1])))) { ++i; continue; }
    size_t start = i;
    int points = 0;
    while (i < n && (isDigit(text[i]) || ((text[i] == '.' || text[i] == ',') && i + 1 < n && isDigit(text[i + 1])))) {
      points += text[i] == '.';
      ++i;
    }
    if (points > 1 || i + 1 >= n || text[i] != ' ') continue;  // a version ("3.4.0") is no quantity
    size_t unit = i + 1, end = unit;
    while (end < n && isLetter(text[end])) ++end;
    if (end > unit && end - unit <= 4) out.push_back({start, end});
    i = end;
  }
  return out;
}

TextLayout::TextLayout(std::string_view text, const TextStyle& style, double textScale,
                       std::optional<double> wrapWidth)
    : text_(text), layout_(pango_layout_new(textContext())) {
  PangoLayout* l = layout_.get();
  FontDescriptionPtr desc = fontFor(style, textScale);
  pango_layout_set_font_description(l, desc.get());
  pango_layout_set_text(l, text_.data(), static_cast<int>(text_.size()));
  AttrListPtr attrs(pango_attr_list_new());
  bool attributed = false;
  if (style.letterSpacing != 0) {
    pango_attr_list_insert(attrs.get(), pango_attr_letter_spacing_new(int(style.letterSpacing * PANGO_SCALE)));
    attributed = true;
  }
  // A hyphen's ink nearly fills its advance, so "--" (a command-line option) would read as one dash:
  // each hyphen that follows a hyphen keeps a little space before it.
  double gap = std::max(2.0, 0.2 * style.size * textScale) + style.letterSpacing;
  for (size_t i = text_.find("--"); i != std::string::npos; i = text_.find("--", i + 1)) {
    PangoAttribute* a = pango_attr_letter_spacing_new(int(gap * PANGO_SCALE));
    a->start_index = guint(i + 1);
    a->end_index = guint(i + 2);
    pango_attr_list_change(attrs.get(), a);
    attributed = true;
  }
  if (wrapWidth) {
    for (auto [start, end] : unbreakableRanges(text_)) {
      PangoAttribute* a = pango_attr_allow_breaks_new(FALSE);
      a->start_index = guint(start);
      a->end_index = guint(end);
      pango_attr_list_insert(attrs.get(), a);
      attributed = true;
    }
  }
  if (attributed) pango_layout_set_attributes(l, attrs.get());
  if (wrapWidth) {
    pango_layout_set_width(l, std::max(1, int(*wrapWidth * PANGO_SCALE)));
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_single_paragraph_mode(l, TRUE);
  }
  lineHeight_ = style.size * textScale * style.lineHeight;
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  width_ = double(logical.width) / PANGO_SCALE;
}

std::shared_ptr<const TextLayout> TextLayout::shared(std::string_view text, const TextStyle& style, double textScale,
                                                     std::optional<double> wrapWidth) {
  // Keyed by everything that shapes the layout; least recently used first out.
  struct Entry { std::string key; std::shared_ptr<const TextLayout> layout; };
  static std::list<Entry> order;
  static std::unordered_map<std::string, std::list<Entry>::iterator> index;
  constexpr size_t kCapacity = 2048;
  char buf[64];
  std::snprintf(buf, sizeof buf, "|%.4f|%.4f", textScale, wrapWidth ? *wrapWidth : -1.0);
  std::string key = std::string(text) + '\x1f' + style.describe() + buf;
  if (auto it = index.find(key); it != index.end()) {
    order.splice(order.begin(), order, it->second);
    return it->second->layout;
  }
  auto layout = std::make_shared<const TextLayout>(text, style, textScale, wrapWidth);
  order.push_front({key, layout});
  index[key] = order.begin();
  if (order.size() > kCapacity) {
    index.erase(order.back().key);
    order.pop_back();
  }
  return layout;
}

int TextLayout::lineCount() const { return std::max(1, pango_layout_get_line_count(layout_.get())); }

double TextLayout::lineX(int line, bool centred, double boxWidth) const {
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout_.get(), line), nullptr, &logical);
  double w = double(logical.width) / PANGO_SCALE;
  return centred ? std::max(0.0, (boxWidth - w) / 2) : 0.0;
}

double TextLayout::baseline(int line) const {
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout_.get(), line), nullptr, &logical);
  double ascent = -double(logical.y) / PANGO_SCALE, glyphs = double(logical.height) / PANGO_SCALE;
  return line * lineHeight_ + (lineHeight_ - glyphs) / 2 + ascent;
}

void TextLayout::paint(cairo_t* cr, Offset origin, Color c, bool centred, double boxWidth) const {
  if (text_.empty()) return;
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
  int lines = pango_layout_get_line_count(layout_.get());
  for (int i = 0; i < lines; ++i) {
    cairo_move_to(cr, origin.x + lineX(i, centred, boxWidth), origin.y + baseline(i));
    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout_.get(), i));
  }
}

size_t TextLayout::indexAt(Offset local) const {
  int lines = lineCount();
  int line = std::clamp(int(local.y / lineHeight_), 0, lines - 1);
  PangoLayoutLine* l = pango_layout_get_line_readonly(layout_.get(), line);
  int index = 0, trailing = 0;
  pango_layout_line_x_to_index(l, int(local.x * PANGO_SCALE), &index, &trailing);
  // trailing counts characters past index; step over them in UTF-8
  const char* p = text_.c_str() + index;
  for (int i = 0; i < trailing && *p; ++i) p = g_utf8_next_char(p);
  return std::min(text_.size(), size_t(p - text_.c_str()));
}

std::vector<Rect> TextLayout::rangeRects(size_t start, size_t end) const {
  std::vector<Rect> out;
  if (end <= start) return out;
  int lines = pango_layout_get_line_count(layout_.get());
  for (int i = 0; i < lines; ++i) {
    PangoLayoutLine* l = pango_layout_get_line_readonly(layout_.get(), i);
    size_t ls = size_t(l->start_index), le = ls + size_t(l->length);
    size_t s = std::max(start, ls), e = std::min(end, le);
    if (s >= e) continue;
    int* ranges = nullptr;
    int n = 0;
    pango_layout_line_get_x_ranges(l, int(s), int(e), &ranges, &n);
    for (int k = 0; k < n; ++k) {
      double x0 = double(ranges[2 * k]) / PANGO_SCALE, x1 = double(ranges[2 * k + 1]) / PANGO_SCALE;
      out.push_back({x0, i * lineHeight_, x1 - x0, lineHeight_});
    }
    g_free(ranges);
  }
  return out;
}

double measureText(std::string_view text, const TextStyle& style, double textScale) {
  return TextLayout(text, style, textScale).width();
}

}  // namespace ksui
