// Sections still to come; each shows nothing yet.
#include "report/sections.h"

namespace ks::report {

// Each of these ignores its arguments, which is why they are unnamed, and returns an empty string,
// so a caller can append the result without a test and no markup is added.
std::string _unitsTable(const RenderContext&, const Json&) { return ""; }
std::string _cards(const RenderContext&, const Json&) { return ""; }
std::string _largePeak(const RenderContext&, const Json&) { return ""; }
std::string _targetsTable(const RenderContext&, const Json&) { return ""; }
std::string _workloads(const RenderContext&, const Json&, bool) { return ""; }
std::string _diagnostics(const Json&) { return ""; }
std::string _runTime(const Json&) { return ""; }
std::string _system(const Json&) { return ""; }

}  // namespace ks::report
