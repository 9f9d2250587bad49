/*
 * Derives the column's metrics from the display list and serves them through ksLayoutProvider,
 * where of() subscribes the view to changes and read() does not.
 */
#include "app/ui/layout_metrics.h"

namespace ks::app {

const ksui::NotifierProvider<KsLayoutScope> ksLayoutProvider("ksLayoutProvider",
                                                             [] { return std::make_unique<KsLayoutScope>(); });

std::optional<double> KsLayout::screenHeight(const std::vector<ksui::DisplayInfo>& displays) {
  if (displays.empty()) return std::nullopt;
  // DisplayInfo sizes are logical already (physical pixels over the scale factor).
  return displays.front().size.height;
}

KsLayout KsLayout::forDisplays(const std::vector<ksui::DisplayInfo>& displays) {
  KsLayout l;
  std::optional<double> h = screenHeight(displays);
  // The limit itself is not compact: a height of 899 gives an energyHeight() of 20, while 900
  // gives 34.
  l.compact = h && *h < 900;
  return l;
}

const KsLayout& KsLayout::of(ksui::BuildContext& ctx) { return ctx.watch(ksLayoutProvider); }
const KsLayout& KsLayout::read(ksui::BuildContext& ctx) { return ctx.engine().container().read(ksLayoutProvider); }

}  // namespace ks::app
