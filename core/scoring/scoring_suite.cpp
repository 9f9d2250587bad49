/*
 * Copies the few workload and target fields that scoring reads out of the full model types, then
 * answers id and eval queries over those copies. ScoringSuite::of keeps the pack's order and the
 * id lists walk workloads front to back, so each list comes out in that order.
 */
#include "core/scoring/scoring_suite.h"

#include "core/model/suite.h"
#include "core/model/target.h"

namespace ks {

std::vector<std::string> ScoringSuite::scoredIds() const {
  std::vector<std::string> out;
  for (const ScoringWorkload& w : workloads)
    if (w.scored && w.flops.has_value() && *w.flops != 0.0) out.push_back(w.id);  // NaN counts, as in Python
  return out;
}

std::vector<std::string> ScoringSuite::peakIds() const {
  std::vector<std::string> out;
  for (const ScoringWorkload& w : workloads)
    if (w.peak && !w.large) out.push_back(w.id);
  return out;
}

std::vector<std::string> ScoringSuite::largePeakIds() const {
  std::vector<std::string> out;
  for (const ScoringWorkload& w : workloads)
    if (w.peak && w.large) out.push_back(w.id);
  return out;
}

bool ScoringSuite::scoredWithoutEval() const {
  for (const ScoringWorkload& w : workloads)
    if (w.scored && !w.hasEval) return true;
  return false;
}

// The results of isPeak and isLarge and the presence of eval are taken once here, so later changes
// to the suite do not reach the copy. The values are positional: a new member in ScoringWorkload
// must be matched here, and two swapped bools would still compile.
ScoringSuite ScoringSuite::of(const Suite& suite) {
  ScoringSuite out;
  for (const WorkloadPtr& w : suite.workloads)
    out.workloads.push_back(
        ScoringWorkload{w->id, w->flops, w->tokensPerInference, w->scored, w->isPeak(), w->isLarge(), w->eval.has_value()});
  return out;
}

ScoringTarget ScoringTarget::of(const Target& target) { return ScoringTarget{target.id(), target.role, target.name}; }

std::vector<ScoringTarget> scoringTargets(const std::vector<Target>& targets) {
  std::vector<ScoringTarget> out;
  for (const Target& t : targets) out.push_back(ScoringTarget::of(t));
  return out;
}

}  // namespace ks
