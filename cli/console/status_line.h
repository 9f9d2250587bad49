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

  // The clock starts now. `clock` is a test seam.
  explicit StatusLine(std::ostream& out, Clock clock = {});

  // "[  42%  03:07  <step>  <attempt> ]"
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
  std::chrono::steady_clock::time_point t0_;
  bool drawn_ = false;
};

// Carriage return and ESC "[2K".
inline constexpr const char* kEraseLine = "\r\x1b[2K";

}  // namespace ks
