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

// The text as a number the way Python's float() reads it (blanks around it, "_" between digits,
// "nan", "inf", "1e999" as infinity); none when it is not a number.
std::optional<double> parseNumberText(const std::string& text);
// The text as a whole number the way Python's int() reads it; none when it is not one, with
// `tooLarge` set when it is one beyond 64 bits.
std::optional<int64_t> parseIntegerText(const std::string& text, bool& tooLarge);

// The benchmark configuration. `--seconds` or `--repeats` that is no number keeps the default;
// one that is a number but cannot work (NaN, infinite, 0 or below) throws RunOptionsError with
// the usage message.
RunConfig benchmarkConfig(const ParsedArgs& options, const BuildConfig& build);
// The backend names: every --backend value, then the parts of KESTRUM_BACKENDS; none when empty.
std::optional<std::vector<std::string>> backendNames(const ParsedArgs& options, const BuildConfig& build);

}  // namespace ks
