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

// One laid-out text: a single line, or lines wrapped at wrapWidth. Wrapped text is laid out paragraph by
// paragraph (a line break ends one): a text of up to kWholeBytes all at once, a longer one only where it
// shows (layOutBand), each paragraph not yet laid out counting an estimated number of lines until then.
// A paragraph laid out stays so for the life of the layout (UI thread only).
class TextLayout {
 public:
  static constexpr size_t kWholeBytes = 32 * 1024;

  TextLayout(std::string_view text, const TextStyle& style, double textScale = 1.0,
             std::optional<double> wrapWidth = std::nullopt);
  ~TextLayout();
  // A layout shared through a bounded cache, for texts laid out again frame after frame.
  static std::shared_ptr<const TextLayout> shared(std::string_view text, const TextStyle& style, double textScale,
                                                  std::optional<double> wrapWidth);

  double width() const;                      // widest line, logical extents; the wrap width while any waits
  double height() const { return lineHeight_ * lineCount(); }
  double lineHeight() const { return lineHeight_; }
  int lineCount() const;
  bool complete() const { return waiting_ == 0; }  // every paragraph laid out
  const std::string& text() const { return text_; }

  // What laying out a band changed: whether any paragraph was laid out, and how much the text grew
  // (negative: shrank) ahead of what the band showed laid out already (when it showed none, above the
  // band's top): by that much a scroll view moves to keep what it shows in place.
  struct Grown {
    bool any = false;
    double above = 0;
  };
  // Lays out the waiting paragraphs that met the band [top, bottom) as the text stood before the call,
  // y relative to the origin.
  Grown layOutBand(double top, double bottom) const;

  // Paints at origin (top-left of the line boxes) the laid-out lines that meet the clip; centred lines
  // are centred in boxWidth.
  void paint(cairo_t* cr, Offset origin, Color color, bool centred = false, double boxWidth = 0) const;
  // Byte index of the character boundary nearest to a point relative to the origin; in a paragraph not
  // yet laid out, its start or its end.
  size_t indexAt(Offset local) const;
  // Rectangles covering the bytes [start, end) on the laid-out lines that meet the band [top, bottom),
  // relative to the origin.
  std::vector<Rect> rangeRects(size_t start, size_t end, double top = -kNoLimit, double bottom = kNoLimit) const;

 private:
  static constexpr double kNoLimit = 1e300;
  struct Block;
  void layOut(Block& block) const;
  int lineAt(double y) const;           // the line at that height (0 above the first)
  size_t blockOfLine(int line) const;   // the paragraph holding that line (the last beyond the end)
  double lineX(PangoLayoutLine* line, bool centred, double boxWidth) const;
  double baseline(PangoLayoutLine* line, int index) const;

  std::string text_;
  TextStyle style_;
  double textScale_ = 1;
  std::optional<double> wrapWidth_;
  std::vector<std::pair<size_t, size_t>> unbreakable_;
  mutable std::vector<Block> blocks_;
  mutable size_t waiting_ = 0;
  mutable double width_ = 0;
  double lineHeight_ = 0;
  double advance_ = 0;  // a byte's average advance, for the estimates
};

// The byte ranges that wrapped text never breaks a line inside: a number, one blank and a unit of up to
// four letters ("143 MB", "1.2 GB", "15 s"), and a command-line option ("--accept-terms").
std::vector<std::pair<size_t, size_t>> unbreakableRanges(std::string_view text);

// Logical width of text laid out on one line.
double measureText(std::string_view text, const TextStyle& style, double textScale = 1.0);

// The process-wide Pango context (UI thread only).
PangoContext* textContext();

}  // namespace ksui
