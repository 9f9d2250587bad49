// The run session's live events: plan rows and units, the running step, progress, and each landed
// result's telemetry line and chart cell.
#include <iostream>
#include <map>

#include "app/state/home_model.h"
#include "app/state/run_session.h"
#include "app/state/state_colors.h"
#include "app/state/stores.h"
#include "core/json/py_text.h"
#include "core/results/eligibility.h"

namespace ks::app {

namespace {

std::string textOf(const Json& v) { return v.isString() ? v.asString() : pyStr(v); }

std::optional<std::string> roleName(const std::string& role) {
  static const std::map<std::string, std::string> names = {{"cpu", "CPU"}, {"gpu", "GPU"}, {"npu", "NPU"}};
  auto it = names.find(role);
  return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::string rowsText(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& [id, name] : rows) out += id + "\x1f" + name + "\x1e";
  return out;
}

std::string unitIds(const std::vector<Unit>& units) {
  std::string out;
  for (const Unit& u : units) out += u.id;
  return out;
}

// "12.34 TOPS", "3.21 ms", "100% on GPU", "accuracy FAIL", "attempt 2 crashed", "cos 0.999" / "97.5% match".
std::vector<std::string> segmentsOf(const Json& entry, const Json& stats, const std::string& role, const std::string& label) {
  std::vector<std::string> out;
  if (isNum(stats.get("tops"))) out.push_back(pyFixed(stats.get("tops").asDouble(), 2) + " TOPS");
  if (isNum(stats.get("median_ms"))) {
    const double ms = stats.get("median_ms").asDouble();
    out.push_back(pyFixed(ms, ms >= 10 ? 1 : 2) + " ms");
  }
  const Json placement = stats.get("placement");
  if ((role == "npu" || role == "gpu") && placement.isObject() && isNum(placement.get("accel_pct")))
    out.push_back(pyFixed(placement.get("accel_pct").asDouble(), 0) + "% on " + label);
  if (stats.get("gate_pass") == Json(false)) out.push_back("accuracy FAIL");
  const Json crashed = entry.get("crashed_attempts");
  if (crashed.isArray() && crashed.asArray().size() == 1) {
    const Json one = crashed.asArray().front();
    out.push_back("attempt " + textOf(one.isObject() ? one.get("attempt") : one) + " crashed");
  } else if (crashed.isArray() && crashed.asArray().size() > 1) {
    out.push_back(std::to_string(crashed.asArray().size()) + " attempts crashed");
  }
  const Json task = stats.get("fidelity_task");
  if (task.isArray() && task.asArray().size() == 2 && isNum(task.asArray()[1])) {
    const double v = task.asArray()[1].asDouble();
    out.push_back(task.asArray()[0] == Json("argmax_agree") ? pyFixed(v * 100, 1) + "% match" : "cos " + pyFixed(v, 3));
  } else if (isNum(stats.get("fidelity_cos"))) {
    out.push_back("cos " + pyFixed(stats.get("fidelity_cos").asDouble(), 3));
  }
  return out;
}

std::string titleOf(const Json& entry, size_t attempts) {
  if (entry.get("provisional") != Json(true))
    return attempts < 2 ? "LAST RESULT" : "LAST RESULT \xC2\xB7 MEDIAN OF " + std::to_string(attempts) + " ATTEMPTS";
  const Json attempt = entry.get("attempt");
  if (attempt.isInt() && attempt.asInt() > 1)
    return "LAST RESULT \xC2\xB7 ATTEMPT " + pyStr(attempt) + " OF " + pyStr(entry.get("attempts_planned"));
  return "LAST RESULT \xC2\xB7 ATTEMPT 1, MORE TO COME";
}

}  // namespace

void RunSession::onEvent(const Json& event) {
  const Json kind = event.get("event");
  HomeModel& home = c_.notifier(homeProvider);
  if (kind == Json("log")) {
    std::cout << "note: " << textOf(event.get("message")) << std::endl;
  } else if (kind == Json("entry")) {
    _entryLanded(event.get("entry"));
  } else if (kind == Json("progress")) {
    home._beat(ProgressBeat{event.get("fraction").asDouble() * 100});
  } else if (kind == Json("step")) {
    const Json step = event.get("step");
    const std::string target = textOf(step.get("target"));
    targetNames_[target] = textOf(step.get("target_name"));
    const std::string group = cardGroupOf(textOf(step.contains("unit") ? step.get("unit") : step.get("role")));
    targetUnits_[target] = group;
    home.setStatus(textOf(step.get("target_name")), group, textOf(step.get("workload_name")));
  } else if (kind == Json("plan")) {
    const Json stepsJson = event.get("steps");
    const JsonArray steps = stepsJson.isArray() ? stepsJson.asArray() : JsonArray{};
    const std::vector<Row> rows = rowsFromSteps(steps);
    const std::vector<Unit> units = unitsFromSteps(steps);
    const HomeState& s = home.state();
    if (rowsText(rows) != rowsText(s.rows) || unitIds(units) != unitIds(s.units)) home.set({.rows = rows, .units = units});
    for (const Json& step : steps)
      if (step.isObject() && step.get("target").isString() && step.get("unit").isString())
        targetUnits_[step.get("target").asString()] = cardGroupOf(step.get("unit").asString());
  }
}

void RunSession::_entryLanded(const Json& entry) {
  HomeModel& home = c_.notifier(homeProvider);
  const HomeState& s = home.state();
  const std::optional<std::string> role =
      entry.get("role").isString() ? std::optional<std::string>(entry.get("role").asString()) : std::nullopt;
  auto found = targetUnits_.find(textOf(entry.get("target")));
  const std::string unitId = found != targetUnits_.end() ? found->second : role.value_or("");
  const std::optional<std::string> kind = s.kindOf(unitId);
  const std::string label = kind ? s.shortOf(unitId) : role ? roleName(*role).value_or(*role) : "?";
  const Json stats = entry.get("stats").isObject() ? entry.get("stats") : Json();
  const Json attempts = stats.isObject() ? stats.get("attempts") : Json();
  const size_t n = attempts.isArray() ? attempts.asArray().size() : 0;
  const bool later = entry.get("attempt").isInt() && entry.get("attempt").asInt() > 1;
  const std::string title = titleOf(entry, n);
  const bool peak = entry.get("kind") == Json("peak");
  std::string name = entry.contains("workload") ? textOf(entry.get("workload")) : "?";
  for (const auto& [id, display] : s.rows)
    if (id == name) {
      name = display;
      break;
    }
  if (peak) {
    std::string w = textOf(entry.get("workload"));
    if (const size_t at = w.find("peak_"); at != std::string::npos) w.erase(at, 5);
    name = "Peak " + w;
  }
  if (stats.isObject() && !stats.asObject().empty()) {
    std::string head = name + " \xC2\xB7 " + label;
    if (entry.contains("precision") && !entry.get("precision").isNull()) head += " " + textOf(entry.get("precision"));
    const std::vector<std::string> segments = segmentsOf(entry, stats, role.value_or(""), label);
    if (segments.empty()) {
      home.set({.lastTitle = title, .telemetryLoading = false});
    } else {
      const ksui::Color colour = unitColorOr(kind.value_or(role.value_or("")), kMutedColor);
      home.set({.lastTitle = title, .telemetry = segmentCandidates(head, segments), .telemetryLoading = false,
                .telemetryColor = Settable<ksui::Color>(colour)});
      home._beat(FlashBeat{"telemetry", lerpColor(colour, kWhite, 0.55), colour, 0.7});
    }
    if (later) return;
    if (!(peak ? peakEligible(entry) : eligible(entry))) return;
    const std::optional<double> tops = isNum(stats.get("tops")) ? std::optional<double>(stats.get("tops").asDouble()) : std::nullopt;
    const std::optional<std::string> precision =
        entry.get("precision").isString() ? std::optional<std::string>(entry.get("precision").asString()) : std::nullopt;
    home.postResult(peak ? "peak" : textOf(entry.get("workload")), unitId, tops, precision,
                    textOf(entry.get("target")) + "@" + textOf(entry.get("variant_id")));
    return;
  }
  auto named = targetNames_.find(textOf(entry.get("target")));
  const std::string target = named != targetNames_.end() ? named->second
                             : entry.contains("target")  ? textOf(entry.get("target"))
                                                         : "target";
  const std::string error = entry.contains("error") && !entry.get("error").isNull() ? textOf(entry.get("error")) : "failed";
  home.set({.lastTitle = title, .telemetry = std::vector<std::string>{name + "  \xC2\xB7  " + target + "  \xC2\xB7  " + error},
            .telemetryLoading = false, .telemetryColor = Settable<ksui::Color>(kMutedColor)});
  home._beat(FlashBeat{"telemetry", kTextColor, kMutedColor, 0.7});
}

}  // namespace ks::app
