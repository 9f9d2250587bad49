// The run session's live events: plan rows and units, the running step, progress, and each landed
// result's telemetry line and chart cell.
#include <iostream>

#include "app/state/home_model.h"
#include "app/state/run_session.h"
#include "app/state/state_colors.h"
#include "app/state/stores.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/model/target.h"
#include "core/results/eligibility.h"
#include "core/scoring/entry_fields.h"

namespace ks::app {

namespace {

// Joins ids and names into one text for comparing plans. The control characters keep fields apart,
// so ("ab", "c") and ("a", "bc") give different texts.
std::string rowsText(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& [id, name] : rows) out += id + "\x1f" + name + "\x1e";
  return out;
}

// Compares units by id and order alone; a changed label does not count as a new plan.
std::string unitIds(const std::vector<Unit>& units) {
  std::string out;
  for (const Unit& u : units) out += u.id;
  return out;
}

// "12.34 TOPS", "3.21 ms", "100% on GPU", "accuracy FAIL", "attempt 2 crashed", "cos 0.999" / "97.5% match".
std::vector<std::string> segmentsOf(const Json& entry, const Json& stats, const std::string& role, const std::string& label) {
  // Order matters here: segmentCandidates shortens the line from the end, so the throughput
  // survives longest and the fidelity goes first.
  std::vector<std::string> out;
  if (isNum(topsOf(stats))) out.push_back(pyFixed(topsOf(stats).asDouble(), 2) + " TOPS");
  if (isNum(stats.get("median_ms"))) {
    const double ms = stats.get("median_ms").asDouble();
    // Times from 10 ms up get one decimal and shorter ones two: 12.34 reads "12.3 ms", 3.21 reads
    // "3.21 ms".
    out.push_back(pyFixed(ms, ms >= 10 ? 1 : 2) + " ms");
  }
  const Json placement = stats.get("placement");
  if ((role == "npu" || role == "gpu") && placement.isObject() && isNum(placement.get("accel_pct")))
    out.push_back(pyFixed(placement.get("accel_pct").asDouble(), 0) + "% on " + label);
  // Only an explicit false is reported; an entry without a gate result says nothing about
  // accuracy.
  if (gatePassOf(stats) == Json(false)) out.push_back("accuracy FAIL");
  const Json crashed = entry.get("crashed_attempts");
  if (crashed.isArray() && crashed.asArray().size() == 1) {
    const Json one = crashed.asArray().front();
    // A crashed attempt may be an object with an "attempt" field or the bare number itself.
    out.push_back("attempt " + pyStr(one.isObject() ? one.get("attempt") : one) + " crashed");
  } else if (crashed.isArray() && crashed.asArray().size() > 1) {
    out.push_back(std::to_string(crashed.asArray().size()) + " attempts crashed");
  }
  const Json task = stats.get("fidelity_task");
  // The task measure is a pair of name and value. ["argmax_agree", 0.975] reads "97.5% match", any
  // other name is shown as a cosine, and fidelity_cos is used only when there is no such pair.
  if (task.isArray() && task.asArray().size() == 2 && isNum(task.asArray()[1])) {
    const double v = task.asArray()[1].asDouble();
    out.push_back(task.asArray()[0] == Json("argmax_agree") ? pyFixed(v * 100, 1) + "% match" : "cos " + pyFixed(v, 3));
  } else if (isNum(stats.get("fidelity_cos"))) {
    out.push_back("cos " + pyFixed(stats.get("fidelity_cos").asDouble(), 3));
  }
  return out;
}

// A final entry names the number of attempts once there are two or more. A provisional one gives
// its own attempt number, and anything without a number above 1 counts as the first.
std::string titleOf(const Json& entry, size_t attempts) {
  if (entry.get("provisional") != Json(true))
    return attempts < 2 ? "LAST RESULT" : "LAST RESULT \xC2\xB7 MEDIAN OF " + std::to_string(attempts) + " ATTEMPTS";
  const Json attempt = entry.get("attempt");
  if (attempt.isInt() && attempt.asInt() > 1)
    return "LAST RESULT \xC2\xB7 ATTEMPT " + pyStr(attempt) + " OF " + pyStr(entry.get("attempts_planned"));
  return "LAST RESULT \xC2\xB7 ATTEMPT 1, MORE TO COME";
}

}  // namespace

// Routes one engine event by its "event" field; unknown kinds are ignored. The plan and step
// events fill targetUnits_ and targetNames_, which _entryLanded later uses to place and name a
// result.
void RunSession::onEvent(const Json& event) {
  const Json kind = event.get("event");
  HomeModel& home = c_.notifier(homeProvider);
  if (kind == Json("log")) {
    std::cout << "note: " << pyStr(event.get("message")) << std::endl;
  } else if (kind == Json("entry")) {
    _entryLanded(event.get("entry"));
  } else if (kind == Json("progress")) {
    // The engine sends a fraction from which the beat takes a percentage: 0.42 becomes 42.
    home._beat(ProgressBeat{event.get("fraction").asDouble() * 100});
  } else if (kind == Json("step")) {
    const Json step = event.get("step");
    const std::string target = pyStr(targetOf(step));
    targetNames_[target] = pyStr(step.get("target_name"));
    // A "unit" key wins over the role whenever it is present, so a plan with several devices of
    // one role can keep them apart.
    const std::string group = cardGroupOf(pyStr(step.contains("unit") ? step.get("unit") : roleOf(step)));
    targetUnits_[target] = group;
    home.setStatus(pyStr(step.get("target_name")), group, pyStr(step.get("workload_name")));
  } else if (kind == Json("plan")) {
    const Json stepsJson = event.get("steps");
    const JsonArray steps = stepsJson.isArray() ? stepsJson.asArray() : JsonArray{};
    const std::vector<Row> rows = rowsFromSteps(steps);
    const std::vector<Unit> units = unitsFromSteps(steps);
    const HomeState& s = home.state();
    // The chart is replaced only if its rows or units really differ, so a repeated plan leaves the
    // home state alone.
    if (rowsText(rows) != rowsText(s.rows) || unitIds(units) != unitIds(s.units)) home.set({.rows = rows, .units = units});
    // Mapping targets from the plan as well lets a result find its unit even when no step event
    // for that target has arrived.
    for (const Json& step : steps)
      if (step.isObject() && targetOf(step).isString() && step.get("unit").isString())
        targetUnits_[targetOf(step).asString()] = cardGroupOf(step.get("unit").asString());
  }
}

// Shows a result in the telemetry line and, when it qualifies, posts it to the chart. An entry
// without stats skips both and takes the failure path at the end.
void RunSession::_entryLanded(const Json& entry) {
  HomeModel& home = c_.notifier(homeProvider);
  const HomeState& s = home.state();
  const std::optional<std::string> role =
      roleOf(entry).isString() ? std::optional<std::string>(roleOf(entry).asString()) : std::nullopt;
  // The unit comes from the earlier plan or step events, then from the entry's role, and is empty
  // when neither is known.
  auto found = targetUnits_.find(pyStr(targetOf(entry)));
  const std::string unitId = found != targetUnits_.end() ? found->second : role.value_or("");
  const std::optional<std::string> kind = s.kindOf(unitId);
  // A unit that the chart knows uses its short label, which may differ from the plain role label;
  // "?" remains when there is no role either.
  const std::string label = kind ? s.shortOf(unitId) : role ? roleLabel(*role).value_or(*role) : "?";
  const Json& stats = scoring::statsOf(entry);
  const Json attempts = stats.get("attempts");
  const size_t n = attempts.isArray() ? attempts.asArray().size() : 0;
  const bool later = entry.get("attempt").isInt() && entry.get("attempt").asInt() > 1;
  const std::string title = titleOf(entry, n);
  const bool peak = entry.get("kind") == Json("peak");
  std::string name = entry.contains("workload") ? pyStr(workloadOf(entry)) : "?";
  // Swaps the workload id for the display name of its chart row; an id without a row is shown as
  // it is.
  for (const auto& [id, display] : s.rows)
    if (id == name) {
      name = display;
      break;
    }
  if (peak) {
    std::string w = pyStr(workloadOf(entry));
    // Removes the marker from the id, so "peak_matmul" reads "Peak matmul".
    if (const size_t at = w.find("peak_"); at != std::string::npos) w.erase(at, 5);
    name = "Peak " + w;
  }
  if (stats.size() > 0) {
    std::string head = name + " \xC2\xB7 " + label;
    if (!precisionOf(entry).isNull()) head += " " + pyStr(precisionOf(entry));
    const std::vector<std::string> segments = segmentsOf(entry, stats, role.value_or(""), label);
    // With nothing to print, only the title and loading flag change and the previous telemetry
    // text stays.
    if (segments.empty()) {
      home.set({.lastTitle = title, .telemetryLoading = false});
    } else {
      const ksui::Color colour = unitColorOr(kind.value_or(role.value_or("")), kMutedColor);
      home.set({.lastTitle = title, .telemetry = segmentCandidates(head, segments), .telemetryName = name,
                .telemetryLoading = false, .telemetryColor = Settable<ksui::Color>(colour)});
      home._beat(FlashBeat{"telemetry", lerpColor(colour, kWhite, 0.55), colour, 0.7});
    }
    // Attempts after the first update the telemetry line but not the chart. A first attempt, or an
    // entry without an attempt number, goes on to the eligibility check.
    if (later) return;
    if (!(peak ? peakEligible(entry) : eligible(entry))) return;
    const std::optional<double> tops = isNum(topsOf(stats)) ? std::optional<double>(topsOf(stats).asDouble()) : std::nullopt;
    const std::optional<std::string> precision =
        precisionOf(entry).isString() ? std::optional<std::string>(precisionOf(entry).asString()) : std::nullopt;
    // Peak results share the row id "peak", the same id that rowsFromSteps gives the matrix row.
    // The last argument joins target and variant, so results of different variants stay
    // distinguishable.
    home.postResult(peak ? "peak" : pyStr(workloadOf(entry)), unitId, tops, precision,
                    pyStr(targetOf(entry)) + "@" + pyStr(variantIdOf(entry)));
    return;
  }
  // The failure line prefers the name remembered from the step event, then the entry's target id,
  // then the plain word "target".
  auto named = targetNames_.find(pyStr(targetOf(entry)));
  const std::string target = named != targetNames_.end() ? named->second
                             : entry.contains("target")  ? pyStr(targetOf(entry))
                                                         : "target";
  const std::string error = entry.contains("error") && !entry.get("error").isNull() ? pyStr(entry.get("error")) : "failed";
  home.set({.lastTitle = title, .telemetry = std::vector<std::string>{name + "  \xC2\xB7  " + target + "  \xC2\xB7  " + error},
            .telemetryName = name, .telemetryLoading = false, .telemetryColor = Settable<ksui::Color>(kMutedColor)});
  home._beat(FlashBeat{"telemetry", kTextColor, kMutedColor, 0.7});
}

}  // namespace ks::app
