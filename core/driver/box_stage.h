// After the passes of a peak run: every group of identical cards measured at the same time, each card
// in its own worker, in spaced attempts that share one time window.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/driver/run_context.h"
#include "core/json/json.h"
#include "core/model/run_config.h"
#include "core/model/run_events.h"
#include "core/model/target.h"

namespace ks {

using EventFn = std::function<void(const EngineEvent&)>;

inline constexpr const char* kBoxSkippedNoFactory = "box total skipped: this runner cannot run cards at the same time";

// Group key -> {"cards", "attempts", "score"}, in group order; none when no group was measured.
// `targets` are the run's targets without local-only engines. Events are emitted on the calling
// thread; a failure closes the executors made for the group and passes on.
std::optional<Json> boxStage(const JsonArray& entries, const Json& scores, const std::vector<Target>& targets,
                             const RunConfig& config, const RunContext& ctx, const EventFn& onEvent,
                             const CancelledFn& cancelled);

}  // namespace ks
