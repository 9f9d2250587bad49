// One whole benchmark run: discovery, plan, pack verification, engine preparation, spaced passes of
// attempts, entries, scores, box totals and the result record.
#pragma once

#include <stdexcept>
#include <string>

#include "core/driver/box_stage.h"
#include "core/driver/missing_components.h"
#include "core/driver/run_context.h"
#include "core/json/json.h"
#include "core/model/run_config.h"

namespace ks {

inline constexpr const char* kNothingToRun = "nothing to run: no workload variant matches any target";

// A failure after the attempts, while scoring the run or building its record. The executor has been
// closed; what was measured travels with the failure so that the caller can keep it.
class RunFailure : public std::runtime_error {
 public:
  RunFailure(const std::string& what, Json journal, JsonArray entries)
      : std::runtime_error(what), journal(std::move(journal)), entries(std::move(entries)) {}
  const Json journal;       // the run journal's JSON form, every attempt's stats included
  const JsonArray entries;  // the result entries as far as they were built
};

// Blocks until the run is over and returns its record; the last event of a run that ends normally
// is the done event with the same record. Events come from the calling thread, in order. `cancelled`
// is polled before each preparation step and attempt, in every slice of the spacing and by the
// executor; a stop gives a record with "stopped": true and "scores": null.
// Fails with MissingComponents before the plan event when planned files are absent; a failure while
// preparing or measuring closes the executor and passes on; a failure while scoring or building the
// record closes the executor and becomes a RunFailure.
Json runBenchmark(const RunConfig& config, const RunContext& ctx, const EventFn& onEvent, const CancelledFn& cancelled);

}  // namespace ks
