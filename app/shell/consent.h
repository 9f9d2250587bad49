// The consent screen shown instead of everything else until the terms of use are accepted.
#pragma once

#include <functional>

#include "ui/engine.h"

namespace ks::app {

struct ConsentActions {
  std::function<void()> accept;   // stores the acceptance; the shell then shows the home screen
  std::function<void()> decline;  // ends the program
};

// The full-window screen: the consent view, or the legal document being read.
ksui::NodePtr consentScreen(ksui::BuildContext& ctx, const ConsentActions& actions);

}  // namespace ks::app
