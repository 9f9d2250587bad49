// Where the wall-clock time of a run went: per engine and attempt phase, and the run's own phases.
// Informative only; no score reads it.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"

namespace ks {

class RunTiming {
 public:
  // Adds one measured attempt of `engine` (a target id). `stats` is the attempt's stats object, or
  // none for a failed attempt; `seconds` its wall time on the run clock. Time not covered by the
  // stats' phases goes to "other_s".
  void attempt(const std::string& engine, const Json* stats, double seconds);

  // The run's own phases ("verify_s", "prepare_s", "idle_s"), in the order set.
  JsonObject phases;

  const JsonObject& byEngine() const { return byEngine_; }

  // The record's "timing" block for a run of `wall` seconds.
  Json toJson(double wall) const;

 private:
  JsonObject byEngine_;
};

}  // namespace ks
