/*
 * Turns the result entries of a run into its scores block. scoreRun() first builds a block for
 * each target, then picks the leading blocks of every role from those, then the headline from the
 * role figures, and at last adds best engines, utilization and token rates from the entries. The
 * steps build on one another through the shared scores object, so their order matters. Role
 * figures and the headline are compared with replaces(), engines with best(); in both a later
 * equal figure does not displace an earlier one.
 */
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

// The order decides ties in the headline: at equal tops cpu stays ahead of gpu, and gpu ahead of
// npu.
constexpr std::array<const char*, 3> kRoles = {"cpu", "gpu", "npu"};

// Scan rule of the per-role figures: the first candidate is taken, a later one only when its "tops"
// is strictly greater. A null "tops" never replaces, and is replaced by any number.
bool replaces(const Json& candidate, const Json* current) {
  if (current == nullptr) return true;
  const Json a = topsOf(candidate);
  const Json b = topsOf(*current);
  if (a.isNull()) return false;
  // There is nothing to compare with, yet realOf() still runs so that a tops that is not a number
  // throws.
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
        // Only an explicit false gate bars an entry; a gate without a verdict lets it through.
        if (truthy(e.get("skipped")) || !truthy(s.get("ips")) || gatePassOf(s) == Json(false)) continue;
        candidates.push_back(&e);
      }
      const Json* top = best(candidates);
      if (top == nullptr) continue;
      std::optional<double> r = residency(*top);
      // The cpu role passes at once; another role needs a known residency of at least 50, so 49.9
      // or an unknown one gives false.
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

void addTargetBlocks(JsonObject& blocks, const JsonArray& entries, const ScoringSuite& suite,
                     const std::vector<ScoringTarget>& targets) {
  for (const ScoringTarget& t : targets) {
    Json overall = targetScore(entries, suite, t.id);
    Json peak = targetPeak(entries, suite, t.id);
    Json large = targetPeak(entries, suite, t.id, true);
    // Targets with nothing to show get no block, so leadersOf() and screenedOutliers() never see
    // them.
    if (overall.isNull() && peak.isNull() && large.isNull()) continue;
    Json block = Json::object({{"role", t.role}, {"name", t.name}, {"overall", overall}, {"peak", peak}});
    // Set only when there is one, which is why leadersOf() looks for it with find().
    if (!large.isNull()) block.set("large_peak", large);
    block.set("high_accuracy", targetScore(entries, suite, t.id, true));
    block.set("profile", precisionProfile(entries, suite, t.id));
    block.set("optimized", optimizedScore(entries, suite, t.id));
    blocks.set(t.id, std::move(block));
  }
}

// The target blocks of one role holding its best delivered, peak and large-peak figures.
struct RoleLeaders {
  // Each pointer stays null until a block qualifies, and points into the object given to
  // leadersOf().
  const JsonObject::Item* delivered = nullptr;
  const JsonObject::Item* peak = nullptr;
  const JsonObject::Item* large = nullptr;
};

// Whether a peak figure (under key) of a block takes the lead from the current leader's.
bool leadsPeak(const Json* figure, const JsonObject::Item* current, const char* key) {
  // replaces() would accept a first candidate whatever its tops, so null and zero figures are
  // turned away here.
  return figure != nullptr && figure->isObject() && truthy(topsOf(*figure)) &&
         replaces(*figure, current ? &current->second.at(key) : nullptr);
}

RoleLeaders leadersOf(const JsonObject& blocks, const char* role) {
  RoleLeaders lead;
  for (const JsonObject::Item& item : blocks) {
    const Json& b = item.second;
    if (b.at("role") != Json(role)) continue;
    const Json& o = b.at("overall");
    // A score that is not complete cannot lead, however high: an incomplete 60 loses to a complete
    // 40.
    if (!o.isNull() && o.at("complete") == Json(true) &&
        replaces(o, lead.delivered ? &lead.delivered->second.at("overall") : nullptr))
      lead.delivered = &item;
    if (leadsPeak(b.find("peak"), lead.peak, "peak")) lead.peak = &item;
    if (leadsPeak(b.find("large_peak"), lead.large, "large_peak")) lead.large = &item;
  }
  return lead;
}

Json deliveredFigure(const JsonObject::Item& item) {
  const Json& b = item.second;
  const Json& o = b.at("overall");
  const Json& strict = b.at("high_accuracy");
  // The stricter score has to be complete in its own right; otherwise high_accuracy is null while
  // the delivered tops stays.
  Json high = strict.isObject() && strict.at("complete") == Json(true) ? strict.at("tops") : Json();
  return Json::object({{"target", item.first},
                       {"name", b.at("name")},
                       {"tops", o.at("tops")},
                       {"complete", true},
                       {"verified", o.at("verified")},
                       {"stable", o.at("stable")},
                       {"high_accuracy", high}});
}

// The figure of a block's peak (under key); role is named only when given.
Json peakFigure(const JsonObject::Item& item, const char* key, const char* role) {
  const Json& p = item.second.at(key);
  Json figure = Json::object({{"tops", p.at("tops")}});
  if (role != nullptr) figure.set("role", role);
  figure.set("target", item.first);
  figure.set("name", item.second.at("name"));
  for (const char* field : {"precision", "act", "workload", "stable"}) figure.set(field, p.at(field));
  return figure;
}

void addRoleFigures(Json& scores, const JsonObject& blocks, const char* role) {
  const RoleLeaders lead = leadersOf(blocks, role);
  // A role without a leader gets no key, and scoreRun() relies on this when it looks for an npu
  // peak.
  if (lead.delivered != nullptr) scores["delivered"].set(role, deliveredFigure(*lead.delivered));
  if (lead.peak != nullptr) scores["peak"].set(role, peakFigure(*lead.peak, "peak", role));
  if (lead.large != nullptr) scores["large_peak"].set(role, peakFigure(*lead.large, "large_peak", nullptr));
}

// The highest peak over the roles; a large-model peak that beats it is marked with its tier.
Json headlineOf(const Json& scores) {
  Json headline;
  for (const JsonObject::Item& item : scores.at("peak").asObject())
    if (headline.isNull() || replaces(item.second, &headline)) headline = item.second;
  const Json* large = scores.find("large_peak");
  if (large == nullptr) return headline;
  for (const auto& [role, figure] : large->asObject()) {
    // The large figure must be strictly higher: against a peak of 40, another 40 changes nothing
    // and 41 takes over. With no peak at all, the first large figure is taken.
    if (!headline.isNull() && !replaces(figure, &headline)) continue;
    // Large figures are stored without their role, which is only their key, so it is put in here;
    // tops is skipped below because it is already set.
    headline = Json::object({{"tops", figure.at("tops")}, {"role", role}});
    for (const auto& [key, value] : figure.asObject())
      if (key != "tops") headline.set(key, value);
    headline.set("tier", "large");
  }
  return headline;
}

}  // namespace

Json bestEngine(const JsonArray& entries, const ScoringSuite& suite) {
  JsonObject out;
  for (const std::string& id : suite.scoredIds()) {
    std::vector<const Json*> counted;
    // Single attempts are barred on top of the eligible() test, so a lone fast attempt cannot name
    // the best engine.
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
  // Also turns away a marketed tops of 0, which would otherwise become the divisor of the ratio.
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
    // Only entries at the activation format of the marketed figure count, so that the ratio
    // compares like with like.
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
  // Measured over marketed: 30 against 40 gives 0.75, and nothing caps the ratio at 1.
  out.set("ratio", realOf(peakTops, "tops") / realOf(topsOf(marketed), "marketed tops"));
  return out;
}

Json scoreRun(const JsonArray& entries, const ScoringSuite& suite, const std::vector<ScoringTarget>& targets,
              const Json& marketed) {
  // These keys exist from the start, so a run without results still carries them, with null or
  // empty values.
  Json scores = Json::object({{"kestrum", nullptr},
                              {"peak", Json::object()},
                              {"delivered", Json::object()},
                              {"targets", Json::object()},
                              {"best_engine", Json::object()},
                              {"utilization", nullptr},
                              {"llm", Json::object()}});
  JsonObject& blocks = scores["targets"].asObject();
  addTargetBlocks(blocks, entries, suite, targets);
  for (const char* role : kRoles) addRoleFigures(scores, blocks, role);
  const Json headline = headlineOf(scores);
  if (!headline.isNull()) scores.set("kestrum", headline);

  scores.set("best_engine", bestEngine(entries, suite));
  // Utilization is worked out for the one target that leads the npu peak; without such a peak it
  // stays null.
  if (const Json* npu = scores.at("peak").find("npu"))
    scores.set("utilization", utilization(entries, suite, npu->at("target").asString(), marketed));
  scores.set("llm", llmFigures(entries, suite));
  return scores;
}

Json scoreRun(const JsonArray& entries, const Suite& suite, const std::vector<Target>& targets, const Json& marketed) {
  return scoreRun(entries, ScoringSuite::of(suite), scoringTargets(targets), marketed);
}

// Reads the scores leniently: a missing targets, overall or workloads object gives no names rather
// than an error. Names come in the order of the targets, then of their workloads.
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
