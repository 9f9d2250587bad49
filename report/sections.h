// The sections of the page, in page order. Each gives the empty text when it has nothing to show;
// a record value that must be a number and is not raises RenderError.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "report/render_context.h"
#include "report/upload_state.h"

namespace ks::report {

// Notes to read before any number: public link, local-only engines, then the plain notes.
std::string _warnings(const RenderContext& ctx, const Json& record, const std::optional<UploadState>& upload);
// The headline: score, its source and context lines, and the tiles. Never empty.
std::string _hero(const RenderContext& ctx, const Json& record, const JsonArray* history);
// The score's change in percent against the last comparable run of the same score version.
std::optional<double> _delta(const Json& record, const JsonArray* history);

std::string _unitsTable(const RenderContext& ctx, const Json& record);
std::string _cards(const RenderContext& ctx, const Json& record);
std::string _largePeak(const RenderContext& ctx, const Json& record);
// Engines, then Best engine per workload and Precision profile.
std::string _targetsTable(const RenderContext& ctx, const Json& record);
std::string _bestEngineAndProfile(const RenderContext& ctx, const Json& record);
// A delivered-TOPS cell: the figure, or a faint partial figure with a "*" and the missing networks.
std::string _subCell(const Json& map);
std::string _workloads(const RenderContext& ctx, const Json& record, bool peak);
std::string _diagnostics(const Json& record);
std::string _runTime(const Json& record);
std::string _system(const Json& record);

// How the page shows a machine id: "abcdef01-2345", "—" for anything but a non-empty text.
std::string shortMachineId(const Json& value);
// The product's public site, and its host name.
std::string siteAddress();
std::string siteHost();

}  // namespace ks::report
