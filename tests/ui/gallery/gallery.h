// A view that uses every piece of ksui, for the off-screen and the Xvfb tests.
#pragma once

#include <string>

#include "ui/engine.h"
#include "ui/providers.h"

namespace gallery {

struct GalleryState {
  int activations = 0;
  std::string menuChoice = "none";
  bool switchOn = false;
  int dialogs = 0;
  bool operator==(const GalleryState&) const = default;
};

class GalleryNotifier : public ksui::Notifier<GalleryState> {
 public:
  GalleryState build(ksui::Ref&) override { return {}; }
  void activate() { auto s = state(); ++s.activations; setState(s); }
  void choose(std::string v) { auto s = state(); s.menuChoice = std::move(v); setState(s); }
  void toggle(bool on) { auto s = state(); s.switchOn = on; setState(s); }
};

extern const ksui::NotifierProvider<GalleryNotifier> galleryProvider;

extern const ksui::TextStyle kBody;
inline constexpr const char* kLongText = "Selectable — text · with ’quotes’ × 3…";

// Installs the gallery as the engine's root view.
void runGallery(ksui::Engine& engine);

}  // namespace gallery
