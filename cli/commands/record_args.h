// Reading the one JSON file a command names, and accepting only result records.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/app/io.h"
#include "cli/args/arg_parser.h"
#include "core/json/json.h"

namespace ks {

// The JSON object in the one file named on the command line, or none after one line on io.err
// ("kestrum-cli <command>: …") saying what was wrong.
std::optional<Json> _loadJsonArg(const ParsedArgs& options, Io& io);

// Runs `action` on the file's record: 2 when the file is not a result record (no "entries" list, or
// the action failed with an exception), else the action's code.
int _onRecord(const ParsedArgs& options, Io& io, const std::function<int(const Json& record)>& action);

}  // namespace ks
