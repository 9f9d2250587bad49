/*
 * Lays out, animates and paints the bars of TOPS per workload row and unit, and answers the
 * pointer over them. liveGeometry sets the bar and gap sizes, and the height, painting, hit
 * testing and row label nodes derive from it, so they agree on where a bar lies. view first calls
 * retarget, which gives Motion a target length per cell; paint later reads the eased lengths back.
 * Pointer moves pass through hit and setHover, and a changed hover calls the rebuild callback.
 */
#include "app/home/live_chart.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/state/home_model.h"
#include "app/ui/fit.h"
#include "app/ui/type.h"
#include "core/encoding/ascii_text.h"
#include "ui/painting.h"

namespace ks::app {

namespace {

const Color kWhite = Color::rgb(0xFFFFFF);

void rect(cairo_t* cr, double x0, double y0, double x1, double y1, Color c) {
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  ksui::setSourceColor(cr, c);
  cairo_fill(cr);
}

void vline(cairo_t* cr, double x, double y0, double y1, Color c) {
  cairo_move_to(cr, x, y0);
  cairo_line_to(cr, x, y1);
  cairo_set_line_width(cr, 1);
  ksui::setSourceColor(cr, c);
  cairo_stroke(cr);
}

enum class At { Left, Right, Centre };
void label(cairo_t* cr, const std::string& text, const ksui::TextStyle& style, double scale, double x, double cy,
           At at, Color c) {
  auto p = TextLayoutCache::instance().of(text, style, scale);
  double left = at == At::Left ? x : at == At::Right ? x - p->width() : x - p->width() / 2;
  p->paint(cr, {left, cy - p->layout().height() / 2}, c);
}

Color unitFill(const HomeState& s, const std::string& unitId, const KsTokens& t) {
  return t.unitFill(s.kindOf(unitId));
}

// The canvas, then over each row's label column a bare node that names the row as painted there: it
// takes no input (the canvas below keeps the hover) and carries the label for readers of the tree.
std::vector<ksui::NodePtr> rowLabelNodes(const HomeState& s, double textScale, ksui::NodePtr canvas) {
  std::vector<ksui::NodePtr> out{std::move(canvas)};
  // The geometry, the starting y of 18 and the row step are those of paint, so the nodes stay over
  // the painted names; change them together.
  LiveGeometry g = liveGeometry(s.rows.size(), s.units.size());
  double m = liveBlockHeight(g, s.units.size()), top = 18;
  for (const auto& [id, name] : s.rows) {
    auto n = ksui::sized(68, m);
    n->key = "row-label:" + id;
    n->label = liveRowLabel(name, textScale);
    out.push_back(ksui::positioned(n, 0, top));
    top += m + g.rowGap;
  }
  return out;
}

}  // namespace

ValueTextPlace valueTextPlace(double B, double W, double w, std::optional<double> tickX) {
  constexpr double kClear = 3;  // between the text and the tick
  // With W 312 and B 200, a text 30 wide starts at 205. A tick at 210.5 would cross it; 210.5 − 3
  // − 30 = 177.5 is still on the track, which starts at 76, so the text moves there and counts as
  // inside.
  bool inside = B > W - 62;
  double left = inside ? B - 4 - w : B + 5;
  if (tickX && *tickX > left - kClear && *tickX < left + w + kClear) {
    // Before the tick when the text then still starts on the track, else after it.
    if (*tickX - kClear - w >= kLiveTrackX) left = *tickX - kClear - w;
    else left = *tickX + kClear + 1;
    inside = left < B;  // white wherever it touches the fill
  }
  return {left, inside};
}

// Beyond 3 by 3 the bars shrink to fit a height budget of 150, or up to 200 with more units. Six
// rows of four units: (200 − 25) / 6 = 29.17 per row, less 6 for gaps, over 4 bars is 5.79,
// floored to 5. The minimum of 4 wins over the budget.
LiveGeometry liveGeometry(size_t r, size_t u) {
  if (r <= 3 && u <= 3) return {8, 3, 9};
  double G = r > 5 ? 5 : 6;
  double budget = 150 * std::clamp(double(u) / 3, 1.0, 4.0 / 3);
  double rows = double(std::max<size_t>(r, 1)), units = double(std::max<size_t>(u, 1));
  double h = std::floor(((budget - (rows - 1) * G) / rows - (units - 1) * 2) / units);
  return {std::clamp(h, 4.0, 8.0), 2, G};
}

double liveBlockHeight(const LiveGeometry& g, size_t u) {
  // The test for zero keeps u - 1 from wrapping round to a huge unsigned value.
  return double(u) * g.barHeight + double(u > 0 ? u - 1 : 0) * g.barGap;
}

double liveChartHeight(size_t r, bool showGhost, size_t u) {
  LiveGeometry g = liveGeometry(r, u);
  double rows = double(std::max<size_t>(r, 1));
  // 18 px above the rows, 4 below and 15 for the ghost key: three rows of three units give 3 × 30
  // + 2 × 9 + 22 = 130, or 145 with the key. No rows count as one, leaving space for the
  // placeholder text.
  return rows * liveBlockHeight(g, u) + (rows - 1) * g.rowGap + 18 + 4 + (showGhost ? 15 : 0);
}

double liveScaleMax(const HomeState& s) {
  double top = 0;
  // Workloads without a row are left out, so they cannot shrink the visible bars. Ghost values
  // count too, which keeps a faster previous run's tick on the track.
  auto inRows = [&](const Cell& c) {
    return std::any_of(s.rows.begin(), s.rows.end(), [&](const Row& r) { return r.first == c.first; });
  };
  for (const auto& [c, v] : s.stats.items) if (inRows(c)) top = std::max(top, v);
  for (const auto& [c, v] : s.ghost.values.items) if (inRows(c)) top = std::max(top, v);
  return top;
}

std::vector<LiveTarget> liveTargets(const HomeState& s, double w) {
  double scale = liveScaleMax(s);
  std::vector<LiveTarget> out;
  for (const auto& row : s.rows)
    for (const auto& u : s.units) {
      Cell c{row.first, u.id};
      const double* v = s.stats.find(c);
      // No result, or a scale of 0, gives 0; otherwise the bar gets at least 3 px so that a tiny
      // result stays visible. At w 312 the track is 236 long, so 10 on a scale of 40 gives 59.
      out.push_back({c, (!v || scale <= 0) ? 0 : std::max(3.0, *v / scale * (w - kLiveTrackX))});
    }
  return out;
}

std::string liveRowLabel(const std::string& name, double textScale) {
  return ellipsize(name, KsType::axis(), 66, std::min(textScale, 1.5));
}

// The separator is built with a count because a literal holding just U+0000 would be read as an
// empty C string.
std::string barName(const Cell& cell) { return cell.first + std::string(1, '\0') + cell.second; }

Cell barCell(const std::string& name) {
  auto at = name.find('\0');
  if (at == std::string::npos) return {name, ""};
  return {name.substr(0, at), name.substr(at + 1)};
}

std::string hoverText(const HomeState& s, const Cell& cell) {
  std::string text = s.valueText(cell);
  const double* g = s.ghost.values.find(cell);
  const double* v = s.stats.find(cell);
  if (g && v && *g > 0) {
    double change = (*v - *g) / *g * 100;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", change);
    std::string num = buf;
    // A drop of 0.3% prints as -0 and is shown as +0%. Larger drops swap the ASCII hyphen for
    // U+2212, so -12.4 becomes −12%.
    if (num == "-0") num = "0";
    text += change >= 0 || num == "0" ? "  +" + num + "%" : "  \xE2\x88\x92" + num.substr(1) + "%";
  }
  return text;
}

void LiveChart::retarget(const HomeState& s, double w) {
  targetWidth_ = w;
  auto targets = liveTargets(s, w);
  // A bar is erased only when its row or unit has left the state; a cell that merely lacks a
  // result keeps its bar, with target 0.
  std::erase_if(motion_.bars, [&](const auto& kv) {
    Cell c = barCell(kv.first);
    return std::none_of(targets.begin(), targets.end(), [&](const LiveTarget& t) { return t.cell == c; });
  });
  bool changed = false;
  for (const auto& t : targets) {
    BarMotion& b = motion_.bars[barName(t.cell)];
    if (b.target != t.length) {
      b.target = t.length;
      changed = true;
    }
  }
  if (hover_ && !s.stats.find(*hover_)) hover_.reset();
  if (changed) motion_.poke();
}

std::optional<Cell> LiveChart::hit(const HomeState& s, double py) const {
  LiveGeometry g = liveGeometry(s.rows.size(), s.units.size());
  double y = 18;
  for (const auto& row : s.rows) {
    for (const auto& u : s.units) {
      // Each band reaches 1 px beyond its bar. With a gap of 2 neighbouring bands meet, and on the
      // shared edge the upper bar wins because it is tested first.
      if (py >= y - 1 && py <= y + g.barHeight + 1) {
        Cell c{row.first, u.id};
        if (s.stats.find(c)) return c;
        return std::nullopt;
      }
      y += g.barHeight + g.barGap;
    }
    // The inner loop has already added a bar gap after the last bar; it is taken back so that y
    // lands on the next row's top.
    y += g.rowGap - g.barGap;
  }
  return std::nullopt;
}

bool LiveChart::setHover(const HomeState& s, std::optional<Cell> cell) {
  if (cell == hover_) return false;
  const KsTokens& t = motion_.tokens;
  if (hover_) {
    Color fill = unitFill(s, hover_->second, t);
    // The fade starts from the same 0.28 blend that paint uses for a hovered bar, so leaving it
    // causes no jump in colour. Keep the two values equal.
    motion_.flash("barfill:" + hover_->first + ":" + hover_->second, lerpColor(fill, kWhite, 0.28), fill, 0.3);
  }
  if (cell) motion_.dropFlash("barfill:" + cell->first + ":" + cell->second);
  hover_ = std::move(cell);
  return true;
}

void LiveChart::paint(cairo_t* cr, ksui::Size size, const HomeState& s, double textScale) const {
  const KsTokens& t = motion_.tokens;
  double W = size.width, sc = std::min(textScale, 1.5);
  LiveGeometry g = liveGeometry(s.rows.size(), s.units.size());
  double m = liveBlockHeight(g, s.units.size());
  label(cr, tracked("LIVE TOPS"), KsType::overline(), sc, 0, 7, At::Left, t.faint);
  double sum = 0;
  for (const auto& u : s.units) sum += textWidth(u.baseLabel, KsType::axis(), sc) + 11 + 12;
  // sum includes a gap of 12 after the last entry; adding it back makes the last label end at W.
  double x = W - sum + 12;
  for (const auto& u : s.units) {
    rect(cr, x, 4, x + 7, 11, t.unitFill(u.kind));
    label(cr, u.baseLabel, KsType::axis(), sc, x + 11, 8, At::Left, t.faint);
    x += textWidth(u.baseLabel, KsType::axis(), sc) + 11 + 12;
  }
  if (s.rows.empty())
    label(cr, s.planned ? "no workload pack installed" : "preparing\xE2\x80\xA6", KsType::axis(), sc, W / 2, 18 + m / 2,
          At::Centre, t.faint);
  double scale = liveScaleMax(s), span = W - kLiveTrackX, tw = targetWidth_ - kLiveTrackX;
  double top = 18;
  for (const auto& row : s.rows) {
    label(cr, liveRowLabel(row.second, sc), KsType::axis(), sc, 68, top + m / 2, At::Right, t.muted);
    double y = top;
    const std::string* lead = s.best.find(row.first);
    for (const auto& u : s.units) {
      Cell c{row.first, u.id};
      std::string tail = row.first + ":" + u.id;
      rect(cr, kLiveTrackX, y, W, y + g.barHeight, t.surface);
      auto b = motion_.bars.find(barName(c));
      double v = b == motion_.bars.end() ? 0 : b->second.value;
      // Eased lengths are in pixels of the width last given to retarget. At another canvas width
      // they are rescaled: 118 of 236 becomes 150 on a span of 300.
      double B = kLiveTrackX + (tw > 0 ? v * span / tw : 0);
      Color fill = unitFill(s, u.id, t);
      if (v > 0.6)
        rect(cr, kLiveTrackX, y, B, y + g.barHeight,
             hover_ == c ? lerpColor(fill, kWhite, 0.28) : motion_.flashColor("barfill:" + tail).value_or(fill));
      std::optional<double> tickX;
      if (const double* gv = s.ghost.values.find(c); gv && scale > 0) {
        tickX = std::round(kLiveTrackX + std::min(*gv / scale, 1.0) * span) + 0.5;
        vline(cr, *tickX, y - 1, y + g.barHeight + 1, motion_.flashColor("ghost:" + tail).value_or(t.faint));
      }
      std::optional<std::pair<std::string, Color>> text;
      // The hover read-out takes precedence over the plain value shown on the row's best unit.
      if (hover_ == c && s.stats.find(c)) text = {{hoverText(s, c), kWhite}};
      else if (lead && *lead == u.id && s.stats.find(c))
        text = {{s.valueText(c), motion_.flashColor("val:" + tail).value_or(t.text)}};
      if (text) {
        double w = TextLayoutCache::instance().of(text->first, KsType::tiny(), sc)->width();
        ValueTextPlace at = valueTextPlace(B, W, w, tickX);
        label(cr, text->first, KsType::tiny(), sc, at.left, y + g.barHeight / 2, At::Left,
              at.inside ? kWhite : text->second);
      }
      y += g.barHeight + g.barGap;
    }
    if (row.first == "peak") {
      double ly = std::floor(top + m + g.rowGap / 2) + 0.5;
      cairo_move_to(cr, 0, ly);
      cairo_line_to(cr, W, ly);
      ksui::setSourceColor(cr, t.line);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
    }
    top += m + g.rowGap;
  }
  if (s.showGhost) {
    vline(cr, kLiveTrackX + 0.5, size.height - 11, size.height - 3, t.faint);
    label(cr, s.ghost.caption(), KsType::axis(), sc, 82, size.height - 7, At::Left, t.faint);
  }
}

ksui::NodePtr LiveChart::view(const HomeState& s, double w, double textScale, std::function<void()> rebuild) {
  // Cheap and idempotent: also puts back the bars a new run's reset cleared.
  retarget(s, w);
  width_ = w;
  // The painter and handlers run after this call returns, so they share a copy of the state
  // instead of the reference. They also hold this, so the chart must outlive the node.
  auto state = std::make_shared<HomeState>(s);
  auto n = ksui::paint(w, liveChartHeight(s.rows.size(), s.showGhost, s.units.size()),
                       [this, state, textScale](cairo_t* cr, ksui::Size size) { paint(cr, size, *state, textScale); });
  n->key = "live-chart";
  std::vector<std::string> cells;
  for (const auto& [workload, unit] : s.best.items)
    cells.push_back(workload + " " + s.shortOf(unit) + " " + s.valueText({workload, unit}));
  n->label = "Live TOPS: " + join(cells, ", ");
  n->on.onMove = [this, state, rebuild](const ksui::PointerEvent& e) {
    if (setHover(*state, hit(*state, e.local.y)) && rebuild) rebuild();
  };
  n->on.onExit = [this, state, rebuild](const ksui::PointerEvent&) {
    if (setHover(*state, std::nullopt) && rebuild) rebuild();
  };
  if (hover_) n->on.cursor = "pointer";
  return ksui::stack(rowLabelNodes(s, textScale, n));
}

}  // namespace ks::app
