// The per-target blocks of the scores: delivered throughput, peak tests, precision profile, optimized figure.
#pragma once

#include <string>

#include "core/json/json.h"
#include "core/scoring/scoring_suite.h"

namespace ks {

// Geometric mean of the best counted entry of each scored workload; null when the target has no
// scored entry with a rate. `strict` asks for the strict accuracy gate.
Json targetScore(const JsonArray& entries, const ScoringSuite& suite, const std::string& targetId,
                 bool strict = false);
// The best peak-eligible peak test of the target (of tier "large" with `large`); null without any.
Json targetPeak(const JsonArray& entries, const ScoringSuite& suite, const std::string& targetId,
                bool large = false);
// Precision -> the target's entries of that precision and their speed-up over fp16.
Json precisionProfile(const JsonArray& entries, const ScoringSuite& suite, const std::string& targetId);
// {tops, complete} over the standard and optimized divisions; null without an optimized entry.
Json optimizedScore(const JsonArray& entries, const ScoringSuite& suite, const std::string& targetId);

}  // namespace ks
