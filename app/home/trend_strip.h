// The trend strip: one column per scored run (newest at the right), heights against the best score,
// a line at the best full score, a caption, a hover read-out and a click that opens the run.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/ui/motion.h"
#include "core/json/json.h"
#include "ui/node.h"

namespace ks::app {

struct TrendGeometry {
  JsonArray runs;  // oldest first
  double width = 312, vmax = 0;
  std::optional<double> bestFull;
  double slotW = 31.2, barW = 16;
  std::string caption;
  static TrendGeometry of(const JsonArray& historyRows, double width);
  // Static height of the run at index i (0 newest).
  double columnHeight(size_t i) const;
  const Json& run(size_t i) const { return runs[runs.size() - 1 - i]; }
};
constexpr double kTrendBaseline = 41;

Color trendFill(const Json& run, bool newest, const KsTokens& t);
double scoreOf(const Json& run);
// Newest first: Motion's animated column when it has one, else the static height.
std::vector<double> trendColumnHeights(const TrendGeometry& g, const Motion& m);

class TrendStrip {
 public:
  explicit TrendStrip(Motion& motion) : motion_(motion) {}
  // Hands Motion the columns; with rise they grow in one after another.
  void sync(const JsonArray& historyRows, double width, bool rise);
  std::optional<size_t> hit(const TrendGeometry& g, double x, double y) const;
  bool setHover(const TrendGeometry& g, std::optional<size_t> index);
  const std::optional<size_t>& hover() const { return hover_; }
  void paint(cairo_t* cr, const TrendGeometry& g, double textScale) const;
  ksui::NodePtr view(const JsonArray& historyRows, double width, double textScale,
                     std::function<void(const Json& run)> onOpenRun, std::function<void()> rebuild);

 private:
  Motion& motion_;
  std::optional<size_t> hover_;
};

}  // namespace ks::app
