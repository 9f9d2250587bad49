/*
 * Holds the rules for repeating a step: the settings of each attempt, when further attempts are
 * dropped and how the finished ones are combined. The caller passes in plan and stats, and nothing
 * is remembered between calls. After attempt 1, settles() compares steps within the group named by
 * settleBar(), while early() later judges one step by its own attempts.
 */
#include "core/driver/step_attempts.h"

#include <cmath>
#include <map>

#include "core/attempt/attempt_rules.h"

namespace ks {

namespace {

// Gives 0 for a missing key, a non-number or stats that are no object.
double realAt(const Json& stats, std::string_view key) {
  const Json* v = stats.isObject() ? stats.find(key) : nullptr;
  return v && v->isNumber() ? v->asDouble() : 0.0;
}

}  // namespace

const std::string& networkSettledWhy() {
  // Rounding matters as 0.85 has no exact binary form. The number must match the network factor in
  // settles().
  static const std::string text = "not repeated: attempt 1 was under " +
                                  std::to_string(static_cast<long>(std::lround(0.85 * 100))) +
                                  "% of this network's best variant on this engine";
  return text;
}

MeasureConfig attemptConfig(const RunConfig& config, const Step& step, int64_t pass) {
  MeasureConfig cfg = config.measure;
  const bool peak = step.workload->isPeak();
  // These are caps: a configured minimum of 50 iterations becomes 10, one of 5 stays 5.
  if (peak)
    cfg = cfg.copyWith({.minIters = std::min<int64_t>(cfg.minIters, 10),
                        .warmupIters = std::min<int64_t>(cfg.warmupIters, 3),
                        .probes = "none"});
  if (step.repeats <= 1) return cfg;
  cfg = cfg.copyWith({.minSeconds = peak ? config.repeatSeconds : config.networkSeconds});
  // The first attempt of a network keeps its probes and evaluation; repeats drop both and only
  // measure speed.
  if (pass < 1) return cfg;
  return cfg.copyWith({.probes = "none", .eval = false});
}

std::string settleBar(const Step& step) {
  const std::string id = step.target.id();
  if (step.workload->isPeak()) return step.workload->isLarge() ? id + "|large" : id;
  return id + "|" + step.workload->id;
}

double settleFig(const Step& step, const std::vector<Json>& attempts) {
  if (attempts.empty()) return 0.0;
  return realAt(attempts.front(), step.workload->isPeak() ? "tops" : "ips");
}

std::vector<std::pair<int64_t, std::string>> settles(const std::vector<Step>& plan, const AttemptsOf& attempts,
                                                     const SettledOf& settled) {
  // Null for steps without stats and for settled ones, which therefore neither set the bar nor get
  // listed.
  auto measured = [&](int64_t i) -> const std::vector<Json>* {
    const std::vector<Json>* a = attempts(i);
    return a && !a->empty() && !settled(i) ? a : nullptr;
  };
  std::map<std::string, double> best;
  for (int64_t i = 0; i < static_cast<int64_t>(plan.size()); ++i) {
    const std::vector<Json>* a = measured(i);
    if (!a) continue;
    const double fig = settleFig(plan[i], *a);
    auto [it, fresh] = best.try_emplace(settleBar(plan[i]), 0.0);
    // A NaN fails this comparison and cannot become the bar.
    if (fig > it->second) it->second = fig;
  }
  std::vector<std::pair<int64_t, std::string>> out;
  for (int64_t i = 0; i < static_cast<int64_t>(plan.size()); ++i) {
    const std::vector<Json>* a = measured(i);
    if (!a || plan[i].repeats <= 1) continue;
    const bool peak = plan[i].workload->isPeak();
    const double fig = settleFig(plan[i], *a);
    auto b = best.find(settleBar(plan[i]));
    const double bar = b == best.end() ? 0.0 : b->second;
    if (std::isnan(fig)) continue;
    // With a best of 200, a peak step at 175 settles (below 180), while a network at 175 is
    // repeated (above 170).
    if (fig < (peak ? 0.9 : 0.85) * bar) out.emplace_back(i, peak ? kPeakSettledWhy : networkSettledWhy());
  }
  return out;
}

bool early(const Step& step, std::optional<int64_t> tried, const std::vector<Json>& attempts,
           const std::vector<int64_t>& crashedAttempts) {
  if (step.minRepeats >= step.repeats) return false;
  // Decided only at exactly the minimum; a step that went past it runs all its repeats.
  if (!tried || *tried != step.minRepeats) return false;
  bool flagged = false;
  for (int64_t n : crashedAttempts) flagged = flagged || n <= step.minRepeats;
  std::vector<double> ips;
  for (const Json& s : attempts) {
    const Json* v = s.isObject() ? s.find("ips") : nullptr;
    // NaN holds the place of a missing figure, so the list stays as long as the attempts.
    ips.push_back(v && v->isNumber() ? v->asDouble() : std::nan(""));
  }
  return settlesEarly(step.workload->isPeak() ? "peak" : "network", ips, flagged, step.minRepeats, step.minRepeats);
}

std::optional<Json> combineStep(const Step& step, const std::vector<Json>& attempts, int64_t crashedCount) {
  std::optional<int64_t> keep;
  // Half of all attempts, rounded up: 4 with stats keep 2, and one crash besides raises that to 3.
  if (step.workload->isPeak()) keep = (crashedCount + static_cast<int64_t>(attempts.size()) + 1) / 2;
  return combineAttempts(attempts, keep);
}

}  // namespace ks
