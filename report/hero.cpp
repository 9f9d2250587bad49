// The headline block: the score, where it came from, the delivered line, the change, and the tiles.
#include <cmath>

#include "core/encoding/ascii_text.h"
#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/model/target.h"
#include "core/views/units.h"
#include "report/html_parts.h"
#include "report/sections.h"

namespace ks::report {

namespace {

// Order of the roles in the delivered line and in the tiles when the page is not built from units.
// Every entry needs a label, since the result of roleLabel is dereferenced directly.
const char* const kRoles[] = {"npu", "gpu", "cpu"};
const char* const kUnstable = " &middot; unstable";

// Both texts are finished HTML that _hero inserts as they are, so whoever fills a tile must escape
// the record's values first.
struct Tile {
  std::string value, label;
};

// Reads the figures from the unit views on the unit path and from the delivered scores by role
// otherwise. Falsy figures are dropped, and when none is left the empty answer tells mainBox to
// omit the whole line.
std::string deliveredLine(const RenderContext& ctx, const Json& scores, const std::vector<UnitView>& views) {
  std::vector<std::string> parts;
  if (ctx.unitPath()) {
    for (const UnitView& v : views)
      if (truthy(topsOf(v.bestOverall)))
        parts.push_back(htmlEscape(v.unit.baseLabel) + " " + figure(topsOf(v.bestOverall), "delivered tops", 2));
  } else {
    for (const char* role : kRoles) {
      const Json tops = topsOf(at(_m(at(scores, "delivered")), role));
      if (truthy(tops)) parts.push_back(*roleLabel(role) + " " + figure(tops, "delivered tops", 2));
    }
  }
  if (parts.empty()) return "";
  return "Real networks (delivered TOPS, geometric mean): " + join(parts, " &middot; ");
}

// On the unit path a record without a headline source falls through to the role form below. A role
// without a label is shown as its own text.
std::string heroSource(const RenderContext& ctx, const Json& record, const Json& headline) {
  if (ctx.unitPath()) {
    if (auto source = headlineSource(record)) return htmlEscape(*source);
  }
  const Json role = roleOf(headline);
  const std::string name = roleLabel(role).value_or(pyStr(role));
  // A name that is present but null still wins over the target and shows as empty text, because
  // the choice depends on contains.
  return htmlEscape(name) + " &middot; " + _e(headline.contains("name") ? at(headline, "name") : targetOf(headline));
}

// An empty headline gives the dash and the explanation, so nothing below has to cope with a
// missing one. Once a headline exists its TOPS must be a number, or figure throws a RenderError.
std::string mainBox(const RenderContext& ctx, const Json& record, const JsonArray* history,
                    const std::vector<UnitView>& views) {
  const Json& scores = _m(at(record, "scores"));
  const Json& headline = _m(at(scores, "kestrum"));
  if (headline.size() == 0) {
    return "<div class='hero-num muted'>&mdash;</div><div class='hero-label'>Kestrum score</div><div "
           "class='hero-sub'>No peak-test result with verified math in this run.</div>";
  }
  std::vector<std::string> sub{"Peak on the built-in matrix test (" + _shape(workloadOf(headline)) +
                               "), outputs checked against a float32 reference"};
  if (std::string line = deliveredLine(ctx, scores, views); !line.empty()) sub.push_back(line);
  // The sign is written separately and the figure is taken as an absolute value, so that a minus
  // entity can stand in front: -3.24 reads "&minus;3.2%", and no change reads "+0.0%".
  if (auto d = _delta(record, history))
    sub.push_back(std::string(*d >= 0 ? "+" : "&minus;") + pyFixed(std::fabs(*d), 1) + "% vs previous run");
  return "<div class='hero-num'>" + figure(topsOf(headline), "scores.kestrum.tops", 1) +
         "<span class='hero-unit'> TOPS</span></div><div class='hero-label'>Kestrum score &middot; " +
         heroSource(ctx, record, headline) + " &middot; " + htmlEscape(_upper(precisionOf(headline))) +
         (at(headline, "tier") == Json("large") ? " &middot; large batch" : "") + "</div><div class='hero-sub'>" +
         join(sub, "<br>") + "</div>";
}

// Two passes keep all peak tiles ahead of all delivered ones, instead of alternating by unit. A
// unit that lacks one of the measurements simply has no tile for it.
void unitTiles(const std::vector<UnitView>& views, std::vector<Tile>& tiles) {
  for (const UnitView& v : views) {
    const Json& p = v.bestPeak;
    if (p.size() == 0) continue;
    std::string label = htmlEscape(v.unit.baseLabel) + " peak TOPS &middot; " + htmlEscape(_upper(precisionOf(p))) +
                        " &middot; " + (at(p, "tier") == Json("large") ? "large batch &middot; " : "") +
                        htmlEscape(v.unit.model.empty() ? "" : v.unit.model + " ") + "(" +
                        htmlEscape(runtimeLabel(pyStr(targetOf(p)))) + ")" +
                        (at(p, "stable") == Json(false) ? kUnstable : "");
    tiles.push_back({figure(topsOf(p), "peak tops", 1), label});
  }
  for (const UnitView& v : views) {
    const Json& d = v.bestOverall;
    if (d.size() == 0) continue;
    // Only an explicit false marks a figure as unstable; a missing flag adds nothing.
    tiles.push_back({figure(topsOf(d), "delivered tops", 2),
                     htmlEscape(v.unit.baseLabel) + " delivered TOPS, real networks" +
                         (at(d, "stable") == Json(false) ? kUnstable : "")});
  }
}

// Follows the same grouping as unitTiles, peaks before delivered figures, but takes the entries
// straight from the scores by role.
void roleTiles(const Json& scores, std::vector<Tile>& tiles) {
  for (const char* role : kRoles) {
    const Json& p = _m(at(_m(at(scores, "peak")), role));
    if (p.size() == 0) continue;
    const Json& name = at(p, "name");
    tiles.push_back({figure(topsOf(p), "peak tops", 1),
                     *roleLabel(role) + " peak TOPS &middot; " + htmlEscape(_upper(precisionOf(p))) + " &middot; " +
                         (name.isNull() ? "" : _e(name)) + (at(p, "stable") == Json(false) ? kUnstable : "")});
  }
  for (const char* role : kRoles) {
    const Json& d = _m(at(_m(at(scores, "delivered")), role));
    if (d.size() == 0) continue;
    tiles.push_back({figure(topsOf(d), "delivered tops", 2),
                     *roleLabel(role) + " delivered TOPS, real networks" +
                         (at(d, "stable") == Json(false) ? kUnstable : "")});
  }
}

// A missing rate counts as zero, while a value of another type throws a RenderError.
double tokensOf(const Json& entry) {
  const Json& t = at(entry, "tokens_per_s");
  return t.isNull() ? 0.0 : number(t, "tokens_per_s");
}

// Gives each model at most one tile, for the role with the highest token rate.
void modelTiles(const Json& scores, std::vector<Tile>& tiles) {
  for (const auto& [model, roles] : _m(at(scores, "llm")).asObject()) {
    const JsonObject::Item* pick = nullptr;
    double best = 0.0;
    for (const auto& item : _m(roles).asObject()) {
      const double t = tokensOf(item.second);
      // The first entry is taken even at a rate of 0, and a tie keeps the earlier one: gpu 30
      // followed by cpu 30 stays with gpu.
      if (!pick || t > best) {
        pick = &item;
        best = t;
      }
    }
    // If even the winner has no rate, the model gets no tile.
    if (!pick || !truthy(at(pick->second, "tokens_per_s"))) continue;
    const std::string rname = roleLabel(pick->first).value_or(pick->first);
    std::string label = "tokens/s &middot; " + htmlEscape(model) + " (" + htmlEscape(rname);
    // An absent on_accel counts as not fully on the accelerator. residency_pct must then be a
    // number, or the page fails with a RenderError.
    if (!truthyKey(pick->second, "on_accel"))
      label += ", only " + figure(at(pick->second, "residency_pct"), "residency_pct", 0) + "% on " +
               htmlEscape(rname);
    tiles.push_back({figure(best, 0, true), label + ")"});
  }
}

}  // namespace

// Gives the change in percent against the last suitable row of the history: 44 TOPS after 40 gives
// 10.0. The result is empty unless this record is comparable and has a headline.
std::optional<double> _delta(const Json& record, const JsonArray* history) {
  const Json& headline = _m(at(_m(at(record, "scores")), "kestrum"));
  if (!history || history->empty() || !truthyKey(record, "comparable") || headline.size() == 0) return std::nullopt;
  std::optional<double> previous;
  for (const Json& row : *history) {
    // The history may already hold this run, and comparing it with itself would always show no
    // change.
    if (at(row, "id") == at(record, "id") || !truthyKey(row, "comparable")) continue;
    // Scores of different score versions are not set against each other.
    if (!(at(row, "score_version") == at(record, "score_version"))) continue;
    const Json& score = at(row, "score");
    // Later rows overwrite earlier ones, so the history must run from oldest to newest for this to
    // be the previous run. Requiring a score above zero also keeps the division below valid.
    if (score.isNumber() && score.asDouble() > 0) previous = score.asDouble();
  }
  if (!previous) return std::nullopt;
  return (number(topsOf(headline), "scores.kestrum.tops") - *previous) / *previous * 100.0;
}

std::string _hero(const RenderContext& ctx, const Json& record, const JsonArray* history) {
  const Json& scores = _m(at(record, "scores"));
  // Views are worked out once for both the main box and the tiles, and stay empty off the unit
  // path, where neither reads them.
  const std::vector<UnitView> views = ctx.unitPath() ? unitViews(record) : std::vector<UnitView>{};
  std::vector<Tile> tiles;
  if (ctx.unitPath())
    unitTiles(views, tiles);
  else
    roleTiles(scores, tiles);
  modelTiles(scores, tiles);
  std::string out = "<section class='hero'><div class='hero-main'>" + mainBox(ctx, record, history, views) +
                    "</div><div class='tiles'>";
  for (const Tile& t : tiles)
    out += "<div class='tile'><div class='tile-v'>" + t.value + "</div><div class='tile-l'>" + t.label + "</div></div>";
  return out + "</div></section>";
}

}  // namespace ks::report
