// Fitting one-line text into a width, and the cache of laid-out one-line texts for painters.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/text.h"

namespace ks::app {

// Width of text laid out on one line (left to right) in the style at the text scale.
double textWidth(std::string_view text, const ksui::TextStyle& style, double scale = 1.0);
// The text when it fits max, else the longest prefix (whole characters, trailing blanks dropped)
// followed by "…"; a text that did not fit always ends in "…".
std::string ellipsize(std::string_view text, const ksui::TextStyle& style, double max, double scale = 1.0);
// The first candidate that fits, else the last one ellipsized; "" for no candidates.
std::string fitFirst(const std::vector<std::string>& candidates, const ksui::TextStyle& style, double max,
                     double scale = 1.0);

// A laid-out one-line text owned by the cache; disposed when the cache evicts it.
class TextPainter {
 public:
  TextPainter(std::string_view text, const ksui::TextStyle& style, double scale);
  const ksui::TextLayout& layout() const { return *layout_; }
  double width() const { return layout_->width(); }
  void paint(cairo_t* cr, ksui::Offset origin, ksui::Color color) const { layout_->paint(cr, origin, color); }
  void dispose() { layout_.reset(); }
  bool disposed() const { return !layout_; }

 private:
  std::unique_ptr<ksui::TextLayout> layout_;
};

// Process-wide LRU of 256 one-line painters keyed by (text, style, scale). UI thread only.
class TextLayoutCache {
 public:
  static constexpr size_t kCapacity = 256;
  static TextLayoutCache& instance();
  // The painter of the key; shared, owned by the cache (callers only paint and measure).
  std::shared_ptr<TextPainter> of(std::string_view text, const ksui::TextStyle& style, double scale = 1.0);
  size_t size() const { return order_.size(); }
  void clear();

 private:
  struct Entry { std::string key; std::shared_ptr<TextPainter> painter; };
  std::list<Entry> order_;  // newest first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace ks::app
