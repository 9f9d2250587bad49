/*
 * Measures and shortens one-line texts, and keeps laid-out texts for reuse in painting. Fitting
 * measures with a fresh layout for each attempt, while TextLayoutCache pairs a list in order of
 * use with an index of iterators into it, so a lookup and its reordering need no search.
 */
#include "app/ui/fit.h"

#include <glib.h>

#include <cstdio>

namespace ks::app {

double textWidth(std::string_view text, const ksui::TextStyle& style, double scale) {
  return ksui::TextLayout(text, style, scale).width();
}

namespace {
// Length of the text without its last character (UTF-8 aware).
size_t withoutLastChar(std::string_view text) {
  // Stepping back by a whole UTF-8 character keeps the cut from splitting a multi-byte sequence;
  // with none before the end the result is 0.
  const char* start = text.data();
  const char* prev = g_utf8_find_prev_char(start, start + text.size());
  return prev ? size_t(prev - start) : 0;
}

size_t charCount(std::string_view text) { return size_t(g_utf8_strlen(text.data(), gssize(text.size()))); }
}  // namespace

std::string ellipsize(std::string_view text, const ksui::TextStyle& style, double max, double scale) {
  if (textWidth(text, style, scale) <= max) return std::string(text);
  std::string t(text);
  // The last character is never dropped, so "Hello" with a max of 0 gives "H…", which is wider
  // than max.
  while (charCount(t) > 1) {
    if (textWidth(t + "…", style, scale) <= max) break;
    t.resize(withoutLastChar(t));
  }
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  return t + "…";
}

std::string fitFirst(const std::vector<std::string>& candidates, const ksui::TextStyle& style, double max,
                     double scale) {
  for (const std::string& c : candidates)
    if (textWidth(c, style, scale) <= max) return c;
  if (candidates.empty()) return "";
  return ellipsize(candidates.back(), style, max, scale);
}

TextPainter::TextPainter(std::string_view text, const ksui::TextStyle& style, double scale)
    : layout_(std::make_unique<ksui::TextLayout>(text, style, scale)) {}

TextLayoutCache& TextLayoutCache::instance() {
  static TextLayoutCache cache;
  return cache;
}

std::shared_ptr<TextPainter> TextLayoutCache::of(std::string_view text, const ksui::TextStyle& style, double scale) {
  char buf[32];
  // The \x1f separators keep text, style and scale from running together in the key. Scales that
  // agree to six decimals share a painter.
  std::snprintf(buf, sizeof buf, "\x1f%.6f", scale);
  std::string key = std::string(text) + '\x1f' + style.describe() + buf;
  if (auto it = index_.find(key); it != index_.end()) {
    // Splicing moves the node without invalidating the iterator stored in index_.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->painter;
  }
  auto painter = std::make_shared<TextPainter>(text, style, scale);
  if (order_.size() >= kCapacity) {
    // Disposal frees the layout even while a caller still holds the painter, so fetch it anew for
    // each use instead of keeping it.
    order_.back().painter->dispose();
    // The index entry goes first because the key is read from the list entry.
    index_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front({key, painter});
  index_[key] = order_.begin();
  return painter;
}

void TextLayoutCache::clear() {
  for (Entry& e : order_) e.painter->dispose();
  order_.clear();
  index_.clear();
}

}  // namespace ks::app
