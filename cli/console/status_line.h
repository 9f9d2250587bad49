// The live one-line status at the bottom of the terminal during a run.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>

namespace ks {

class StatusLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The terminal's width in columns, asked at every draw.
  using Columns = std::function<int()>;

  // The clock starts now. `clock` and `columns` are test seams; the default width is that of
  // standard output's terminal.
  explicit StatusLine(std::ostream& out, Clock clock = {}, Columns columns = {});

  // "[  42%  03:07  <step>  <attempt> ]", the step shortened with "…" so that the line fits the
  // terminal: a wrapped line could not be erased by the next draw.
  std::string text() const;
  // Carriage return, erase line, the text; no line end.
  void draw();
  // Erases the line when it is drawn.
  void clear();
  // A permanent line above the live one.
  void line(const std::string& text);

  double fraction = 0.0;
  std::string stepText;
  std::string attemptText;
  bool drawn() const { return drawn_; }

 private:
  std::ostream& out_;
  Clock clock_;
  Columns columns_;
  std::chrono::steady_clock::time_point t0_;
  bool drawn_ = false;
};

// The columns of the terminal on `fd` (TIOCGWINSZ); 80 when it tells none.
int terminalColumns(int fd);

// Carriage return and ESC "[2K".
inline constexpr const char* kEraseLine = "\r\x1b[2K";

}  // namespace ks
