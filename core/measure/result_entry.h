// The JSON object that stands for one planned step of a run: what it measured and its stats, or why it
// was skipped or failed.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/model/step.h"

namespace ks {

// With a skip reason: "stats" null and "skipped", nothing else. Otherwise "error" comes from the stats'
// non-empty "error" text, or, without stats, from `error` ("failed to load or run" when absent).
Json buildEntry(const Step& step, const std::optional<Json>& stats, const std::optional<std::string>& error,
                const std::optional<std::string>& skipped);

}  // namespace ks
