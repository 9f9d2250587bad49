#include "cli/console/status_line.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "cli/console/number_cells.h"

namespace ks {

StatusLine::StatusLine(std::ostream& out, Clock clock)
    : out_(out), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
  t0_ = clock_();
}

std::string StatusLine::text() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock_() - t0_).count();
  if (elapsed < 0) elapsed = 0;
  long long minutes = elapsed / 60, seconds = elapsed % 60;
  double f = std::isfinite(fraction) ? fraction : 0.0;
  long long percent = static_cast<long long>(std::floor(f * 100.0));
  char clock[48];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld", minutes, seconds);
  std::string t = "[ " + padLeft(std::to_string(percent) + "%", 4) + "  " + clock;
  if (!stepText.empty()) t += "  " + stepText;
  if (!attemptText.empty()) t += "  " + attemptText;
  return t + " ]";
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
