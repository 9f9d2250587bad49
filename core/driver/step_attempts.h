// How each attempt of a planned step is configured, which steps need no further attempts, and how a
// step's attempts become the stats object of its entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/model/measure_config.h"
#include "core/model/run_config.h"
#include "core/model/step.h"

namespace ks {

inline constexpr const char* kPeakSettledWhy =
    "not repeated: attempt 1 was under 90% of this engine's best peak configuration";
inline constexpr const char* kCannotCountWhy = "not repeated: attempt 1 cannot count toward any score";
inline constexpr const char* kFailedToLoadOrRun = "failed to load or run";
inline constexpr const char* kAccuracyCheckPrefix = "accuracy check ";

// "not repeated: attempt 1 was under 85% of this network's best variant on this engine"
const std::string& networkSettledWhy();

// The settings of the step's attempt in pass `pass` (0: the first attempt).
MeasureConfig attemptConfig(const RunConfig& config, const Step& step, int64_t pass);

// The group a step's attempt-1 figure competes in: the engine (and "|large"), or engine and network.
std::string settleBar(const Step& step);
// "tops" of a peak test, "ips" of a network, from the first stats object; 0 when absent.
double settleFig(const Step& step, const std::vector<Json>& attempts);

// Per step index: its stats objects so far (none or empty when it has none), and whether it settled.
using AttemptsOf = std::function<const std::vector<Json>*(int64_t index)>;
using SettledOf = std::function<bool(int64_t index)>;
// The steps, not yet settled, that are not repeated after attempt 1; in step order.
std::vector<std::pair<int64_t, std::string>> settles(const std::vector<Step>& plan, const AttemptsOf& attempts,
                                                     const SettledOf& settled);

// Whether the step may stop after its minimum number of attempts. `crashedAttempts`: the numbers of
// its later attempts that failed.
bool early(const Step& step, std::optional<int64_t> tried, const std::vector<Json>& attempts,
           const std::vector<int64_t>& crashedAttempts);

// The combined stats object of a step's attempts; a peak test keeps its faster half (crashed
// attempts raise the count kept). None without attempts.
std::optional<Json> combineStep(const Step& step, const std::vector<Json>& attempts, int64_t crashedCount);

}  // namespace ks
