// Writing a record's HTML report from the command line, and opening it in the browser.
#pragma once

#include <optional>
#include <string>

#include "cli/app/io.h"
#include "core/json/json.h"
#include "report/upload_state.h"

namespace ks {

// Writes the report into io's data folder and prints "  report <path>"; with `open` (and without
// KESTRUM_NO_BROWSER) hands the path to xdg-open. A failure to write is "  report failed: …" on
// io.err and no path.
std::optional<std::string> writeAndOpenReport(const Json& record, Io& io, bool open,
                                              const std::optional<report::UploadState>& upload);

// The report step of `run`: the record's upload state, then writeAndOpenReport.
std::optional<std::string> reportAfterRun(const Json& record, Io& io, bool open);

// Starts `program path` from an argument list (never a shell) with its output discarded; waits for
// the launcher at most `wait` and never for what it starts. False when it could not be started.
bool launchOpener(const std::string& program, const std::string& path, int waitMs = 3000);

}  // namespace ks
