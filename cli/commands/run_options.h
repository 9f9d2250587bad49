// The run configuration that `run` builds from its options and the environment knobs.
#pragma once

#include <optional>
#include <string>

#include "cli/args/arg_parser.h"
#include "core/config/build_config.h"
#include "core/model/run_config.h"

namespace ks {

struct RunOptionsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A finite number above 0 ("0.5", "2", "1e1"); none for anything else.
std::optional<double> parsePositiveSeconds(const std::string& text);
// A whole number above 0; none for anything else.
std::optional<int64_t> parsePositiveCount(const std::string& text);

// The benchmark configuration. `--seconds` or `--repeats` that is not a finite positive number
// throws RunOptionsError with the usage message.
RunConfig benchmarkConfig(const ParsedArgs& options, const BuildConfig& build);
// The backend names: every --backend value, then the parts of KESTRUM_BACKENDS; none when empty.
std::optional<std::vector<std::string>> backendNames(const ParsedArgs& options, const BuildConfig& build);

}  // namespace ks
