// Run events as console lines for people, or as JSON lines for scripts.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "cli/app/io.h"
#include "cli/console/status_line.h"
#include "core/json/json.h"
#include "core/model/run_events.h"

namespace ks {

using EventCallback = std::function<void(const EngineEvent&)>;

// Lines through the status line when there is one, else on io.out; notes on io.err even when quiet.
EventCallback consoleEvents(Io& io, bool quiet, StatusLine* status);
// One compact JSON object per event on `out`, "event" first.
EventCallback jsonEvents(std::ostream& out);

// The fidelity phrase of one result's stats.
std::string agreement(const Json& stats);
// The console line(s) of one result entry, each without its line end.
std::vector<std::string> entryLines(const Json& entry);

}  // namespace ks
