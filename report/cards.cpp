// The Cards section: one chart per group of identical GPUs or NPUs, solo and in the box run.
#include "core/json/py_text.h"
#include "core/views/card_views.h"
#include "report/bar_chart.h"
#include "report/html_parts.h"
#include "report/sections.h"

namespace ks::report {

namespace {

// An absent percentage does not flag the card, and neither does exactly 90. The 90 in card()'s
// closing text is a separate literal and must change with this one.
bool flagged(const CardRow& row) {
  return (row.soloPct && *row.soloPct < 90) || (row.boxPct && *row.boxPct < 90);
}

Json numberOr(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

// Plain text, with the middle dot as UTF-8 bytes and not as an entity, because chartRow escapes
// the whole title.
std::string rowTitle(const CardRow& row) {
  std::string t = row.label + ": " + _num(numberOr(row.soloTops), 1) + " TOPS solo";
  if (row.boxTops) t += " \xC2\xB7 " + _num(numberOr(row.boxTops), 1) + " in the box run";
  if (auto worst = row.worstPct()) t += " \xC2\xB7 " + figure(*worst, 0) + " % of its peers";
  return t;
}

// Draws row j at its own offset from the chart's top. Both bars are scaled by the same top, so
// solo and box lengths compare across the rows: with top 40, a reading of 10 gives 10 / 40 * 320 =
// 80, and its text starts at 338.
std::string chartRow(const RenderContext& ctx, const CardsView& view, size_t j, int h, bool hasBox, double top) {
  const CardRow& row = view.rows[j];
  // No reading, or a top of 0, gives the integer 0, for which _barPath returns no path; the test
  // of top also prevents a division by zero. Other readings get a length of at least 2.
  auto length = [top](const std::optional<double>& v) { return v && top > 0 ? atLeastTwo(*v / top * kBarSpan) : Json(0); };
  const bool flag = flagged(row);
  const std::string cls = flag ? "flag" : "fill r-" + _cls(ctx, Json(view.role), Json(row.target));
  // With 46-high rows, row 1 has y = 49 and its first bar from 57 to 69; the second bar starts 18
  // lower, at 75.
  const int y = static_cast<int>(j) * h + 3, b = y + 8;
  const Json solo = length(row.soloTops);
  std::string out = "<g class='bar-row'><title>" + htmlEscape(rowTitle(row)) + "</title><rect x='0' y='" +
                    std::to_string(y) + "' width='" + std::to_string(kChartWidth) + "' height='" + std::to_string(h) +
                    "' class='hit'/><text x='" + std::to_string(kLabelX) + "' y='" + pyStr(Json(y + h / 2.0)) +
                    "' class='lbl' text-anchor='end' dominant-baseline='central'>" + htmlEscape(row.label) +
                    (flag ? " !" : "") + "</text><path d='" + _barPath(b, solo.asDouble()) + "' class='" + cls +
                    "'/><text x='" + pyStr(valueX(solo)) + "' y='" + pyStr(Json(b + 6.0)) +
                    "' class='val' dominant-baseline='central'>" + _num(numberOr(row.soloTops), 1) +
                    " <tspan class='faint'>solo</tspan></text>";
  // hasBox holds for the whole chart, so a card without a box reading still gets this line, with
  // no bar, and the rows keep one height.
  if (hasBox) {
    const int b2 = b + 18;
    const Json box = length(row.boxTops);
    out += "<path d='" + _barPath(b2, box.asDouble()) + "' class='" + cls + " boxrun'/><text x='" +
           pyStr(valueX(box)) + "' y='" + pyStr(Json(b2 + 6.0)) + "' class='val' dominant-baseline='central'>" +
           _num(numberOr(row.boxTops), 1) + " <tspan class='faint'>in the box run</tspan></text>";
  }
  return out + "</g>";
}

// Needs at least one row, since front() on an empty vector is undefined; _cards sees to that.
// Differing models give an empty string, and the heading then names no model.
std::string sharedModel(const CardsView& view) {
  const std::string& first = view.rows.front().model;
  for (const CardRow& r : view.rows)
    if (r.model != first) return "";
  return first;
}

std::string card(const RenderContext& ctx, const CardsView& view) {
  bool hasBox = false;
  double top = 0;
  // A full pass before any drawing: each row needs the final top for its scale and the final
  // hasBox for its height.
  for (const CardRow& r : view.rows) {
    hasBox = hasBox || r.boxTops.has_value();
    if (r.soloTops) top = std::max(top, *r.soloTops);
    if (r.boxTops) top = std::max(top, *r.boxTops);
  }
  const int h = hasBox ? 46 : 28;
  // Leaves 3 above the first row and 3 below the last: 4 rows with box readings give 4 * 46 + 6 =
  // 190.
  const int height = static_cast<int>(view.rows.size()) * h + 6;
  const std::string name = roleLabelOf(view.role);
  std::string chart = chartOpen(height, htmlEscape(name) + " peak TOPS per card");
  for (size_t j = 0; j < view.rows.size(); ++j) chart += chartRow(ctx, view, j, h, hasBox, top);
  chart += chartClose(height);
  const std::string model = sharedModel(view);
  std::string out = "<div class='card'><div class='card-h'><h3>" + std::to_string(view.rows.size()) + " " +
                    htmlEscape(name) + "s" + (model.empty() ? "" : " &middot; " + htmlEscape(model)) + "</h3>";
  if (view.box) out += "<span class='strong'>" + htmlEscape(boxLine(view.role, *view.box)) + "</span>";
  out += "</div>" + chart;
  for (const CardRow& r : view.rows)
    if (flagged(r)) out += "<p class='warn'>" + htmlEscape(flagLine(r)) + "</p>";
  out += "<p class='faint small'>Solo: the card's own peak (its best engine and format). ";
  if (hasBox)
    out += "In the box run: its share while every card ran the peak test at once, timed in one shared window; the box "
           "total sums them. ";
  return out + "A card under " + pyFixed(90.0, 0) + " % of the median of its identical cards is flagged.</p></div>";
}

}  // namespace

std::string _cards(const RenderContext& ctx, const Json& record) {
  const std::vector<CardsView> views = cardsViews(record);
  if (views.empty()) return "";
  std::string out = "<section><h2>Cards</h2>";
  // A view without rows is skipped, because card() and sharedModel() read its first row.
  for (const CardsView& v : views)
    if (!v.rows.empty()) out += card(ctx, v);
  return out + "</section>";
}

}  // namespace ks::report
