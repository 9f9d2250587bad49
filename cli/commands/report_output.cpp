/*
 * Writes a record's HTML report into the data folder and, on request, starts a program to open it.
 * reportAfterRun looks up the upload state and passes it to writeAndOpenReport, which calls
 * launchOpener once the path is known. A failed write yields no path, whereas a failed launch is
 * ignored because the report is already there.
 */
#include "cli/commands/report_output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "cli/console/terminal_text.h"
#include "core/config/build_config.h"
#include "report/write_report.h"

extern char** environ;

namespace ks {

bool launchOpener(const std::string& program, const std::string& path, int waitMs) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a Ctrl-C meant for us does not reach the browser it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // argv needs writable characters, so both strings are copied.
  std::string prog = program, arg = path;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = -1;
  // Searches PATH for the program and returns an error number, with 0 for success.
  const int rc = posix_spawnp(&pid, prog.c_str(), &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Nonzero means the child has ended and been reaped, or can't be waited for. Its exit status
    // is not looked at, so true says only that it started.
    if (::waitpid(pid, &status, WNOHANG) != 0) return true;
    // With the default of 3000 ms this polls at most about 300 times.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;  // still running (a browser in the foreground): leave it be
}

std::optional<std::string> writeAndOpenReport(const Json& record, Io& io, bool open,
                                              const std::optional<report::UploadState>& upload) {
  std::string path;
  try {
    path = report::writeReport(record, io.data(), upload).string();
  } catch (const std::exception& e) {
    // The failure may quote the record's own id.
    io.err << "  report failed: " << terminalText(e.what()) << "\n" << std::flush;
    return std::nullopt;
  }
  io.out << "  report " << path << "\n" << std::flush;
  if (open && !BuildConfig::current().knob(kNoBrowserKnob)) launchOpener("xdg-open", path);
  return path;
}

std::optional<std::string> reportAfterRun(const Json& record, Io& io, bool open) {
  const Json id = record.get("id");
  std::optional<report::UploadState> upload;
  // A record without a string id is reported with no upload state.
  if (id.isString()) upload = report::uploadStateOf(id.asString(), io.data());
  return writeAndOpenReport(record, io, open, upload);
}

}  // namespace ks
