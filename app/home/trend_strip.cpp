/*
 * Turns the run history into a strip of score columns, newest at the right, with hover and click.
 * TrendGeometry::of computes sizes and caption from the rows; painting and hit testing both work
 * from it. sync hands the column heights to Motion and must be called by the owner when the rows
 * change, since view only builds the node. Column indexes count from the newest run, as do the
 * names of the colour flashes.
 */
#include "app/home/trend_strip.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/state/home_model.h"
#include "app/state/stores.h"
#include "app/ui/fit.h"
#include "app/ui/type.h"
#include "ui/painting.h"

namespace ks::app {

namespace {

const Color kWhite = Color::rgb(0xFFFFFF);

bool isQuick(const Json& run) { return run.get("quick") == Json(true); }

std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

void label(cairo_t* cr, const std::string& text, const ksui::TextStyle& style, double scale, double x, double cy,
           double align, Color c) {
  auto p = TextLayoutCache::instance().of(text, style, scale);
  p->paint(cr, {x - align * p->width(), cy - p->layout().height() / 2}, c);
}

}  // namespace

double scoreOf(const Json& run) { return run.get("score").asDouble(); }

TrendGeometry TrendGeometry::of(const JsonArray& rows, double w) {
  TrendGeometry g;
  g.runs = scoredRuns(rows);
  g.width = w;
  for (const Json& r : g.runs) {
    g.vmax = std::max(g.vmax, scoreOf(r));
    if (!isQuick(r)) g.bestFull = std::max(g.bestFull.value_or(scoreOf(r)), scoreOf(r));
  }
  // Dividing by at least 10 keeps a short history at the right edge instead of stretching it: 4
  // runs in 312 px get slots of 31.2 and bars of 16, while 60 runs get slots of 5.2 and the
  // minimum bar of 3.
  g.slotW = w / double(std::max<size_t>(g.runs.size(), 10));
  g.barW = std::clamp(g.slotW - 3, 3.0, 16.0);
  if (!g.runs.empty()) {
    g.caption = std::to_string(g.runs.size()) + " run" + (g.runs.size() == 1 ? "" : "s");
    if (g.bestFull) g.caption += "  \xC2\xB7  best " + oneDecimal(*g.bestFull) + " TOPS";
  }
  return g;
}

double TrendGeometry::columnHeight(size_t i) const {
  if (vmax <= 0) return 2;
  // The top score is 26 px high and 2 px is the least, so 20 against a vmax of 40 gives 13 and a
  // zero score still shows.
  return std::max(2.0, scoreOf(run(i)) / vmax * 26);
}

Color trendFill(const Json& run, bool newest, const KsTokens& t) {
  if (newest) return isQuick(run) ? lerpColor(t.background, t.link, 0.5) : t.link;
  return lerpColor(t.background, t.accent, isQuick(run) ? 0.28 : 0.55);
}

std::vector<double> trendColumnHeights(const TrendGeometry& g, const Motion& m) {
  std::vector<double> out;
  // Indexes past what Motion holds fall back to the static height, so runs that sync has not
  // handed over are still drawn.
  for (size_t i = 0; i < g.runs.size(); ++i) out.push_back(i < m.trend.size() ? m.trend[i].height : g.columnHeight(i));
  return out;
}

void TrendStrip::sync(const JsonArray& rows, double width, bool rise) {
  TrendGeometry g = TrendGeometry::of(rows, width);
  std::vector<double> heights;
  for (size_t i = 0; i < g.runs.size(); ++i) heights.push_back(g.columnHeight(i));
  motion_.setTrend(heights, rise);
  if (rise && !g.runs.empty()) motion_.flash("trend:0", kWhite, trendFill(g.run(0), true, motion_.tokens), 1.5);
  // Index 0 is the newest run, so once a run is added an old index would point at a different one.
  hover_.reset();
}

std::optional<size_t> TrendStrip::hit(const TrendGeometry& g, double x, double y) const {
  // The top 13 px belong to the caption. Below that the whole height answers, even above a short
  // column, with 1.5 px added on each side: in a width of 312 with slots of 31.2, index 1 covers x
  // 263.3 to 282.3.
  if (y < 13) return std::nullopt;
  for (size_t i = 0; i < g.runs.size(); ++i) {
    double right = g.width - double(i) * g.slotW;
    if (x >= right - g.barW - 1.5 && x <= right + 1.5) return i;
  }
  return std::nullopt;
}

bool TrendStrip::setHover(const TrendGeometry& g, std::optional<size_t> index) {
  if (index == hover_) return false;
  const KsTokens& t = motion_.tokens;
  // The hover may date from a longer list than g, so the index is checked before run uses it.
  if (hover_ && *hover_ < g.runs.size()) {
    Color fill = trendFill(g.run(*hover_), *hover_ == 0, t);
    motion_.flash("trend:" + std::to_string(*hover_), lerpColor(fill, kWhite, 0.3), fill, 0.3);
  }
  if (index) motion_.dropFlash("trend:" + std::to_string(*index));
  hover_ = index;
  return true;
}

void TrendStrip::paint(cairo_t* cr, const TrendGeometry& g, double textScale) const {
  const KsTokens& t = motion_.tokens;
  double sc = std::min(textScale, 1.5), w = g.width;
  label(cr, tracked("SCORE TREND"), KsType::overline(), sc, 0, 6, 0, t.faint);
  if (g.runs.empty()) {
    label(cr, "no recorded runs yet", KsType::axis(), sc, w / 2, 29, 0.5, t.faint);
    return;
  }
  if (g.bestFull && g.vmax > 0) {
    // The height formula is that of columnHeight, so the line meets the top of the best full
    // column at rest. A quick run can raise vmax above it: 40 of 50 gives 20.8 px and y 20.5.
    double y = std::round(kTrendBaseline - std::max(2.0, *g.bestFull / g.vmax * 26)) + 0.5;
    cairo_move_to(cr, 0, y);
    cairo_line_to(cr, w, y);
    cairo_set_line_width(cr, 1);
    ksui::setSourceColor(cr, t.line);
    cairo_stroke(cr);
  }
  auto heights = trendColumnHeights(g, motion_);
  for (size_t i = 0; i < g.runs.size(); ++i) {
    double right = w - double(i) * g.slotW;
    Color fill = trendFill(g.run(i), i == 0, t);
    Color c = hover_ == i ? lerpColor(fill, kWhite, 0.3)
                          : motion_.flashColor("trend:" + std::to_string(i)).value_or(fill);
    cairo_rectangle(cr, right - g.barW, kTrendBaseline - heights[i], g.barW, heights[i]);
    ksui::setSourceColor(cr, c);
    cairo_fill(cr);
  }
  if (!hover_ || *hover_ >= g.runs.size()) {
    label(cr, g.caption, KsType::axis(), sc, w, 6, 1, t.faint);
    return;
  }
  const Json& run = g.run(*hover_);
  std::string date = shortDate(run.get("created"));
  std::string text = (date.empty() ? "" : date + "  \xC2\xB7  ") + "Kestrum " + oneDecimal(scoreOf(run)) + " TOPS";
  if (isQuick(run)) text += "  \xC2\xB7  quick";
  label(cr, text, KsType::axis(), sc, w, 6, 1, t.text);
}

ksui::NodePtr TrendStrip::view(const JsonArray& rows, double width, double textScale,
                               std::function<void(const Json&)> onOpenRun, std::function<void()> rebuild) {
  auto g = std::make_shared<TrendGeometry>(TrendGeometry::of(rows, width));
  auto n = ksui::paint(width, kTrendBaseline, [this, g, textScale](cairo_t* cr, ksui::Size) { paint(cr, *g, textScale); });
  n->key = "trend-strip";
  n->label = "Score trend: " + (g->runs.empty() ? std::string("no recorded runs yet") : g->caption);
  // onTap receives no position, so the last press is kept for it in storage that the two handlers
  // share.
  auto pointer = std::make_shared<ksui::Offset>();
  n->on.onDown = [pointer](const ksui::PointerEvent& e) { *pointer = e.local; };
  n->on.onTap = [this, g, pointer, onOpenRun] {
    if (auto i = hit(*g, pointer->x, pointer->y); i && onOpenRun) onOpenRun(g->run(*i));
  };
  n->on.onMove = [this, g, rebuild](const ksui::PointerEvent& e) {
    if (setHover(*g, hit(*g, e.local.x, e.local.y)) && rebuild) rebuild();
  };
  n->on.onExit = [this, g, rebuild](const ksui::PointerEvent&) {
    if (setHover(*g, std::nullopt) && rebuild) rebuild();
  };
  if (hover_) n->on.cursor = "pointer";
  return n;
}

}  // namespace ks::app
