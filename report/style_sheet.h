// The page's inline style sheets.
#pragma once

#include <string>

namespace ks::report {

// Colour roles (light by default, dark by the system's preference or data-theme="dark"), layout and
// the classes the sections use.
const std::string& baseStyleSheet();
// The integrated-GPU colour role, for pages that describe their devices.
const std::string& igpuStyleSheet();
// Flagged cards and box-run bars, for pages with a Cards section.
const std::string& cardsStyleSheet();

}  // namespace ks::report
