/*
 * Lists the suite's workloads, one line each, and sorts the variants of each into those found on
 * disk and those missing, named as format-precision.
 */
#include <filesystem>
#include <ostream>

#include "cli/commands/backends_setup.h"
#include "cli/commands/commands.h"
#include "cli/console/number_cells.h"
#include "core/encoding/ascii_text.h"

namespace ks {

int workloadsCommand(Io& io) {
  std::optional<Suite> suite = suiteOrExit(io);
  if (!suite) return 2;
  io.out << suite->name << " " << suite->version << "  (" << suite->dir.string() << ")\n";
  for (const auto& w : suite->workloads) {
    std::vector<std::string> have, missing;
    for (const auto& v : w->variants) {
      // The error_code overload keeps exists() from throwing, so a path that cannot be examined
      // counts as missing.
      std::error_code ec;
      (std::filesystem::exists(v.path, ec) ? have : missing).push_back(v.format + "-" + v.precision);
    }
    std::string kind = w->kind == "peak" ? "peak  " : (w->scored ? "scored" : "extra ");
    // The operation count is divided by 1e9; a workload without one prints 0.00, not a dash.
    std::string line = "  " + padRight(w->id, 14) + " " + padRight(w->name, 28) + " " +
                       fmt(Json(w->flops ? *w->flops / 1e9 : 0.0), 2) + " GFLOP  " + kind +
                       "  have: " + (have.empty() ? "-" : join(have, ", "));
    if (!missing.empty()) line += "  missing: " + join(missing, ", ");
    io.out << line << "\n";
  }
  io.out << std::flush;
  return 0;
}

}  // namespace ks
