// The front of kestrum-cli: parse, answer --version and --help, the consent gate, dispatch.
#pragma once

#include <string>
#include <vector>

#include "cli/app/io.h"
#include "cli/args/arg_parser.h"
#include "cli/commands/run_measure.h"

namespace ks {

inline constexpr const char* kUsageHead = "usage: kestrum-cli [--accept-terms] <command> [options]";

// "kestrum-cli 3.3.0 (score 3.3, <dev|prod> build)".
std::string versionLine();

// The general usage (empty command) or one command's usage with its option list.
std::string usageText(const ArgParser& parser, const std::string& command);

// The whole command on the process's standard streams; gives the exit code. `measure` is what `run`
// and `diagnose` measure with (the run driver; tests hand in their own).
int runCli(const std::vector<std::string>& arguments, const MeasureFunction& measure = driverMeasure);
// The same through the given console bundle.
int runCli(const std::vector<std::string>& arguments, Io& io, const MeasureFunction& measure = driverMeasure);

}  // namespace ks
