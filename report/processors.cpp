// The Processors and Large-batch peak sections.
#include "core/encoding/ascii_text.h"
#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/views/units.h"
#include "report/html_parts.h"
#include "report/sections.h"

namespace ks::report {

namespace {

const char* const kMdash = "&mdash;";

// Raises RenderError for a target that is no text, with `what` telling the reader which figure was
// at fault. _largePeak below is laxer and turns whatever it finds into text.
std::string targetText(const Json& block, std::string_view what) {
  const Json t = targetOf(block);
  if (!t.isString()) throw RenderError(std::string(what) + " target must be a text");
  return t.asString();
}

std::string peakCell(const Json& peak) {
  if (peak.size() == 0) return kMdash;
  return figure(topsOf(peak), "best peak tops", 1) + " <span class='faint'>" + _e(precisionOf(peak)) +
         (at(peak, "tier") == Json("large") ? " &middot; large batch" : "") + "</span>";
}

// One processor's row. Without a best peak `runtime` stays unset, and a text never equals an unset
// optional, so the delivered figure then names its runtime and no path is left out of the list
// below.
std::string unitRow(const RenderContext& ctx, const UnitView& v) {
  std::optional<std::string> runtime;
  if (v.bestPeak.size() > 0) runtime = runtimeLabel(targetText(v.bestPeak, "best peak"));
  std::string delivered = kMdash;
  if (v.bestOverall.size() > 0) {
    delivered = figure(topsOf(v.bestOverall), "best delivered tops", 2);
    const std::string label = runtimeLabel(targetText(v.bestOverall, "best delivered"));
    if (label != runtime) delivered += " <span class='faint'>" + htmlEscape(label) + "</span>";
  }
  std::string best = runtime ? htmlEscape(*runtime) : "\xE2\x80\x94";
  std::vector<std::string> others;
  // Paths on the best peak's runtime are skipped, as the cell already leads with it. With best
  // runtime A and paths A at 40 and B at 12.5, the cell reads A with "B 12.5" below it. A path
  // without a figure is passed on as null.
  for (const EnginePath& p : v.paths)
    if (p.runtime != runtime) others.push_back(htmlEscape(p.runtime) + " " + _num(p.tops ? Json(*p.tops) : Json(), 1));
  if (!others.empty()) best += "<div class='faint'>" + join(others, " &middot; ") + "</div>";
  // The first path's target stands for the whole processor in the chip; a processor without paths
  // passes null.
  const Json first = v.paths.empty() ? Json() : Json(v.paths.front().targetId);
  return "<tr>" + td(_roleChip(ctx, Json(), first)) + td(htmlEscape(v.unit.model)) + td(peakCell(v.bestPeak), "n strong") +
         td(delivered, "n strong") + td(best) + "</tr>";
}

}  // namespace

std::string _unitsTable(const RenderContext& ctx, const Json& record) {
  if (!ctx.unitPath()) return "";
  std::string rows;
  for (const UnitView& v : unitViews(record)) rows += unitRow(ctx, v);
  if (rows.empty()) return "";
  return "<section><h2>Processors</h2>" +
         scrollTable({{""}, {"Device"}, {"Peak TOPS", true}, {"Delivered TOPS", true}, {"Best runtime (others: peak TOPS)"}},
                     rows) +
         "<p class='faint small'>Each processor's best engine; several runtimes can reach the same chip. Every engine "
         "is listed under Engines.</p></section>";
}

// One row per role, in the order the object holds them. The target goes through pyStr before it is
// labelled, so one that is not a text does not raise the error it would in the Processors table.
std::string _largePeak(const RenderContext& ctx, const Json& record) {
  const Json& blocks = _m(at(_m(at(record, "scores")), "large_peak"));
  if (blocks.size() == 0) return "";
  std::string rows;
  for (const auto& [role, value] : blocks.asObject()) {
    const Json& block = _m(value);
    rows += "<tr>" + td(_roleChip(ctx, Json(role), targetOf(block))) + td(_num(topsOf(block), 1), "n strong") +
            td(htmlEscape(_upper(precisionOf(block)))) + td(htmlEscape(runtimeLabel(pyStr(targetOf(block))))) +
            td(_e(workloadOf(block)), "faint") + "</tr>";
  }
  return "<section><h2>Large-batch peak</h2>" +
         scrollTable({{""}, {"TOPS", true}, {"Format"}, {"Runtime"}, {"Shape"}}, rows) +
         "<p class='faint small'>The peak test's chain at a batch big enough to keep a large GPU busy (discrete GPUs "
         "only). It counts in the Kestrum score: the score is the best of this and the standard peak test.</p></section>";
}

}  // namespace ks::report
