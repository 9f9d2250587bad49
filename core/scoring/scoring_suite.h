// What scoring reads of a workload pack and of the run's targets, kept apart from the full model types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks {

struct Suite;
struct Target;

struct ScoringWorkload {
  std::string id;
  std::optional<double> flops;
  std::optional<int64_t> tokensPerInference;
  bool scored = true;
  bool peak = false;   // a synthetic peak test
  bool large = false;  // tier "large"
  bool hasEval = false;
};

struct ScoringSuite {
  std::vector<ScoringWorkload> workloads;  // manifest order

  // Scored workloads with a non-zero FLOP count, manifest order.
  std::vector<std::string> scoredIds() const;
  // Peak tests of the standard tier, and of tier "large".
  std::vector<std::string> peakIds() const;
  std::vector<std::string> largePeakIds() const;
  // Some scored workload has no eval set.
  bool scoredWithoutEval() const;

  static ScoringSuite of(const Suite& suite);
};

struct ScoringTarget {
  std::string id;  // backend ":" key
  std::string role;
  std::string name;

  static ScoringTarget of(const Target& target);
};

std::vector<ScoringTarget> scoringTargets(const std::vector<Target>& targets);

}  // namespace ks
