// The Engines section, then Best engine per workload and Precision profile.
#include <algorithm>

#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/sharing/local_only.h"
#include "core/views/units.h"
#include "report/html_parts.h"
#include "report/sections.h"

namespace ks::report {

namespace {

const char* const kMdash = "&mdash;";

// Has three answers: a value that is neither true nor false, such as null, shows a dash and not
// "NO".
std::string stableWord(const Json& v) {
  if (v == Json(true)) return "yes";
  if (v == Json(false)) return "NO";
  return "\xE2\x80\x94";
}

// Returns plain text, which engineRow escapes. An empty overall block is told apart from an
// incomplete one, which lists its missing networks.
std::string networksText(const Json& overall) {
  if (truthyKey(overall, "complete")) return "complete";
  if (overall.size() > 0) return "partial: " + pyJoin(at(overall, "missing"), ", ");
  return "no networks";
}

// Returns finished HTML. A null or zero peak gives just the dash, without precision or tier.
std::string peakCell(const Json& peak) {
  if (!truthy(topsOf(peak))) return kMdash;
  return figure(topsOf(peak), "engine peak tops", 1) + " <span class='faint'>" + _e(precisionOf(peak)) +
         (at(peak, "tier") == Json("large") ? " &middot; large batch" : "") + "</span>";
}

// Writes nine cells, which must keep the order of the headers in _targetsTable. The overall block
// feeds the delivered, accelerator, second stability and networks cells; high_accuracy feeds just
// its own.
std::string engineRow(const RenderContext& ctx, const std::string& id, const Json& block) {
  const Json& overall = _m(at(block, "overall"));
  const Json& high = _m(at(block, "high_accuracy"));
  const Json peak = enginePeak(block);
  // A CPU row gets null here, so its accelerator cell has no percent sign even if the record holds
  // a figure.
  const Json residency = roleOf(block) == Json("cpu") ? Json() : at(overall, "residency_pct");
  const Json& name = at(block, "name");
  std::string target = (name.isNull() ? "" : _e(name)) + "<div class='faint'>" + htmlEscape(id) + "</div>";
  if (const LocalOnlyEngine* e = localOnlyOfId(Json(id))) target += "<div class='bad'>" + htmlEscape(e->label()) + "</div>";
  return "<tr>" + td(_roleChip(ctx, roleOf(block), Json(id))) + td(target) + td(peakCell(peak), "n strong") +
         td(truthy(topsOf(peak)) ? stableWord(at(peak, "stable")) : "\xE2\x80\x94", "n") +
         td(_subCell(overall), "n strong") + td(_subCell(high), "n") +
         td(_num(residency, 0) + (residency.isNull() ? "" : "%"), "n") + td(stableWord(at(overall, "stable"))) +
         td(htmlEscape(networksText(overall))) + "</tr>";
}

// Sort key for _targetsTable: an engine without a numeric peak counts as 0, and so comes after
// those of the same order with a positive peak.
double peakTops(const Json& block) {
  const Json t = topsOf(enginePeak(block));
  return t.isNumber() ? t.asDouble() : 0.0;
}

// The engine name of a target id; a later target of the same id wins, as a map built in order would.
std::string nameOf(const Json& record, const Json& id) {
  // Starts at the id itself, which is what shows when no target matches. A later match without a
  // name key sets it back to the id, even if an earlier match had a name.
  const Json* name = &id;
  for (const Json& t : _l(at(record, "targets")).asArray()) {
    if (!(at(t, "id") == id)) continue;
    name = t.contains("name") ? &at(t, "name") : &id;
  }
  return _e(*name);
}

std::string bestEngine(const RenderContext& ctx, const Json& record) {
  const Json& blocks = _m(at(_m(at(record, "scores")), "best_engine"));
  if (blocks.size() == 0) return "";
  std::string rows;
  for (const auto& [workload, value] : blocks.asObject()) {
    const Json& b = _m(value);
    rows += "<tr>" + td(_e(Json(workload))) + td(_roleChip(ctx, roleOf(b), targetOf(b))) +
            td(nameOf(record, targetOf(b))) + td(_e(precisionOf(b))) + td(_num(topsOf(b)), "n") + "</tr>";
  }
  return "<section><h2>Best engine per workload</h2><p class='faint small'>Where each workload runs fastest with a "
         "correct answer \xE2\x80\x94 a view, not a score.</p>" +
         scrollTable({{"Workload"}, {""}, {"Engine"}, {"Precision"}, {"TOPS", true}}, rows) + "</section>";
}

// One row per engine and precision. pass counts the workloads whose eligible is truthy, strict
// those whose gate_pass_strict is exactly true, both out of all workloads of that precision: with
// 5 workloads, 4 eligible and 2 strict, the cells read 4/5 and 2/5.
std::string profileRows(const RenderContext& ctx, const Json& record) {
  std::string rows;
  for (const auto& [id, value] : _m(at(_m(at(record, "scores")), "targets")).asObject()) {
    const Json& block = _m(value);
    for (const auto& [precision, profile] : _m(at(block, "profile")).asObject()) {
      const Json& w = _m(at(profile, "workloads"));
      int pass = 0, strict = 0;
      for (const auto& item : w.asObject()) {
        pass += truthyKey(item.second, "eligible");
        strict += at(item.second, "gate_pass_strict") == Json(true);
      }
      // The fp16 row shows a dash, since its speed would be measured against itself; a missing or
      // zero speedup shows one too.
      const Json& speed = at(profile, "speedup_vs_fp16");
      const std::string n = std::to_string(w.size());
      rows += "<tr>" + td(_roleChip(ctx, roleOf(block), Json(id))) + td(nameOf(record, Json(id))) +
              td(htmlEscape(precision)) + td(std::to_string(pass) + "/" + n, "n") +
              td(std::to_string(strict) + "/" + n, "n") +
              td(!truthy(speed) || precision == "fp16" ? "\xE2\x80\x94" : _num(speed, 2) + "&times;", "n") + "</tr>";
    }
  }
  return rows;
}

}  // namespace

// Without a delivered figure the cell is a dash; a complete figure stands alone, and a partial one
// gets a star and a tooltip naming what is missing. The figure is tested before completeness, so a
// partial result without TOPS shows just the dash.
std::string _subCell(const Json& map) {
  if (map.size() == 0 || topsOf(map).isNull()) return kMdash;
  const std::string tops = figure(topsOf(map), "delivered tops", 2);
  if (truthyKey(map, "complete")) return tops;
  return "<span class='faint' title='partial: no passing variant for " + htmlEscape(pyJoin(at(map, "missing"), ", ")) +
         "'>" + tops + "*</span>";
}

std::string _bestEngineAndProfile(const RenderContext& ctx, const Json& record) {
  std::string out = bestEngine(ctx, record);
  // Built before the heading, so that a record without profiles gets no empty table.
  const std::string rows = profileRows(ctx, record);
  if (!rows.empty()) {
    out += "<section><h2>Precision profile</h2><p class='faint small'>Which numeric formats each engine really "
           "accelerates: workloads passing the standard and near-lossless gates, and speed relative to the same "
           "engine's fp16.</p>" +
           scrollTable({{""}, {"Engine"}, {"Precision"}, {"Pass", true}, {"Near-lossless", true}, {"vs fp16", true}}, rows) +
           "</section>";
  }
  return out;
}

// Returns early when the record has no engine blocks. That also leaves out Best engine and
// Precision profile, because their HTML is appended at the end of this one.
std::string _targetsTable(const RenderContext& ctx, const Json& record) {
  const Json& blocks = _m(at(_m(at(record, "scores")), "targets"));
  // Points at the id and block inside record and copies neither, so record must not change while
  // rows is in use. Both sort keys are computed once per row and not in the comparison.
  struct Row {
    const std::string* id;
    const Json* block;
    int order;
    double tops;
  };
  std::vector<Row> rows;
  for (const auto& [id, value] : blocks.asObject())
    rows.push_back({&id, &_m(value), _order(ctx, roleOf(value), Json(id)), peakTops(_m(value))});
  if (rows.empty()) return "";
  // Lower order first, then higher peak; the stable sort leaves ties in record order. Rows with
  // (order, tops) of (1, 30), (0, 5) and (1, 45) come out as (0, 5), (1, 45), (1, 30).
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.order != b.order ? a.order < b.order : a.tops > b.tops; });
  std::string body;
  for (const Row& r : rows) body += engineRow(ctx, *r.id, *r.block);
  return "<section><h2>Engines</h2>" +
         scrollTable({{""}, {"Target"}, {"Peak TOPS", true}, {"Stable", true}, {"Delivered TOPS", true},
                      {"High-acc.", true}, {"On accel.", true}, {"Stable"}, {"Networks"}},
                     body) +
         "<p class='faint small'>Peak: the fastest peak-test configuration with correct math. Delivered: geometric mean "
         "TOPS over the real networks (* partial: a network had no passing variant). High-acc.: delivered with "
         "near-lossless answers only. Stable: every counted result's fresh-load attempts agree within 5% (robust "
         "spread).</p></section>" +
         _bestEngineAndProfile(ctx, record);
}

}  // namespace ks::report
