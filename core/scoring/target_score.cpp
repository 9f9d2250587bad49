/*
 * Turns a flat list of result entries into the score blocks of one target. Each public function
 * first narrows the entries to that target, returns null when nothing relevant is left, and then
 * groups the rest by workload, variant or precision. Eligibility and the single-attempt test
 * decide which entries may count, while best and geomean pick and combine them. Candidates are
 * held as pointers into the caller's array, so that array must not change during a call. No state
 * is kept between calls.
 */
#include "core/scoring/target_score.h"

#include <map>
#include <optional>
#include <vector>

#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/results/eligibility.h"
#include "core/scoring/entry_fields.h"

namespace ks {

using scoring::best;
using scoring::geomean;
using scoring::inList;
using scoring::ipsOf;
using scoring::isSingleAttempt;
using scoring::optionalReal;
using scoring::statsOf;

namespace {

// An entry whose target is absent or not a string simply does not match, so malformed entries are
// passed over here instead of raising an error.
bool ofTarget(const Json& e, const std::string& targetId) {
  const Json* t = e.find("target");
  return t != nullptr && t->isString() && t->asString() == targetId;
}

bool ofWorkload(const Json& e, const std::string& id) {
  const Json* w = e.find("workload");
  return w != nullptr && w->isString() && w->asString() == id;
}

bool hasRate(const Json& e) { return truthy(statsOf(e).get("ips")); }

// targetScore reads tops, repeat_cv, repeat_spread, gate_pass and residency_pct back out of this
// map by name, so renaming one of those keys means changing the second half of that function too.
Json countedMap(const Json& e) {
  const Json& s = statsOf(e);
  return Json::object({{"tops", topsOf(s)},
                       {"ips", s.get("ips")},
                       {"precision", precisionOf(e)},
                       {"variant_id", variantIdOf(e)},
                       {"gate_pass", gatePassOf(s)},
                       {"residency_pct", optionalReal(residency(e))},
                       {"repeat_spread", s.get("repeat_spread")},
                       {"repeat_cv", s.get("repeat_cv")}});
}

// The largest non-null value, the first of equals; null when none.
Json largest(const std::vector<Json>& values, std::string_view field) {
  Json out;
  for (const Json& v : values) {
    if (v.isNull()) continue;
    // The null test has to come first, because realOf may read out only once it holds a value. The
    // strict comparison keeps the earlier of two equal values.
    if (out.isNull() || scoring::realOf(v, field) > scoring::realOf(out, field)) out = v;
  }
  return out;
}

}  // namespace

// Works in two passes: the first picks one counted entry for each scored workload, the second
// folds the picked maps into the target's totals. The strict flag goes to the eligibility test of
// both the counted entries and the screened ones.
Json targetScore(const JsonArray& entries, const ScoringSuite& suite, const std::string& targetId, bool strict) {
  const std::vector<std::string> scored = suite.scoredIds();
  std::vector<const Json*> candidates;
  bool anyRate = false;
  for (const Json& e : entries) {
    if (!ofTarget(e, targetId) || !inList(workloadOf(e), scored)) continue;
    candidates.push_back(&e);
    anyRate = anyRate || hasRate(e);
  }
  // A rate on any candidate is enough to go on, eligible or not. A target whose entries all fail
  // eligibility therefore gets a block with every scored workload listed as missing, not a null.
  if (!anyRate) return nullptr;

  JsonObject workloads;
  Json missing = Json::array();
  for (const std::string& id : scored) {
    std::vector<const Json*> counted;
    for (const Json* e : candidates)
      if (ofWorkload(*e, id) && eligible(*e, strict, "standard") && !isSingleAttempt(*e)) counted.push_back(e);
    const Json* top = best(counted);
    if (top == nullptr) {
      missing.push_back(id);
      continue;
    }
    Json map = countedMap(*top);
    const double topIps = ipsOf(*top);
    // A single attempt never replaces the counted entry, it only leaves a mark on it. If the
    // counted entry runs at 100 ips and an eligible single attempt reached 130, the map keeps 100
    // and gains screened_outlier. One faster attempt settles it, so the search stops there.
    for (const Json* e : candidates) {
      if (e == top || !ofWorkload(*e, id) || !isSingleAttempt(*e)) continue;
      if (eligible(*e, strict, "standard") && ipsOf(*e) > topIps) {
        map.set("screened_outlier", true);
        break;
      }
    }
    workloads.set(id, std::move(map));
  }

  std::vector<Json> tops, cvs, spreads;
  // Starting from the presence of a workload keeps an empty result from passing as verified, since
  // the loop below can only clear the flag. A gate_pass that is null clears it just as false does.
  bool verified = !workloads.empty();
  double residencySum = 0.0;
  int residencyCount = 0;
  for (const auto& [id, m] : workloads) {
    tops.push_back(m.at("tops"));
    cvs.push_back(m.at("repeat_cv"));
    spreads.push_back(m.at("repeat_spread"));
    if (m.at("gate_pass") != Json(true)) verified = false;
    // Workloads without a residency are left out of the mean and not taken as zero: 100, null and
    // 80 give 180 / 2 = 90.
    if (!m.at("residency_pct").isNull()) {
      residencySum += m.at("residency_pct").asDouble();
      ++residencyCount;
    }
  }
  // Only when no counted workload has a residency does the mean fall back to all candidates with a
  // rate, including ineligible entries and single attempts.
  if (residencyCount == 0) {
    for (const Json* e : candidates) {
      if (!hasRate(*e)) continue;
      if (std::optional<double> r = residency(*e)) {
        residencySum += *r;
        ++residencyCount;
      }
    }
  }
  // Stable has three states: null while no variation is known, then true until one known value
  // exceeds 0.05. The values null, 0.03 and 0.05 give true, and a further 0.06 turns it false for
  // good.
  Json stable;
  for (const Json& cv : cvs) {
    if (cv.isNull()) continue;
    bool ok = scoring::realOf(cv, "repeat_cv") <= 0.05;
    stable = stable.isNull() ? Json(ok) : Json(stable.asBool() && ok);
  }

  return Json::object({{"tops", geomean(tops)},
                       {"complete", !workloads.empty() && missing.size() == 0},
                       {"verified", verified},
                       {"stable", stable},
                       {"max_repeat_cv", largest(cvs, "repeat_cv")},
                       {"max_repeat_spread", largest(spreads, "repeat_spread")},
                       {"residency_pct", residencyCount > 0 ? Json(residencySum / residencyCount) : Json()},
                       {"missing", missing},
                       {"workloads", Json(std::move(workloads))}});
}

// Every candidate is listed under configs with its own eligible flag, but only peak-eligible ones
// compete for the headline figure. This keeps a rejected configuration visible without letting it
// set the score.
Json targetPeak(const JsonArray& entries, const ScoringSuite& suite, const std::string& targetId, bool large) {
  const std::vector<std::string> ids = large ? suite.largePeakIds() : suite.peakIds();
  std::vector<const Json*> candidates;
  for (const Json& e : entries)
    if (ofTarget(e, targetId) && inList(workloadOf(e), ids) && hasRate(e)) candidates.push_back(&e);
  if (candidates.empty()) return nullptr;

  JsonObject configs;
  const Json* top = nullptr;
  for (const Json* e : candidates) {
    const Json& s = statsOf(*e);
    const bool ok = peakEligible(*e);
    configs.set(pyStr(variantIdOf(*e)), Json::object({{"workload", workloadOf(*e)},
                                                         {"precision", precisionOf(*e)},
                                                         {"tops", topsOf(s)},
                                                         {"gate_pass", gatePassOf(s)},
                                                         {"residency_pct", optionalReal(residency(*e))},
                                                         {"eligible", ok},
                                                         {"attempts", scoring::attemptCount(s)}}));
    // The test for a missing top guards the read of its statistics. On equal tops the earlier
    // entry stays, so the order of entries decides ties.
    if (ok && (top == nullptr || scoring::realOf(topsOf(s), "tops") >
                                     scoring::realOf(topsOf(statsOf(*top)), "tops")))
      top = e;
  }
  // Null tops with filled configs means that peak tests ran but none was eligible, which callers
  // can tell apart from the plain null returned when there were no candidates.
  if (top == nullptr) return Json::object({{"tops", nullptr}, {"configs", Json(std::move(configs))}});

  const Json& s = statsOf(*top);
  const Json cv = s.get("repeat_cv");
  // These fields all describe the one winning entry, not a mix over the configurations. An unknown
  // repeat_cv leaves stable null, and exactly 0.05 still counts as stable.
  return Json::object({{"tops", topsOf(s)},
                       {"precision", precisionOf(*top)},
                       {"act", top->get("act")},
                       {"workload", workloadOf(*top)},
                       {"variant_id", variantIdOf(*top)},
                       {"residency_pct", optionalReal(residency(*top))},
                       {"repeat_cv", cv},
                       {"attempts", scoring::attemptCount(s)},
                       {"stable", cv.isNull() ? Json() : Json(scoring::realOf(cv, "repeat_cv") <= 0.05)},
                       {"configs", Json(std::move(configs))}});
}

// Needs two passes over the candidates. The first collects the precisions and the fp16 reference
// rates, and it must finish before any ratio is formed, because a workload's fp16 entry may come
// after its entries in other precisions.
Json precisionProfile(const JsonArray& entries, const ScoringSuite& suite, const std::string& targetId) {
  const std::vector<std::string> peak = suite.peakIds();
  std::vector<const Json*> candidates;
  for (const Json& e : entries)
    if (ofTarget(e, targetId) && !inList(workloadOf(e), peak) && hasRate(e)) candidates.push_back(&e);

  std::vector<std::string> precisions;
  std::map<std::string, double> fp16;
  auto counts = [](const Json& e) { return eligible(e) && !isSingleAttempt(e); };
  for (const Json* e : candidates) {
    const std::string p = pyStr(precisionOf(*e));
    bool seen = false;
    // The linear search keeps precisions in order of first appearance, which is the order in which
    // the output is built; a sorted set would lose it.
    for (const std::string& q : precisions) seen = seen || q == p;
    if (!seen) precisions.push_back(p);
    // Only an entry that counts may serve as reference. When a workload has several of them, the
    // last in entry order wins.
    if (precisionOf(*e) == Json("fp16") && counts(*e)) fp16[pyStr(workloadOf(*e))] = ipsOf(*e);
  }

  JsonObject out;
  for (const std::string& p : precisions) {
    JsonObject workloads;
    std::vector<Json> ratios;
    for (const Json* e : candidates) {
      if (pyStr(precisionOf(*e)) != p) continue;
      const Json& s = statsOf(*e);
      const std::string w = pyStr(workloadOf(*e));
      workloads.set(w, Json::object({{"variant_id", variantIdOf(*e)},
                                     {"ips", s.get("ips")},
                                     {"tops", topsOf(s)},
                                     {"gate_pass", gatePassOf(s)},
                                     {"gate_pass_strict", s.get("gate_pass_strict")},
                                     {"residency_pct", optionalReal(residency(*e))},
                                     {"eligible", eligible(*e)},
                                     {"validated", e->get("validated", true)}}));
      // An entry that does not count is still listed above but adds no ratio. The fp16 entries add
      // none either, so for fp16 itself geomean receives an empty list.
      if (precisionOf(*e) == Json("fp16") || !counts(*e)) continue;
      auto ref = fp16.find(w);
      // A workload without an fp16 reference is skipped. At 300 ips against an fp16 rate of 200
      // the ratio is 1.5, and the speed-up is the geometric mean of such ratios over the
      // workloads.
      if (ref != fp16.end()) ratios.push_back(ipsOf(*e) / ref->second);
    }
    out.set(p, Json::object({{"workloads", Json(std::move(workloads))}, {"speedup_vs_fp16", geomean(ratios)}}));
  }
  return Json(std::move(out));
}

// An entry of the optimized division only opens the gate, and it need not be eligible for that.
// The figure itself takes the best entry per workload from both divisions, so a workload with just
// a standard result still contributes.
Json optimizedScore(const JsonArray& entries, const ScoringSuite& suite, const std::string& targetId) {
  bool anyOptimized = false;
  for (const Json& e : entries)
    if (ofTarget(e, targetId) && e.get("division") == Json("optimized")) anyOptimized = true;
  if (!anyOptimized) return nullptr;

  const std::vector<std::string> scored = suite.scoredIds();
  std::vector<Json> tops;
  for (const std::string& id : scored) {
    std::vector<const Json*> counted;
    for (const Json& e : entries)
      if (ofTarget(e, targetId) && ofWorkload(e, id) && !isSingleAttempt(e) &&
          (eligible(e, false, "standard") || eligible(e, false, "optimized")))
        counted.push_back(&e);
    if (const Json* top = best(counted)) tops.push_back(topsOf(statsOf(*top)));
  }
  // One value is pushed for each workload that has a counted entry, so the sizes differ exactly
  // when a workload has none: 2 values for 3 scored workloads give complete = false.
  return Json::object({{"tops", geomean(tops)}, {"complete", tops.size() == scored.size()}});
}

}  // namespace ks
