// The Peak test and Real networks sections: a card per workload with its chart of the best passing
// result per target, where it ran, and every measurement.
#include <algorithm>
#include <cmath>

#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/json/utf8.h"
#include "core/model/record_fields.h"
#include "core/model/target.h"
#include "core/results/eligibility.h"
#include "core/scoring/entry_fields.h"
#include "report/bar_chart.h"
#include "report/html_parts.h"
#include "report/measurements.h"
#include "report/sections.h"

namespace ks::report {

namespace {

// Gives back a reference, so the fallback is a static empty object that outlives the call. An id
// that is no text or not in the map yields it, and callers can ask for members without a null
// check.
const Json& targetItem(const TargetMap& targets, const Json& id) {
  static const Json empty = Json::object();
  if (!id.isString()) return empty;
  auto it = targets.find(id.asString());
  return it == targets.end() ? empty : *it->second;
}

// Counts the bytes that start a character in UTF-8, which is every byte not of the form 10xxxxxx:
// "é" is the two bytes C3 A9 and counts once.
size_t codePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `points` code points of the text.
std::string firstPoints(const std::string& text, size_t points) {
  // Stops at the first byte of the character after the last wanted one, so a character is never
  // split. A text with no more than `points` characters comes back whole.
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == points) break;
  }
  return text.substr(0, i);
}

// A label of more than 30 code points is cut to 29 and "…". Identical cards differ only in their
// " #<n>" ending: that ending stays, and the name before it is cut instead, so each bar names its card.
std::string cutLabel(const std::string& label) {
  constexpr size_t kMax = 30;
  if (codePoints(label) <= kMax) return label;
  const size_t hash = label.rfind(" #");
  // An ending needs at least one digit and may take 8 bytes at most, " #" and six digits. That
  // bound keeps the subtraction below from wrapping: at least 29 - 8 = 21 characters of the name
  // remain.
  const bool numbered = hash != std::string::npos && hash + 2 < label.size() && label.size() - hash <= 8 &&
                        label.find_first_not_of("0123456789", hash + 2) == std::string::npos;
  const std::string ending = numbered ? label.substr(hash) : "";
  // The ending is plain ASCII, so its size is also its count of characters. A 40-character label
  // ending in " #12" keeps 29 - 4 = 25 characters, then the ellipsis and the 4 of the ending: 30
  // in all.
  return firstPoints(label, kMax - 1 - ending.size()) + "\xE2\x80\xA6" + ending;
}

std::string unitName(const RenderContext& ctx, const Json& role, const Json& target) {
  if (const Unit* u = ctx.unitOf(target)) return u->baseLabel;
  return roleLabel(role).value_or(pyStr(role));
}

// The best entry found so far for one target. `entry` points into the record, which must outlive
// the list.
struct Kept {
  Json target;
  const Json* entry;
  size_t first;
};

// Picks one bar per target in a single pass, then sorts and words them. Entries without a TOPS
// value, or with zero, are dropped, and so are those whose gate is exactly false; a missing
// verdict does not exclude an entry. On equal TOPS the earlier entry stays.
std::vector<ChartBar> bars(const RenderContext& ctx, const std::vector<const Json*>& entries, const TargetMap& targets) {
  std::vector<Kept> kept;
  for (const Json* e : entries) {
    const Json& stats = scoring::statsOf(*e);
    const Json value = topsOf(stats);
    if (!truthy(value) || gatePassOf(stats) == Json(false)) continue;
    // NaN is truthy but no measurement: its bar would also squash every other bar to the minimum.
    if (value.isDouble() && !std::isfinite(value.asDouble())) continue;
    const Json target = targetOf(*e);
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.target == target; });
    if (same == kept.end())
      kept.push_back({target, e, kept.size()});
    else if (number(value, "tops") > number(topsOf(scoring::statsOf(*same->entry)), "tops"))
      same->entry = e;
  }
  auto tops = [](const Kept& k) { return number(topsOf(scoring::statsOf(*k.entry)), "tops"); };
  // The order from _order comes first and the higher TOPS second. The sort is stable, so full ties
  // stay as the record had them.
  std::stable_sort(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) {
    const int oa = _order(ctx, roleOf(*a.entry), a.target), ob = _order(ctx, roleOf(*b.entry), b.target);
    return oa != ob ? oa < ob : tops(a) > tops(b);
  });
  std::vector<ChartBar> out;
  for (const Kept& k : kept) {
    const Json& e = *k.entry;
    const Json& stats = scoring::statsOf(e);
    const Json& t = targetItem(targets, k.target);
    const Json role = roleOf(e);
    const std::optional<double> res = residency(e);
    // Under 50 percent residency the bar is drawn faded and its text says it is not scored: 49 is
    // marked, 50 is not. The cpu role is exempt, and an unknown residency marks nothing.
    const bool off = !(role == Json("cpu")) && res && *res < 50;
    std::string sub = pyStr(precisionOf(e)) + " \xC2\xB7 " + _num(at(stats, "median_ms"), 2) + " ms";
    if (off) sub += " \xC2\xB7 only " + pyFixed(*res, 0) + "% on " + unitName(ctx, role, k.target) + ", not scored";
    out.push_back({pyStr(t.contains("name") ? at(t, "name") : k.target), _cls(ctx, role, k.target), tops(k), sub, off});
  }
  return out;
}

std::string workloadCard(const RenderContext& ctx, const Json& workload, const std::vector<const Json*>& entries,
                         const TargetMap& targets, bool peak) {
  // The first entry with a usable figure speaks for the whole workload; with none the value stays
  // null.
  Json gflops;
  for (const Json* e : entries) {
    if (truthyKey(scoring::statsOf(*e), "gflops")) {
      gflops = at(scoring::statsOf(*e), "gflops");
      break;
    }
  }
  const Measurements m = measurementRows(ctx, entries, targets);
  return "<section class='card'><div class='card-h'><h3>" +
         (peak ? "Peak test &middot; " + _shape(workload) : _e(workload)) + "</h3><span class='faint'>" + _num(gflops) +
         " GFLOP / inference</span></div>" + _workloadChart(bars(ctx, entries, targets)) +
         (m.placements.empty() ? "" : "<h4>Where it ran</h4>" + m.placements) +
         "<details><summary>All measurements</summary>" +
         scrollTable({{""}, {"Target"}, {"Precision"}, {"inf/s", true}, {"p50 ms", true}, {"p99 ms", true},
                      {"TOPS", true}, {"On accel.", true}, {"Agreement", true}, {"Accuracy"}},
                     m.rows) +
         "</details></section>";
}

}  // namespace

std::string _workloadChart(const std::vector<ChartBar>& list) {
  if (list.empty()) return "";
  // With positive values this ends as the largest one. If all are zero it stays 0, and the
  // division below uses 1 instead.
  double top = 0;
  for (const ChartBar& b : list)
    if ((!top && b.value) || b.value > top) top = b.value;
  // Each bar takes 28 units, with 3 above the first and 3 below the last. Three bars start at 3,
  // 31 and 59 and end at 87, in a height of 90.
  const int height = static_cast<int>(list.size()) * 28 + 6;
  std::string out = chartOpen(height, "Delivered TOPS by target");
  for (size_t j = 0; j < list.size(); ++j) {
    const ChartBar& b = list[j];
    const int y = static_cast<int>(j) * 28 + 3;
    // Lengths are relative to the longest bar: beside a 40, a 10 gets a quarter of kBarSpan before
    // the minimum is applied. The figure is placed from this adjusted length, so it follows the
    // bar as drawn.
    const Json length = atLeastTwo(b.value ? b.value / (top ? top : 1.0) * kBarSpan : 0.0);
    out += "<g class='bar-row'><title>" + htmlEscape(b.label + ": " + _num(Json(b.value), 2) + " TOPS \xC2\xB7 " + b.sub) +
           "</title><rect x='0' y='" + std::to_string(y) + "' width='" + std::to_string(kChartWidth) +
           "' height='28' class='hit'/><text x='" + std::to_string(kLabelX) + "' y='" + pyStr(Json(y + 14.0)) +
           "' class='lbl' text-anchor='end' dominant-baseline='central'>" + htmlEscape(cutLabel(b.label)) +
           "</text><path d='" + _barPath(y + 8.0, length.asDouble()) + "' class='fill r-" + htmlEscape(b.cls) +
           (b.off ? " off" : "") + "'/><text x='" + pyStr(valueX(length)) + "' y='" + pyStr(Json(y + 14.0)) +
           "' class='val' dominant-baseline='central'>" + _num(Json(b.value), 2) + " <tspan class='faint'>" +
           htmlEscape(b.sub) + "</tspan></text></g>";
  }
  return out + chartClose(height);
}

std::string _workloads(const RenderContext& ctx, const Json& record, bool peak) {
  // The map holds pointers into the record, so it is good only as long as the record is. Targets
  // without a text id are left out, and of two with the same id the later one counts.
  TargetMap targets;
  for (const Json& t : _l(at(record, "targets")).asArray())
    if (at(t, "id").isString()) targets[at(t, "id").asString()] = &t;
  // A list rather than a map, so the cards come in the order in which workloads first appear in
  // the record. Workloads are compared as JSON values, not as texts.
  std::vector<std::pair<Json, std::vector<const Json*>>> groups;
  for (const Json& item : _l(at(record, "entries")).asArray()) {
    const Json& e = _m(item);
    if ((at(e, "kind") == Json("peak")) != peak) continue;
    const Json w = workloadOf(e);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == w; });
    if (g == groups.end()) groups.emplace_back(w, std::vector<const Json*>{&e});
    else g->second.push_back(&e);
  }
  if (groups.empty()) return "";
  std::string cards;
  for (const auto& [w, entries] : groups) cards += workloadCard(ctx, w, entries, targets, peak);
  if (!peak) return "<section><h2>Real networks</h2>" + cards + "</section>";
  return "<section><h2>Peak test</h2><p class='faint small'>Chains of large matrix multiplies in every number format "
         "each engine runs: the most favorable work there is, so the most TOPS an engine can produce. Each "
         "configuration's outputs are checked against a float32 reference.</p>" +
         cards + "</section>";
}

}  // namespace ks::report
