/*
 * Builds the SVG text of the bar charts: chartOpen starts the element, callers add their rows, and
 * chartClose draws the base line over them and ends it.
 */
#include "report/bar_chart.h"

#include <algorithm>

#include "core/json/py_text.h"

namespace ks::report {

std::string _barPath(double y, double w) {
  if (w <= 0) return "";
  // The radius never exceeds the bar's width: w = 2 gives r = 2 and x1 = 252, so the corners start
  // right at the base.
  const double r = std::min({4.0, w, 6.0});
  const double x1 = kBarX + w;
  auto f = [](double v) { return pyFixed(v, 1); };
  return "M" + f(kBarX) + "," + f(y) + " H" + f(x1 - r) + " Q" + f(x1) + "," + f(y) + " " + f(x1) + "," + f(y + r) +
         " V" + f(y + 12 - r) + " Q" + f(x1) + "," + f(y + 12) + " " + f(x1 - r) + "," + f(y + 12) + " H" + f(kBarX) +
         " Z";
}

Json atLeastTwo(double length) { return length > 2 ? Json(length) : Json(2); }

Json valueX(const Json& length) {
  // An integer length keeps the sum an integer: 2 gives 260, while 320.0 gives 578.0.
  if (length.isInt()) return Json(kBarX + length.asInt() + 8);
  return Json(kBarX + length.asDouble() + 8);
}

std::string chartOpen(int height, const std::string& ariaLabel) {
  return "<svg class='bars' viewBox='0 0 " + std::to_string(kChartWidth) + " " + std::to_string(height) +
         "' role='img' aria-label='" + ariaLabel + "'>";
}

std::string chartClose(int height) {
  return "<line x1='" + std::to_string(kBarX) + "' x2='" + std::to_string(kBarX) + "' y1='0' y2='" +
         std::to_string(height) + "' class='base'/></svg>";
}

}  // namespace ks::report
