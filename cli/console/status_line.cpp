/*
 * Keeps a live status on one terminal row: each draw erases the row and writes text() afresh from
 * the public fields, the clock and the current width. drawn_ tells whether the row holds a live
 * line, so clear() writes nothing otherwise, and line() can put permanent text in its place before
 * drawing again.
 */
#include "cli/console/status_line.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console/number_cells.h"

namespace ks {

int terminalColumns(int fd) {
  struct winsize ws {};
  // A pipe or file fails the request, and a terminal may report a width of 0.
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

namespace {

// The first `n` code points of UTF-8 text.
std::string headOf(const std::string& text, size_t n) {
  // Each pass takes one lead byte with its continuation bytes, so a cut never splits a character.
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

// Calling an empty std::function throws, so empty arguments are replaced by the real clock and
// width.
StatusLine::StatusLine(std::ostream& out, Clock clock, Columns columns)
    : out_(out),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      columns_(columns ? std::move(columns) : Columns([] { return terminalColumns(STDOUT_FILENO); })) {
  t0_ = clock_();
}

std::string StatusLine::text() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_() - t0_).count();
  // A supplied clock may run backwards.
  if (elapsed < 0) elapsed = 0;
  long long minutes = elapsed / 60, seconds = elapsed % 60;
  double f = std::isfinite(fraction) ? fraction : 0.0;
  // Rounded down, so 100% appears only once the fraction reaches 1.
  long long percent = static_cast<long long>(std::floor(f * 100.0));
  char clock[48];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld", minutes, seconds);
  const std::string head = "[ " + padLeft(std::to_string(percent) + "%", 4) + "  " + clock;
  const std::string tail = (attemptText.empty() ? "" : "  " + attemptText) + " ]";
  // The last column stays free: some terminals wrap as soon as it is written.
  const int cols = columns_();
  const size_t room = cols > 1 ? static_cast<size_t>(cols) - 1 : 1;
  std::string step = stepText;
  // The 2 stands for the blanks between the clock and the step.
  const size_t fixed = textLength(head) + textLength(tail) + (step.empty() ? 0 : 2);
  if (!step.empty() && fixed + textLength(step) > room) {
    if (fixed + 1 < room) {
      // With room 40 and fixed 30 the step keeps 9 characters and "…" takes the tenth.
      step = headOf(step, room - fixed - 1);
      // Drops blanks before the "…"; for a step of blanks alone npos + 1 is 0 and all of it goes.
      step.erase(step.find_last_not_of(' ') + 1);
      step += "…";
    } else {
      step.clear();
    }
  }
  std::string t = head + (step.empty() ? "" : "  " + step) + tail;
  // Narrower than even the clock: cut the line itself.
  return textLength(t) > room ? headOf(t, room) : t;
}

void StatusLine::draw() {
  out_ << kEraseLine << text() << std::flush;
  drawn_ = true;
}

void StatusLine::clear() {
  if (drawn_) out_ << kEraseLine << std::flush;
  drawn_ = false;
}

void StatusLine::line(const std::string& text) {
  clear();
  out_ << text << "\n";
  draw();
}

}  // namespace ks
