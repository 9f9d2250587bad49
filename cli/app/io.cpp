/*
 * Ties a command's input, output and data folder to the process or to what the caller hands in.
 */
#include "cli/app/io.h"

#include <unistd.h>

#include <iostream>

#include "core/config/build_config.h"
#include "engine/platform/data_folders.h"

namespace ks {

namespace {

std::optional<std::string> readStdinLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  // getline removes only the newline, so a CRLF line "y\r" becomes "y" here.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool stdioIsTerminal() { return isatty(STDIN_FILENO) == 1 && stdoutIsTerminal(); }

Io::Io() : out(std::cout), err(std::cerr), interactive(stdioIsTerminal()), readLine(readStdinLine), outIsStdout(true) {}

// An empty reader falls back to standard input. outIsStdout compares addresses, so passing
// std::cout still counts.
Io::Io(std::ostream& out, std::ostream& err, bool interactive, LineReader readLine, DataFolder data)
    : out(out),
      err(err),
      interactive(interactive),
      readLine(readLine ? std::move(readLine) : LineReader(readStdinLine)),
      outIsStdout(&out == &std::cout),
      data_(std::move(data)) {}

std::string Io::data() const {
  if (data_) return data_();
  return resolveDataDir(BuildConfig::current());
}

}  // namespace ks
