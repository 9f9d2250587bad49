/*
 * Puts together the command that starts a worker process, preferring a separate worker program
 * beside this one.
 */
#include "cli/commands/worker_command_line.h"

#include <filesystem>

#include "engine/native/native_library.h"

namespace ks {

std::vector<std::string> workerCommandLine(Io& io, const std::string& packDir) {
  namespace fs = std::filesystem;
  const std::string self = bundleExecutable();
  const fs::path worker = fs::path(self).parent_path() / "kestrum-worker";
  std::error_code ec;
  std::vector<std::string> command;
  // The error_code form does not throw: a path that cannot be examined counts as absent.
  if (fs::is_regular_file(worker, ec))
    command = {worker.string()};
  else
    command = {self, "worker"};
  command.insert(command.end(), {"--workloads", packDir, "--data", io.data()});
  return command;
}

}  // namespace ks
