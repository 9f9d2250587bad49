// What an executor makes of one attempt.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/json/json.h"
#include "core/tensor/npz.h"

namespace ks {

// The attempt ran to its end. `stats` is the attempt's stats object (a box job's box figures), none
// when the worker answered without one. `rawOutput` is the stats entry "_raw_output": the cold
// outputs by output name, kept beside the JSON because a JSON value cannot hold a tensor.
struct AttemptDone {
  std::optional<JsonObject> stats;
  std::optional<NDArrayMap> rawOutput;
};

struct AttemptError {
  std::string message;
};

// The worker process died or could not start.
struct AttemptCrashed {
  std::string reason;
};

// The worker died after it had sent partial stats; `stats` are those.
struct AttemptCrashedAfterPartial {
  JsonObject stats;
  std::string reason;
};

// The attempt ended on request.
struct AttemptStopped {};

using AttemptResult =
    std::variant<AttemptDone, AttemptError, AttemptCrashed, AttemptCrashedAfterPartial, AttemptStopped>;

// "AttemptDone", "AttemptError", ... for logs and test messages.
const char* attemptKindName(const AttemptResult& result);

}  // namespace ks
