// The console bundle every command writes and reads through.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace ks {

struct Io {
  using LineReader = std::function<std::optional<std::string>()>;
  using DataFolder = std::function<std::string()>;

  // The process's standard streams; interactive when both standard input and output are terminals.
  Io();
  // Test seam: explicit sinks, terminal answer, line reader and data folder.
  Io(std::ostream& out, std::ostream& err, bool interactive, LineReader readLine = {}, DataFolder data = {});

  std::ostream& out;
  std::ostream& err;
  bool interactive;
  LineReader readLine;  // one line without its terminator; none at end of input
  // True when `out` is the process's standard output.
  bool outIsStdout;

  // The data folder, resolved afresh at each call.
  std::string data() const;

 private:
  DataFolder data_;
};

// Both standard input and output are terminals.
bool stdioIsTerminal();
bool stdoutIsTerminal();

}  // namespace ks
