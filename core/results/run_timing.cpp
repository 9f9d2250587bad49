/*
 * Adds up where the time of a run went. attempt() adds each attempt's phase times to an
 * accumulator for its engine, and toJson() later merges those accumulators with the run's own
 * phases into one block of the record. Wall time that neither side accounts for is reported as
 * setup time, so attempts and phases have to be in before toJson() is called.
 */
#include "core/results/run_timing.h"

#include <array>
#include <cmath>

#include "core/stats/py_round.h"

namespace ks {

namespace {

constexpr std::array<const char*, 7> kAttemptPhases = {"load_s",      "warmup_s", "loop_s", "check_s",
                                                       "eval_s",      "placement_s", "probe_s"};

Json freshAccumulator() {
  Json acc = Json::object({{"attempts", 0}});
  for (const char* k : kAttemptPhases) acc.set(k, 0.0);
  acc.set("other_s", 0.0);
  return acc;
}

double number(const Json& v) { return v.isNumber() ? v.asDouble() : 0.0; }

}  // namespace

void RunTiming::attempt(const std::string& engine, const Json* stats, double seconds) {
  if (!byEngine_.contains(engine)) byEngine_.set(engine, freshAccumulator());
  Json& acc = byEngine_[engine];
  acc.set("attempts", acc.at("attempts").asInt() + 1);
  double sum = 0.0;
  for (const char* k : kAttemptPhases) {
    const Json* v = stats != nullptr && stats->isObject() ? stats->find(k) : nullptr;
    // A phase that is missing or not a number stays out of the sum too, so its time lands in
    // other_s: 10 s with load_s 2 and loop_s 5 leaves 3.
    if (v == nullptr || !v->isNumber()) continue;
    acc.set(k, acc.at(k).asDouble() + v->asDouble());
    sum += v->asDouble();
  }
  const double rest = seconds - sum;
  if (rest > 0.0) acc.set("other_s", acc.at("other_s").asDouble() + rest);  // NaN and negatives add nothing
}

Json RunTiming::toJson(double wall) const {
  JsonObject byPhase;
  for (const char* k : kAttemptPhases) byPhase.set(k, 0.0);
  byPhase.set("other_s", 0.0);
  for (const auto& [k, v] : phases) byPhase.set(k, number(v));

  double engineTime = 0.0;
  JsonObject engines;
  for (const auto& [id, acc] : byEngine_) {
    Json out = Json::object({{"attempts", acc.at("attempts")}});
    for (const auto& [k, v] : acc.asObject()) {
      if (k == "attempts") continue;
      // Sums go on with unrounded values; rounding comes only at output, so small errors do not
      // add up.
      byPhase.set(k, byPhase.at(k).asDouble() + v.asDouble());
      engineTime += v.asDouble();
      out.set(k, pyRound(v.asDouble(), 3));
    }
    engines.set(id, std::move(out));
  }
  double runPhases = 0.0;
  for (const auto& [k, v] : phases) runPhases += number(v);
  // With a wall time of 100, 70 in attempts and 20 in run phases, setup is 10; a negative rest
  // becomes 0 below.
  const double setup = wall - engineTime - runPhases;
  byPhase.set("setup_s", setup > 0.0 ? setup : 0.0);

  JsonObject rounded;
  for (const auto& [k, v] : byPhase) rounded.set(k, pyRound(v.asDouble(), 3));
  const Json* verify = phases.find("verify_s");
  return Json::object({{"wall_s", pyRound(wall, 3)},
                       {"verify_s", pyRound(verify != nullptr ? number(*verify) : 0.0, 3)},
                       {"by_engine", Json(std::move(engines))},
                       {"by_phase", Json(std::move(rounded))}});
}

}  // namespace ks
