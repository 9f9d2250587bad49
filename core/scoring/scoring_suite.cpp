#include "core/scoring/scoring_suite.h"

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

}  // namespace ks
