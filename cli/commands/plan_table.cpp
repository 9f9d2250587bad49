/*
 * Lays out plan counts as a fixed-width table; the widths in the rows mirror the header's words
 * and gaps, so change both together.
 */
#include "cli/commands/plan_table.h"

#include "cli/console/number_cells.h"

namespace ks {

std::string planTable(const std::vector<PlanCount>& counts) {
  std::string t = "\n" + padRight("Target", 40) + " Networks  Peak  Pass 1  Max attempts\n";
  for (const auto& c : counts) {
    t += padRight(c.name, 40) + " " + rjust(Json(c.networks), 8) + "  " + rjust(Json(c.peak), 4) + "  " +
         rjust(Json(c.steps), 6) + "  " + rjust(Json(c.maxAttempts), 12) + "\n";
  }
  return t;
}

}  // namespace ks
