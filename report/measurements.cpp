/*
 * Builds the rows of the measurements table and, beside them, the strips that show which device
 * ran which part of a network. measurementRows sorts the entries and sends each to a full row or a
 * failure row, depending on whether it has statistics. Entries off the CPU that list segments also
 * add a strip. Chip and name are escaped once and then passed on as finished HTML. Rows of every
 * kind span ten columns, so a new column means changing the colspans too.
 */
#include "report/measurements.h"

#include <algorithm>

#include "core/encoding/ascii_text.h"
#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/scoring/entry_fields.h"
#include "report/html_parts.h"

namespace ks::report {

namespace {

// An unknown source is shown by its raw text, a missing one as nothing. The caller escapes the
// result.
std::string sourceName(const Json& source) {
  if (source == Json("coreml-compute-plan")) return "Core ML compute plan (estimated cost)";
  if (source == Json("ort-profile")) return "ONNX Runtime profiler (measured time)";
  if (source == Json("ort-assignment")) return "ONNX Runtime graph assignment (op count)";
  if (source == Json("litert-delegate-partition")) return "LiteRT delegate partition (op count)";
  return truthy(source) ? pyStr(source) : "";
}

// Negative shares count as zero, so they cannot shrink the total or give a segment a negative
// width. A share that is neither null nor a number throws a RenderError.
double share(const Json& segment) {
  const Json& s = at(segment, "share");
  const double v = s.isNull() ? 0.0 : number(s, "placement share");
  return v < 0 ? 0.0 : v;
}

// The gate has three outcomes, since anything but true or false reads as unverified. The two
// additions don't depend on it, so a pass can still carry "timed outputs differ".
std::string verdict(const Json& stats) {
  const Json gate = gatePassOf(stats);
  std::string v = gate == Json(true)    ? "<span class='ok'>pass</span>"
                  : gate == Json(false) ? "<span class='bad'>FAIL</span>"
                                        : "<span class='faint'>unverified</span>";
  if (at(stats, "gate_pass_strict") == Json(true)) v += " <span class='faint'>&middot; near-lossless</span>";
  if (at(stats, "timed_check") == Json(false)) v += " <span class='bad'>&middot; timed outputs differ</span>";
  return v;
}

std::string measuredRow(const std::string& chip, const std::string& name, const Json& e) {
  const Json& l = scoring::statsOf(e);
  // A CPU entry has no accelerator share to report, so its cell becomes a dash without a percent
  // sign.
  const Json accel = roleOf(e) == Json("cpu") ? Json() : at(_m(at(l, "placement")), "accel_pct");
  std::string row = "<tr>" + td(chip) + td(name) + td(_e(precisionOf(e))) + td(_num(at(l, "ips"), 1, true), "n") +
                    td(_num(at(l, "median_ms"), 2), "n") + td(_num(at(l, "p99_ms"), 2), "n") +
                    td(_num(topsOf(l), 2), "n strong") + td(_num(accel, 0) + (accel.isNull() ? "" : "%"), "n") +
                    td(_fidelityCell(l), "n") + td(verdict(l)) + "</tr>";
  // Crashed attempts follow the row of the entry they belong to; one empty cell plus nine spanned
  // ones match its ten columns.
  for (const Json& c : _l(at(e, "crashed_attempts")).asArray())
    row += "<tr><td></td><td colspan='9' class='bad small'>attempt " + _e(at(c, "attempt")) + " crashed: " +
           _e(at(c, "why")) + "</td></tr>";
  return row;
}

// A skip reason takes precedence over an error and is shown faint rather than as a failure. Three
// cells plus a span of seven fill the row.
std::string failedRow(const std::string& chip, const std::string& name, const Json& e) {
  const bool skipped = truthyKey(e, "skipped");
  const std::string message = skipped ? _e(at(e, "skipped"))
                              : truthyKey(e, "error") ? _e(at(e, "error"))
                                                      : "failed to load or run";
  return "<tr>" + td(chip) + td(name) + td(_e(precisionOf(e))) + "<td colspan='7' class='" +
         (skipped ? "faint" : "bad") + "'>" + message + "</td></tr>";
}

}  // namespace

Measurements measurementRows(const RenderContext& ctx, const std::vector<const Json*>& entries, const TargetMap& targets) {
  struct Keyed {
    const Json* e;
    int order;
    std::string target, precision;
  };
  std::vector<Keyed> sorted;
  // The sort keys are worked out once per entry here, not again in every comparison.
  for (const Json* e : entries)
    sorted.push_back({e, _order(ctx, roleOf(*e), targetOf(*e)), pyStr(targetOf(*e)), pyStr(precisionOf(*e))});
  // Entries sort by device order, then target, then precision, the last two as text. Being stable,
  // the sort leaves entries with equal keys in the order they were given.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
    if (a.order != b.order) return a.order < b.order;
    if (a.target != b.target) return a.target < b.target;
    return a.precision < b.precision;
  });
  Measurements m;
  for (const Keyed& k : sorted) {
    const Json& e = *k.e;
    const Json target = targetOf(e);
    const std::string chip = _roleChip(ctx, roleOf(e), target);
    // The lookup needs a string target that is in the map; failing that, or without a name there,
    // the target's own id is shown.
    const Json* t = target.isString() && targets.count(target.asString()) ? targets.at(target.asString()) : nullptr;
    const std::string name = _e(t && t->contains("name") ? at(*t, "name") : target);
    const Json& stats = scoring::statsOf(e);
    // Empty statistics are what marks an entry as failed or skipped, and such an entry never gets
    // a strip.
    if (stats.size() == 0) {
      m.rows += failedRow(chip, name, e);
      continue;
    }
    m.rows += measuredRow(chip, name, e);
    const Json& placement = _m(at(stats, "placement"));
    if (!(roleOf(e) == Json("cpu")) && truthyKey(placement, "segments"))
      m.placements += "<div class='pl'><div class='pl-h'>" + chip + " " + name + " &middot; " + _e(precisionOf(e)) +
                      "</div>" + _placementStrip(placement) + "</div>";
  }
  return m;
}

// Draws the segments in the order recorded, followed by a line with the totals and the operations
// that fell back. Without segments it returns nothing at all.
std::string _placementStrip(const Json& placement) {
  const Json& segments = _l(at(placement, "segments"));
  if (segments.size() == 0) return "";
  double total = 0;
  for (const Json& s : segments.asArray()) total += share(_m(s));
  std::string out = "<div class='strip' role='img' aria-label='Execution order by device'>";
  for (const Json& item : segments.asArray()) {
    const Json& s = _m(item);
    // Shares are scaled by their sum, so they need not add up to 1: 3 and 1 become 0.75 and 0.25.
    // If all are zero, dividing by 1 avoids NaN.
    const double f = share(s) / (total ? total : 1.0);
    const Json& dev = at(s, "dev");
    // The minimum of 0.004 keeps tiny segments from vanishing, while the tooltip gives the true
    // percentage. A segment without a device takes the CPU colour.
    out += "<i class='seg r-" + htmlEscape(lower(pyStr(truthy(dev) ? dev : Json("CPU")))) + "' style='flex-grow:" +
           pyFixed(std::max(f, 0.004), 4) + "' title='" + _e(dev) + ": " + htmlEscape(pyStr(at(s, "count"))) +
           " ops, " + pyFixed(f * 100, 1) + "%'></i>";
  }
  std::vector<std::string> fallback;
  for (const Json& item : _l(at(placement, "fallback_top")).asArray()) {
    if (!item.isObject()) continue;
    std::string op = htmlEscape(pyStr(at(item, "op"))) + " &times;" + htmlEscape(pyStr(at(item, "count")));
    // Integers and all doubles get a cost, including non-finite ones that _isNum alone would
    // reject; for any other type the cost is left out.
    if (_isNum(at(item, "cost_pct")) || at(item, "cost_pct").isDouble())
      op += " (" + pyFixed(at(item, "cost_pct").asDouble(), 1) + "%)";
    fallback.push_back(op);
  }
  const Json sync = placement.contains("sync_count") ? at(placement, "sync_count") : Json(0);
  out += "</div><div class='faint small'>" + _num(at(placement, "accel_pct"), 0) + "% on accelerator &middot; " +
         htmlEscape(pyStr(sync)) + " device handoffs &middot; " + htmlEscape(sourceName(at(placement, "source")));
  if (!fallback.empty()) out += "<br>Fell back to CPU: " + join(fallback, ", ");
  return out + "</div>";
}

// Looks for the richest evidence first: the evaluation block, then a task and its value, then a
// plain cosine. With none of them the cell shows a dash, and its tooltip still gives the SNR.
std::string _fidelityCell(const Json& stats) {
  const Json& ev = _m(at(stats, "eval"));
  if (ev.size() > 0) {
    std::string text = "\xE2\x80\x94";
    // The key doubles as the name in the RenderError, so a value that is present but not a number
    // can be traced to its field.
    auto fixed = [&](const char* key, int n) { return figure(at(ev, key), key, n); };
    auto orZero = [&](const char* key) { return ev.contains(key) ? pyStr(at(ev, key)) : "0"; };
    // The first key found decides the text, so a block with both mean_kl and miou shows only the
    // KL figure and its flips.
    if (ev.contains("mean_kl"))
      text = "KL " + fixed("mean_kl", 4) + " \xC2\xB7 " + orZero("flips") + "/" + orZero("n_decisive") + " flips";
    else if (ev.contains("miou"))
      text = "mIoU " + fixed("miou", 3);
    else if (ev.contains("token_cosine"))
      text = "tok cos " + fixed("token_cosine", 4);
    else if (ev.contains("mean_cosine"))
      text = "cos " + fixed("mean_cosine", 4) + " (p10 " + (ev.contains("p10_cosine") ? fixed("p10_cosine", 4) : pyFixed(0, 4)) + ")";
    std::string tip = "n=" + pyStr(at(ev, "n"));
    const Json& margin = _m(at(stats, "gate_margin"));
    if (margin.size() > 0)
      tip += " \xC2\xB7 binding bound " + pyStr(at(margin, "bound")) + " slack " + pyStr(at(margin, "slack"));
    return "<span title='" + htmlEscape(tip) + "'>" + htmlEscape(text) + "</span>";
  }
  std::string text = "\xE2\x80\x94";
  const Json& task = at(stats, "fidelity_task");
  if (truthy(task)) {
    const Json& items = _l(task);
    // A truthy task must be a list of exactly two items; _l turns any other type into an empty
    // list, which ends in the same error.
    if (items.size() != 2) throw RenderError("fidelity_task must hold a task name and its value");
    const double value = number(items[1], "fidelity_task value");
    const std::string name = pyStr(items[0]);
    // Agreement is a fraction shown as a percentage, so 0.987 reads "98.7% match". Other tasks
    // keep four decimals and their name, with token_cosine shortened to "cos".
    if (name == "argmax_agree")
      text = pyFixed(value * 100, 1) + "% match";
    else
      text = pyFixed(value, 4) + " " + (name == "token_cosine" ? "cos" : name);
  } else if (at(stats, "fidelity_cos").isNumber()) {
    text = pyFixed(at(stats, "fidelity_cos").asDouble(), 4) + " cos";
  }
  return "<span title='SNR " + _num(at(stats, "fidelity_db"), 1) + " dB'>" + htmlEscape(text) + "</span>";
}

}  // namespace ks::report
