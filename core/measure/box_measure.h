// One card's part of a box total, inside the worker: warm up, arm, then predict back to back across
// the shared window and count the iterations that fell inside it.
#pragma once

#include <cstdint>
#include <functional>

#include "core/json/json.h"
#include "core/measure/box_window.h"
#include "core/measure/clock.h"
#include "core/model/backend.h"
#include "core/model/session.h"
#include "core/model/workload.h"

namespace ks {

inline constexpr int64_t kBoxWarmupPredictions = 3;
inline constexpr int64_t kBoxWarmupUs = 500000;
inline constexpr int64_t kBoxEarlyWakeUs = 2000;  // stop sleeping this long before the window opens

// Weighted iterations inside [start, end): each (begin, end) pair counts with its share inside.
double itersInWindow(const std::vector<std::pair<int64_t, int64_t>>& pairs, int64_t start, int64_t end);

// {"iters_in_window", "window_s", "ips", "tops", "start_lag_ms", "gate_pass"}. A stop check that
// answers true after a prediction raises Stopped.
JsonObject boxMeasure(Session& session, const Workload& workload, const ArmFn& arm, const StopCheck& stopCheck,
                      Clock& clock = Clock::system());

// Opens a session of the variant on the target, measures the card and closes the session again.
JsonObject defaultBoxMeasure(Backend& backend, const Target& target, const Workload& workload, const Variant& variant,
                             const ArmFn& arm, const StopCheck& stopCheck);

}  // namespace ks
