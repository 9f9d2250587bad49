#include "cli/commands/worker_entry.h"

#include <ostream>

namespace ks {

int enterWorker(const std::map<std::string, std::string>&, const std::string&, const std::string&, Io& io) {
  io.err << "kestrum-cli worker: this build has no measurement worker\n" << std::flush;
  return 70;
}

}  // namespace ks
