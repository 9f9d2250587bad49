// Sharing a saved result record from the command line.
#pragma once

#include <optional>
#include <string>

#include "cli/app/io.h"
#include "core/json/json.h"

namespace ks {

// Queues the signed submission, registers the install key and uploads the queue; gives the record's
// public link. Every failure is one line on io.err and no link.
std::optional<std::string> shareRecord(const Json& record, Io& io, const Json& identity);

}  // namespace ks
