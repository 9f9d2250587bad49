// Layout metrics of the fixed-width column, handed down the view tree through a provider that the
// root sets (the default metrics apply until it does).
#pragma once

#include <optional>
#include <vector>

#include "ui/engine.h"
#include "ui/providers.h"

namespace ks::app {

struct KsLayout {
  bool compact = false;       // the first display is shorter than 900 logical pixels
  double contentWidth = 312;  // the content column
  double side = 28;           // margin left and right of the column

  double energyHeight() const { return compact ? 20 : 34; }
  bool updateShouldNotify(const KsLayout& old) const { return !(*this == old); }
  bool operator==(const KsLayout&) const = default;

  // Logical height of the first listed display, or none when there is none.
  static std::optional<double> screenHeight(const std::vector<ksui::DisplayInfo>& displays);
  static double logicalHeight(double physicalPixels, double devicePixelRatio) { return physicalPixels / devicePixelRatio; }
  // The metrics for these displays: compact below 900; an unknown height is not compact.
  static KsLayout forDisplays(const std::vector<ksui::DisplayInfo>& displays);

  // The metrics above a view; it rebuilds when they change.
  static const KsLayout& of(ksui::BuildContext& ctx);
  // The same without that dependency.
  static const KsLayout& read(ksui::BuildContext& ctx);
};

class KsLayoutScope : public ksui::Notifier<KsLayout> {
 public:
  KsLayout build(ksui::Ref&) override { return {}; }
  // Replaces the metrics; views are told only when updateShouldNotify says so.
  void set(const KsLayout& next) { if (next.updateShouldNotify(state())) setState(next); }
};

extern const ksui::NotifierProvider<KsLayoutScope> ksLayoutProvider;

}  // namespace ks::app
