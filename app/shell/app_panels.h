// The About, Settings and Resume panels, and the legal and licence panels opened from About.
#pragma once

#include <string>

#include "app/ui/panels.h"
#include "core/json/json.h"

namespace ks::app {

inline constexpr const char* kWebsiteLabel = "kestrum.app";
inline constexpr const char* kWebsiteUrl = "https://kestrum.app";

// Each opens its panel over the current routes; About and Settings are dismissible, Resume is not.
void openAboutPanel(ksui::Engine& engine, Motion* motion);
void openSettingsPanel(ksui::Engine& engine, Motion* motion);
// Reads the journal once, now.
void openResumePanel(ksui::Engine& engine, Motion* motion);

// Opens a dismissible panel over the current one with a legal document (or any long text).
void showLegal(ksui::Engine& engine, Motion* motion, const std::string& title, const std::string& text);
// What About's "Licenses" shows: the licence texts registered at start, under the program's name and version.
std::string licenseText();

// What the Resume panel says of a journal: planned steps, steps with attempts, a step in flight.
struct JournalSummary {  // none gives 0 of 0
  size_t landed = 0, total = 0;
  bool crashed = false;
  static JournalSummary of(const Json* journal);
  std::string question() const;
  std::string detail() const;
};

}  // namespace ks::app
