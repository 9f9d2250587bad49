// Text styles and laid-out text. Every layout uses one process font map with fixed font options (those
// GTK uses by default), so widths are the same on screen, off-screen and in tests. Lines are stacked at the style's own
// line height (size × lineHeight), each line's glyphs centred vertically in its line box.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/geometry.h"
#include "ui/handles.h"

namespace ksui {

struct TextStyle {
  std::vector<std::string> families;  // first is the family, the rest its fallbacks in order
  double size = 14;                   // absolute pixels
  int weight = 400;
  double letterSpacing = 0;           // pixels between characters
  double lineHeight = 1.25;           // multiple of size
  bool operator==(const TextStyle&) const = default;
  std::string describe() const;       // a stable key, e.g. "Roboto,Helvetica 11 700 0 1.25"
};

// One laid-out text: a single line, or lines wrapped at wrapWidth.
class TextLayout {
 public:
  TextLayout(std::string_view text, const TextStyle& style, double textScale = 1.0,
             std::optional<double> wrapWidth = std::nullopt);
  // A layout shared through a bounded cache, for texts laid out again frame after frame.
  static std::shared_ptr<const TextLayout> shared(std::string_view text, const TextStyle& style, double textScale,
                                                  std::optional<double> wrapWidth);

  double width() const { return width_; }    // widest line, logical extents
  double height() const { return lineHeight_ * lineCount(); }
  double lineHeight() const { return lineHeight_; }
  int lineCount() const;
  const std::string& text() const { return text_; }

  // Paints at origin (top-left of the line boxes); centred lines are centred in boxWidth.
  void paint(cairo_t* cr, Offset origin, Color color, bool centred = false, double boxWidth = 0) const;
  // Byte index of the character boundary nearest to a point relative to the origin.
  size_t indexAt(Offset local) const;
  // Rectangles covering the bytes [start, end), relative to the origin.
  std::vector<Rect> rangeRects(size_t start, size_t end) const;

 private:
  double lineX(int line, bool centred, double boxWidth) const;
  double baseline(int line) const;
  std::string text_;
  GObjectPtr<PangoLayout> layout_;
  double lineHeight_ = 0;
  double width_ = 0;
};

// The byte ranges that wrapped text never breaks a line inside: a number, one blank and a unit of up to
// four letters ("143 MB", "1.2 GB", "15 s"), and a command-line option ("--accept-terms").
std::vector<std::pair<size_t, size_t>> unbreakableRanges(std::string_view text);

// Logical width of text laid out on one line.
double measureText(std::string_view text, const TextStyle& style, double textScale = 1.0);

// The process-wide Pango context (UI thread only).
PangoContext* textContext();

}  // namespace ksui
