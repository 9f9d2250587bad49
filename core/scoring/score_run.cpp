#include "core/scoring/score_run.h"

#include <array>
#include <optional>

#include "core/json/py_json.h"
#include "core/model/record_fields.h"
#include "core/results/eligibility.h"
#include "core/scoring/entry_fields.h"

namespace ks {

using scoring::best;
using scoring::ipsOf;
using scoring::isSingleAttempt;
using scoring::optionalReal;
using scoring::realOf;
using scoring::statsOf;

namespace {

constexpr std::array<const char*, 3> kRoles = {"cpu", "gpu", "npu"};

// Scan rule of the per-role figures: the first candidate is taken, a later one only when its "tops"
// is strictly greater. A null "tops" never replaces, and is replaced by any number.
bool replaces(const Json& candidate, const Json* current) {
  if (current == nullptr) return true;
  const Json a = topsOf(candidate);
  const Json b = topsOf(*current);
  if (a.isNull()) return false;
  if (b.isNull()) return (realOf(a, "tops"), true);
  return realOf(a, "tops") > realOf(b, "tops");
}

Json llmFigures(const JsonArray& entries, const ScoringSuite& suite) {
  JsonObject out;
  for (const ScoringWorkload& w : suite.workloads) {
    if (!w.tokensPerInference.has_value() || *w.tokensPerInference == 0) continue;
    JsonObject byRole;
    for (const char* role : kRoles) {
      std::vector<const Json*> candidates;
      for (const Json& e : entries) {
        if (workloadOf(e) != Json(w.id) || roleOf(e) != Json(role)) continue;
        const Json& s = statsOf(e);
        if (truthy(e.get("skipped")) || !truthy(s.get("ips")) || gatePassOf(s) == Json(false)) continue;
        candidates.push_back(&e);
      }
      const Json* top = best(candidates);
      if (top == nullptr) continue;
      std::optional<double> r = residency(*top);
      const bool onAccel = std::string_view(role) == "cpu" || (r.has_value() && !(*r < 50.0));
      byRole.set(role, Json::object({{"tokens_per_s", statsOf(*top).get("tokens_per_s")},
                                     {"target", targetOf(*top)},
                                     {"precision", precisionOf(*top)},
                                     {"residency_pct", optionalReal(r)},
                                     {"on_accel", onAccel}}));
    }
    if (!byRole.empty()) out.set(w.id, Json(std::move(byRole)));
  }
  return Json(std::move(out));
}

}  // namespace

Json bestEngine(const JsonArray& entries, const ScoringSuite& suite) {
  JsonObject out;
  for (const std::string& id : suite.scoredIds()) {
    std::vector<const Json*> counted;
    for (const Json& e : entries)
      if (workloadOf(e) == Json(id) && eligible(e) && !isSingleAttempt(e)) counted.push_back(&e);
    const Json* top = best(counted);
    if (top == nullptr) continue;
    out.set(id, Json::object({{"target", targetOf(*top)},
                              {"role", roleOf(*top)},
                              {"precision", precisionOf(*top)},
                              {"tops", topsOf(statsOf(*top))},
                              {"residency_pct", optionalReal(residency(*top))}}));
  }
  return Json(std::move(out));
}

Json utilization(const JsonArray& entries, const ScoringSuite& suite, const std::string& npuTargetId,
                 const Json& marketed) {
  if (!marketed.isObject() || marketed.size() == 0 || !truthy(topsOf(marketed)))
    return Json::object({{"status", "no marketed figure"}});
  const Json act = marketed.get("act");
  if (!truthy(act))
    return Json::object({{"status", "precision not stated"},
                         {"marketed_tops", topsOf(marketed)},
                         {"source", marketed.get("source")}});
  const std::vector<std::string> peak = suite.peakIds();
  Json peakTops;
  for (const Json& e : entries) {
    if (targetOf(e) != Json(npuTargetId) || !scoring::inList(workloadOf(e), peak)) continue;
    if (e.get("act") != act || !peakEligible(e)) continue;
    const Json t = topsOf(statsOf(e));
    if (peakTops.isNull() || realOf(t, "tops") > realOf(peakTops, "tops")) peakTops = t;
  }
  Json out = Json::object({{"marketed_tops", topsOf(marketed)}, {"act", act}, {"source", marketed.get("source")}});
  if (peakTops.isNull()) {
    out.set("status", "no result at the marketed precision");
    return out;
  }
  out.set("status", "ok");
  out.set("peak_tops", peakTops);
  out.set("ratio", realOf(peakTops, "tops") / realOf(topsOf(marketed), "marketed tops"));
  return out;
}

Json scoreRun(const JsonArray& entries, const ScoringSuite& suite, const std::vector<ScoringTarget>& targets,
              const Json& marketed) {
  Json scores = Json::object({{"kestrum", nullptr},
                              {"peak", Json::object()},
                              {"delivered", Json::object()},
                              {"targets", Json::object()},
                              {"best_engine", Json::object()},
                              {"utilization", nullptr},
                              {"llm", Json::object()}});
  JsonObject& blocks = scores["targets"].asObject();
  for (const ScoringTarget& t : targets) {
    Json overall = targetScore(entries, suite, t.id);
    Json peak = targetPeak(entries, suite, t.id);
    Json large = targetPeak(entries, suite, t.id, true);
    if (overall.isNull() && peak.isNull() && large.isNull()) continue;
    Json block = Json::object({{"role", t.role}, {"name", t.name}, {"overall", overall}, {"peak", peak}});
    if (!large.isNull()) block.set("large_peak", large);
    block.set("high_accuracy", targetScore(entries, suite, t.id, true));
    block.set("profile", precisionProfile(entries, suite, t.id));
    block.set("optimized", optimizedScore(entries, suite, t.id));
    blocks.set(t.id, std::move(block));
  }

  for (const char* role : kRoles) {
    const JsonObject::Item* delivered = nullptr;
    const JsonObject::Item* peak = nullptr;
    const JsonObject::Item* large = nullptr;
    for (const JsonObject::Item& item : blocks) {
      const Json& b = item.second;
      if (b.at("role") != Json(role)) continue;
      const Json& o = b.at("overall");
      if (!o.isNull() && o.at("complete") == Json(true) && replaces(o, delivered ? &delivered->second.at("overall") : nullptr))
        delivered = &item;
      const Json& p = b.at("peak");
      if (p.isObject() && truthy(topsOf(p)) && replaces(p, peak ? &peak->second.at("peak") : nullptr))
        peak = &item;
      const Json* l = b.find("large_peak");
      if (l != nullptr && l->isObject() && truthy(topsOf(*l)) &&
          replaces(*l, large ? &large->second.at("large_peak") : nullptr))
        large = &item;
    }
    if (delivered != nullptr) {
      const Json& b = delivered->second;
      const Json& o = b.at("overall");
      const Json& strict = b.at("high_accuracy");
      Json high = strict.isObject() && strict.at("complete") == Json(true) ? strict.at("tops") : Json();
      scores["delivered"].set(role, Json::object({{"target", delivered->first},
                                                  {"name", b.at("name")},
                                                  {"tops", o.at("tops")},
                                                  {"complete", true},
                                                  {"verified", o.at("verified")},
                                                  {"stable", o.at("stable")},
                                                  {"high_accuracy", high}}));
    }
    if (peak != nullptr) {
      const Json& p = peak->second.at("peak");
      scores["peak"].set(role, Json::object({{"tops", p.at("tops")},
                                             {"role", role},
                                             {"target", peak->first},
                                             {"name", peak->second.at("name")},
                                             {"precision", p.at("precision")},
                                             {"act", p.at("act")},
                                             {"workload", p.at("workload")},
                                             {"stable", p.at("stable")}}));
    }
    if (large != nullptr) {
      const Json& p = large->second.at("large_peak");
      scores["large_peak"].set(role, Json::object({{"tops", p.at("tops")},
                                                   {"target", large->first},
                                                   {"name", large->second.at("name")},
                                                   {"precision", p.at("precision")},
                                                   {"act", p.at("act")},
                                                   {"workload", p.at("workload")},
                                                   {"stable", p.at("stable")}}));
    }
  }

  Json headline;
  for (const JsonObject::Item& item : scores.at("peak").asObject())
    if (headline.isNull() || replaces(item.second, &headline)) headline = item.second;
  if (const Json* large = scores.find("large_peak")) {
    for (const auto& [role, figure] : large->asObject()) {
      if (!headline.isNull() && !replaces(figure, &headline)) continue;
      headline = Json::object({{"tops", figure.at("tops")}, {"role", role}});
      for (const auto& [key, value] : figure.asObject())
        if (key != "tops") headline.set(key, value);
      headline.set("tier", "large");
    }
  }
  if (!headline.isNull()) scores.set("kestrum", headline);

  scores.set("best_engine", bestEngine(entries, suite));
  if (const Json* npu = scores.at("peak").find("npu"))
    scores.set("utilization", utilization(entries, suite, npu->at("target").asString(), marketed));
  scores.set("llm", llmFigures(entries, suite));
  return scores;
}

Json scoreRun(const JsonArray& entries, const Suite& suite, const std::vector<Target>& targets, const Json& marketed) {
  return scoreRun(entries, ScoringSuite::of(suite), scoringTargets(targets), marketed);
}

std::vector<std::string> screenedOutliers(const Json& scores) {
  std::vector<std::string> out;
  const Json* targets = scores.isObject() ? scores.find("targets") : nullptr;
  if (targets == nullptr || !targets->isObject()) return out;
  for (const auto& [targetId, block] : targets->asObject()) {
    const Json overall = block.get("overall");
    const Json* workloads = overall.isObject() ? overall.find("workloads") : nullptr;
    if (workloads == nullptr || !workloads->isObject()) continue;
    for (const auto& [id, m] : workloads->asObject())
      if (m.get("screened_outlier") == Json(true)) out.push_back(targetId + " " + id);
  }
  return out;
}

}  // namespace ks
