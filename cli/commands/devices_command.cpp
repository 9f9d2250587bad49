/*
 * Lists the cpu, gpu and npu targets that discovery finds for the backends named on the command
 * line, or for the config's default backends when none are named. Discovery notes follow even when
 * no target was found.
 */
#include <cctype>
#include <ostream>

#include "cli/commands/backends_setup.h"
#include "cli/commands/commands.h"
#include "cli/console/number_cells.h"
#include "core/encoding/ascii_text.h"

namespace ks {

int devicesCommand(const ParsedArgs& options, Io& io) {
  RunConfig config;
  std::vector<std::string> names = options.list("backend");
  if (!names.empty()) config.backends = names;
  config.roles = {"cpu", "gpu", "npu"};
  Discovery found = discover(config, createCliBackends(io, config.backends));
  if (found.pairs.empty()) io.out << "No runnable targets found.\n";
  for (const auto& pair : found.pairs) {
    const Target& t = pair.target;
    const std::string role = upper(t.role);
    io.out << padRight(t.id(), 34) << " " << padRight(role, 4) << " " << t.name << "  [" << join(t.precisions, ", ")
           << "]\n";
  }
  for (const auto& note : found.notes) io.out << "unavailable: " << note << "\n";
  io.out << std::flush;
  // Exit code 2 lets a script tell an empty list from a filled one.
  return found.pairs.empty() ? 2 : 0;
}

}  // namespace ks
