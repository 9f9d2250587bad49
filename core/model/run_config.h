// Settings of one benchmark run. Its JSON form goes to the run journal; describe() into every record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/measure_config.h"

namespace ks {

struct Suite;

struct RunConfig {
  std::optional<std::vector<std::string>> backends;   // absent: every backend given to the planner
  std::optional<std::vector<std::string>> workloads;  // absent or empty: the default selection
  std::vector<std::string> roles = {"cpu", "gpu", "npu"};
  std::optional<std::vector<std::string>> targets;  // target ids; when set, roles play no part
  MeasureConfig measure;
  bool quick = false;
  std::string isolation = "process";  // "process" or "none"
  bool extras = false;                // also networks that are not scored
  int64_t repeats = 5;
  double repeatSeconds = 2.0;
  double networkSeconds = 1.0;
  bool peak = true;
  bool includeKnownCrashes = false;
  std::optional<std::vector<std::string>> variants;  // variant ids, or "<target id>@<variant id>"
  std::string mode = "benchmark";                    // or "diagnostics"
  std::string ladder = "all";                        // or "default": scored networks trimmed to the ladder
  bool largePeak = false;                            // large-tier peak tests on every GPU role target

  bool diagnostics() const { return mode == "diagnostics"; }

  // The seventeen keys in field order; absent lists are null.
  Json toJson() const;
  // Throws JsonTypeError naming the key on a missing required key or a wrong type.
  static RunConfig fromJson(const Json& object);
  // The "config" block of a result record.
  Json describe(const Suite& suite) const;

  struct Changes {
    std::optional<std::string> isolation = std::nullopt;
    std::optional<std::string> ladder = std::nullopt;
    std::optional<int64_t> repeats = std::nullopt;
  };
  // Every field not named is copied, largePeak included.
  RunConfig copyWith(const Changes& changes) const;

  bool operator==(const RunConfig&) const = default;
};

}  // namespace ks
