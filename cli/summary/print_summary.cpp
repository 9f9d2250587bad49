/*
 * Turns a record into the printed summary. The whole record is escaped first; summaryOf then
 * passes one Writer through the sections in their printed order, from the heading and score
 * through the engine, card and target tables to the notes, token rates and run time. Blocks are
 * read through m(), so one that is absent or of the wrong type acts as an empty map and is skipped
 * or shown as dashes. A record without scores ends right after its heading.
 */
#include "cli/summary/print_summary.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

#include "cli/console/number_cells.h"
#include "cli/console/terminal_text.h"
#include "core/encoding/ascii_text.h"
#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/scoring/score_run.h"
#include "core/views/card_views.h"
#include "core/views/run_time_view.h"
#include "core/views/units.h"
#include "engine/platform/system_facts.h"

namespace ks {

namespace {

const char* kDash = "\xE2\x80\x94";
// Six columns wide like the figures from fmt(..., 6), so the dash stands under their last digit.
const std::string kEmptySide = std::string("     ") + kDash;

// The value when it is a map, else an empty map.
Json m(const Json& v) { return v.isObject() ? v : Json::object(); }
// Anything that is not a map counts as empty too.
bool empty(const Json& map) { return !map.isObject() || map.asObject().empty(); }

// True only for an explicit false: a result that lacks "stable" gets no UNSTABLE mark.
bool isFalse(const Json& v) { return v.isBool() && !v.asBool(); }

std::string roleName(const std::string& role) { return upper(role); }

// 7 characters: the TOPS with 2 decimals and " " when complete, "*" when not; a dash cell without.
std::string sub(const Json& block) {
  if (!empty(block) && !topsOf(block).isNull())
    return fmt(topsOf(block), 2, 6) + (truthy(block.get("complete")) ? " " : "*");
  // fmt shows a null as the dash, here padded to the same seven columns as a figure with its mark.
  return fmt(Json(), 2, 7);
}

// Gives 24 characters in all cases so that the next column lines up: a shorter name is padded, a
// longer one keeps 23 characters and ends in "…".
std::string cutModel(const std::string& model) {
  if (textLength(model) <= 24) return padRight(model, 24);
  std::string out;
  size_t points = 0;
  for (size_t i = 0; i < model.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(model[i]);
    if ((c & 0xC0) != 0x80) {
      // Stops at the lead byte of the 24th character, when the continuation bytes of the 23rd are
      // already copied.
      if (points == 23) break;
      ++points;
    }
    out += model[i];
  }
  return out + "\xE2\x80\xA6";
}

// Collects the text. One call is one line and adds the line end itself, so p("") gives an empty
// line.
class Writer {
 public:
  void operator()(const std::string& line) { text_ += line + "\n"; }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

// One row for each unit, used for records that list their devices. The best path column follows
// the peak result, not the delivered one.
void unitTable(const Json& record, Writer& p) {
  p("");
  p("  engine                          peak TOPS        delivered TOPS        best path (others)");
  for (const UnitView& view : unitViews(record)) {
    const Json& P = view.bestPeak;
    const Json& D = view.bestOverall;
    std::string peakCell = kEmptySide;
    // Left unset when the unit has no such result, which the comparisons below rely on.
    std::optional<std::string> peakRuntime, deliveredRuntime;
    if (!empty(P)) {
      peakCell = fmt(topsOf(P), 1, 6) + " " + padRight(pyStr(precisionOf(P)), 5);
      if (P.get("tier") == Json("large")) peakCell += " large";
      if (isFalse(P.get("stable"))) peakCell += " UNSTABLE";
      peakRuntime = runtimeLabel(pyStr(targetOf(P)));
    }
    std::string deliveredCell = kEmptySide;
    if (!empty(D)) {
      deliveredRuntime = runtimeLabel(pyStr(targetOf(D)));
      deliveredCell = fmt(topsOf(D), 2, 6);
      if (isFalse(D.get("stable"))) deliveredCell += " UNSTABLE";
      // The delivered runtime is named only where it differs from the peak's. Without a peak the
      // optional is empty and so unequal, and the name is shown.
      if (deliveredRuntime != peakRuntime) deliveredCell += " (" + *deliveredRuntime + ")";
    }
    std::string best = peakRuntime.value_or(kDash);
    std::vector<std::string> others;
    for (const EnginePath& path : view.paths) {
      // The path already named as best is not repeated among the others.
      if (peakRuntime && path.runtime == *peakRuntime) continue;
      // A path without a figure is listed by name alone; one with 41.26 TOPS reads as its name and
      // "41.3".
      others.push_back(path.runtime + (path.tops ? " " + pyFixed(*path.tops, 1) : ""));
    }
    if (!others.empty()) best += "  (" + join(others, ", ") + ")";
    p("  " + padRight(view.unit.baseLabel, 6) + " " + cutModel(view.unit.model) + " " + padRight(peakCell, 16) + " " +
      padRight(deliveredCell, 21) + " " + best);
  }
}

// Stands in for unitTable when the record has no devices: rows by role in a fixed order, leaving
// out a role with neither a peak nor a delivered result.
void roleTable(const Json& scores, Writer& p) {
  p("");
  p("  engine   peak TOPS                delivered TOPS (real networks)");
  const Json peaks = m(scores.get("peak"));
  const Json delivered = m(scores.get("delivered"));
  for (const char* role : {"npu", "gpu", "cpu"}) {
    const Json pk = m(peaks.get(role));
    const Json dl = m(delivered.get(role));
    if (empty(pk) && empty(dl)) continue;
    std::string peakCell = kEmptySide;
    if (!empty(pk)) {
      peakCell = fmt(topsOf(pk), 1, 6) + " " + padRight(pyStr(precisionOf(pk)), 5);
      if (isFalse(pk.get("stable"))) peakCell += " UNSTABLE";
    }
    std::string deliveredCell = kEmptySide;
    if (!empty(dl)) {
      deliveredCell = fmt(topsOf(dl), 2, 6);
      if (isFalse(dl.get("stable"))) deliveredCell += " UNSTABLE";
      // The delivered target is always named here, since it need not be the one that gave the
      // peak.
      deliveredCell += "  (" + pyStr(targetOf(dl)) + ")";
    }
    p("  " + padRight(roleName(role), 6) + " " + padRight(peakCell, 24) + " " + deliveredCell);
  }
}

void cards(const Json& record, Writer& p) {
  for (const CardsView& view : cardsViews(record)) {
    // One row with a box figure is enough to open the column for the whole view; rows without one
    // then show a dash.
    bool inBox = false;
    for (const auto& row : view.rows) inBox = inBox || row.boxTops.has_value();
    const std::string role = upper(view.role);
    p("");
    p("  " + role + " cards                       solo peak" + (inBox ? "   in box run" : ""));
    auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(); };
    // Either percentage below 90 marks the card: 89.9 does, 90 does not, and a missing one does
    // not count as low.
    auto low = [](const CardRow& r) { return (r.soloPct && *r.soloPct < 90) || (r.boxPct && *r.boxPct < 90); };
    for (const auto& row : view.rows) {
      std::string line = "  " + padRight(row.label, 8) + " " + cutModel(row.model) + " " + fmt(opt(row.soloTops), 1, 8);
      if (inBox) line += "   " + fmt(opt(row.boxTops), 1, 10);
      if (low(row)) line += "  !";
      p(line);
    }
    if (view.box) p("  " + boxLine(view.role, *view.box));
    // A second pass, so that the explanations of the "!" marks follow the finished table and its
    // box line.
    for (const auto& row : view.rows)
      if (low(row)) p("  ! " + flagLine(row));
  }
}

// Prints two tables over the same targets in the same order: the scores of each, then its speed at
// each precision.
void targetTable(const Json& scores, Writer& p) {
  const Json targets = m(scores.get("targets"));
  p("");
  p("  per target                                   peak     delivered  hi-acc  on-accel  stable  complete");
  for (const auto& [id, value] : targets.asObject()) {
    const Json block = m(value);
    const Json overall = m(block.get("overall"));
    const Json hi = m(block.get("high_accuracy"));
    std::string residency;
    // For a cpu target, or without a figure, the cell is a dash 8 wide, which matches the 7 digits
    // plus "%" of the other case.
    const Json res = overall.get("residency_pct");
    if (roleOf(block) == Json("cpu") || res.isNull())
      residency = fmt(Json(), 0, 8);
    else
      residency = fmt(res, 0, 7) + "%";
    const Json stable = overall.get("stable");
    // Compared with true and false separately, so a missing value reads as a dash and not as "NO".
    std::string stableWord = stable == Json(true) ? "yes" : (stable == Json(false) ? "NO" : kDash);
    std::string complete;
    // Without an overall block there was nothing to complete, which is kept apart from "partial"
    // and its list of missing networks.
    if (empty(overall))
      complete = "no networks";
    else if (truthy(overall.get("complete")))
      complete = "yes";
    else
      complete = "partial (" + pyJoin(overall.get("missing"), ", ") + ")";
    p("  " + padRight(id, 42) + " " + fmt(topsOf(m(block.get("peak"))), 1, 6) + "   " + sub(overall) + "  " +
      sub(hi) + " " + residency + "  " + padLeft(stableWord, 6) + "  " + complete);
  }
  p("");
  p("  precision profile (speed vs fp16 on the same target; * = gate failed)");
  for (const auto& [id, value] : targets.asObject()) {
    std::vector<std::string> items;
    const Json profile = m(m(value).get("profile"));
    for (const auto& [precision, item] : profile.asObject()) {
      std::string text = precision;
      bool failed = false;
      const Json workloads = m(m(item).get("workloads"));
      // One workload that is not eligible is enough for the "*"; a precision that lists no
      // workloads gets none.
      for (const auto& [w, wl] : workloads.asObject()) failed = failed || !truthy(m(wl).get("eligible"));
      if (failed) text += "*";
      const Json speedup = m(item).get("speedup_vs_fp16");
      // fp16 is the base of the ratio, so its own factor is left out.
      if (truthy(speedup) && precision != "fp16") text += " " + fmt(speedup, 2) + "x";
      items.push_back(text);
    }
    p("  " + padRight(id, 42) + " " + join(items, "  "));
  }
}

void bestEngine(const Json& record, const Json& scores, Writer& p) {
  const Json best = m(scores.get("best_engine"));
  if (empty(best)) return;
  const bool devices = hasDevices(record);
  // The lookup from target to unit is built only when the record has devices to fill it.
  const UnitMap units = devices ? unitByTarget(record) : UnitMap{};
  p("");
  p("  best engine per workload (view, not a score)");
  for (const auto& [workload, value] : best.asObject()) {
    const Json b = m(value);
    std::string label = upper(pyStr(roleOf(b)));
    // The unit's own label tells apart several units of one role; a target that matches no unit
    // keeps the upper-case role.
    if (devices && targetOf(b).isString())
      if (const Unit* u = findUnit(units, targetOf(b).asString())) label = u->baseLabel;
    p("  " + padRight(workload, 14) + " " + padRight(label, 4) + " " + padRight(pyStr(precisionOf(b)), 6) + " " +
      fmt(topsOf(b), 2, 6) + " TOPS  (" + pyStr(targetOf(b)) + ")");
  }
}

// One line for each workload, joining the roles that have a result; the section vanishes when the
// table is empty.
void llm(const Json& scores, Writer& p) {
  const Json table = m(scores.get("llm"));
  if (empty(table)) return;
  p("");
  p("  LLM tokens/s (unscored)");
  for (const auto& [workload, value] : table.asObject()) {
    std::vector<std::string> items;
    for (const char* role : {"npu", "gpu", "cpu"}) {
      const Json r = m(m(value).get(role));
      if (empty(r)) continue;
      const Json tps = r.get("tokens_per_s");
      // Thousands are grouped, so 1234.56 reads "1,234.6". The parenthesis opened here is closed
      // when the item is added to the list.
      std::string item = upper(role) + " " + (tps.isNumber() ? pyFixed(tps.asDouble(), 1, true) : kDash) + " (" +
                         pyStr(precisionOf(r));
      const Json res = r.get("residency_pct");
      // A share on the accelerator has no meaning for the cpu, so it is shown for the other roles
      // only.
      if (std::string(role) != "cpu" && !res.isNull()) {
        item += ", " + fmt(res, 0) + "% on " + upper(role);
        if (!truthy(r.get("on_accel"))) item += " — mostly elsewhere";
      }
      items.push_back(item + ")");
    }
    p("  " + padRight(workload, 14) + " " + join(items, "  ·  "));
  }
}

// "<n> files checked": a count the record cannot give reads as the dash.
std::string filesChecked(const Json& verification) {
  // A missing key reads as "0"; the dash is kept for a count that is present but NaN or infinite,
  // which pyStr would print as a word.
  if (!verification.contains("files_checked")) return "0";
  const Json n = verification.get("files_checked");
  if (n.isDouble() && !std::isfinite(n.asDouble())) return kDash;
  return pyStr(n);
}

std::string summaryOf(const Json& record) {
  Writer p;
  const Json system = m(record.get("system"));
  const Json osVersion = system.get("os_version");
  p("");
  // The os_version key is tested because pyStr would turn its null into the word "None".
  p("Kestrum " + pyStr(record.get("app_version")) + " · score v" + pyStr(record.get("score_version")) + " · " +
    chipLabel(system) + " · " + pyStr(system.get("os")) + " " + (system.contains("os_version") ? pyStr(osVersion) : ""));
  if (isFalse(system.get("on_ac_power")) || truthy(system.get("low_power_mode")))
    p("  ! measured on battery / low-power mode — scores will read low");
  const Json scores = m(record.get("scores"));
  // The later sections all build on the scores, so a stopped run returns here with the text so
  // far.
  if (empty(scores)) {
    p("  run stopped — no scores");
    return p.text();
  }
  const Json headline = m(scores.get("kestrum"));
  p("");
  if (!empty(headline)) {
    // Stays unset for a record without devices. The role then stands in, followed by the
    // headline's name or, where it has none, its target.
    std::optional<std::string> source;
    if (hasDevices(record)) source = headlineSource(record);
    if (!source)
      source = upper(pyStr(roleOf(headline))) + " · " +
               pyStr(headline.contains("name") ? headline.get("name") : targetOf(headline));
    p("  KESTRUM SCORE  " + fmt(topsOf(headline), 1) + " TOPS   " + *source + " · " +
      upper(pyStr(precisionOf(headline))) + " · peak test " + pyStr(workloadOf(headline)));
  } else {
    p("  KESTRUM SCORE  —   (no peak-test result with verified math)");
  }
  if (hasDevices(record))
    unitTable(record, p);
  else
    roleTable(scores, p);
  cards(record, p);
  // Listed apart because roleTable does not mark a large-batch peak.
  const Json largePeak = m(scores.get("large_peak"));
  for (const auto& [role, value] : largePeak.asObject()) {
    const Json lp = m(value);
    p("  large-batch peak " + upper(role) + ": " + fmt(topsOf(lp), 1) + " TOPS " +
      upper(pyStr(precisionOf(lp))) + " (" + runtimeLabel(pyStr(targetOf(lp))) + ") — counts in the score");
  }
  // Needs an explicit false, so a record that says nothing about it gets no warning.
  if (isFalse(record.get("comparable")))
    p("  not comparable: " + pyJoin(record.get("not_comparable_because"), "; "));
  const Json verification = m(record.get("verification"));
  if (!empty(verification)) {
    p(std::string("  workload pack: ") + (truthy(verification.get("verified")) ? "verified" : "NOT verified") +
      " (manifest " + pyStr(verification.get("manifest")) + ", " + filesChecked(verification) + " files checked)");
  }
  targetTable(scores, p);
  bestEngine(record, scores, p);
  for (const auto& text : screenedOutliers(scores)) {
    // The text is split at its first space into target and workload. Without a space all of it is
    // the target and the workload stays empty.
    size_t space = text.find(' ');
    std::string target = text.substr(0, space), workload = space == std::string::npos ? "" : text.substr(space + 1);
    p("  note: " + target + " " + workload +
      " — a variant screened after attempt 1 beat the counted median (screened_outlier)");
  }
  const Json entries = record.get("entries");
  if (entries.isArray()) {
    int64_t skipped = 0;
    Json first;
    for (const auto& e : entries.asArray()) {
      if (!truthy(e.get("skipped"))) continue;
      // Every skipped entry is counted but only the first reason is kept, so three skips print as
      // "skipped 3:" and that one reason.
      if (skipped++ == 0) first = e.get("skipped");
    }
    if (skipped) {
      p("");
      p("  skipped " + std::to_string(skipped) + ": " + pyStr(first));
    }
  }
  llm(scores, p);
  if (auto view = runTimeView(record)) {
    p("");
    std::string text = runTimeText(*view);
    // The Writer adds a line end of its own; keeping this one would leave an extra empty line.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    p(text);
  }
  p("");
  p("  Kestrum score = the most TOPS any engine produced on the peak test (large matmul chains, any number "
    "format, math checked; 2 ops/MAC).");
  p("  delivered = geometric-mean TOPS over the real networks (fastest variant passing its accuracy gate, work "
    "verified on the accelerator).");
  return p.text();
}

}  // namespace

// The record's texts are escaped before anything reads them, so no path of the summary prints one raw.
std::string printSummary(const Json& record) { return summaryOf(terminalDocument(record)); }

}  // namespace ks
