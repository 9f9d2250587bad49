// The panel frame and the controls of every panel: showPanel opens a card over the home screen in a
// fading modal layer; KsPanel owns Enter and Escape; PanelButton, QuietLink, links and the legal text view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/motion.h"
#include "ui/engine.h"

namespace ks::app {

// What a panel's content gets from its launcher: the motion its links flash with, and its keys.
class PanelScope {
 public:
  PanelScope(ksui::Engine& engine, Motion* motion) : engine_(engine), motion_(motion) {}
  ksui::Engine& engine() const { return engine_; }
  Motion* motion() const { return motion_; }  // the nearest MotionScope's motion; may be null
  // Asks to close the topmost panel.
  void close() const { engine_.pop(); }

  // Set by KsPanel at each build; none closes the panel.
  std::function<void()> onEnter, onEscape;

 private:
  ksui::Engine& engine_;
  Motion* motion_;
};

using PanelBuilder = std::function<ksui::NodePtr(ksui::BuildContext&, PanelScope&)>;

struct PanelOptions {
  bool dismissible = true;             // a tap outside closes it
  std::function<void()> onClosed = {};  // once, when it was closed
  std::string name = "panel";          // the route's name in the node dump
};

// Calls open at each change of the state's prompt counter to a value other than 0; the value the
// counter has now does not count.
template <typename N>
ksui::Subscription onPromptRaised(ksui::Container& c, const ksui::NotifierProvider<N>& p, std::function<void()> open) {
  using S = typename N::State;
  return c.listenSelect(p, [](const S& s) { return s.prompt; }, [open](const int*, const int& v) {
    if (v != 0) open();
  });
}

// Shows the panel over the current routes; the motion is handed to its content and repaints it.
void showPanel(ksui::Engine& engine, PanelBuilder builder, Motion* motion, PanelOptions options = {});

// A panel a controller's prompt opens: a tap outside does not close it; `closing` (handed to the content
// too) tells onClosed once, at the first close request or when the route goes some other way.
using PromptPanelBuilder =
    std::function<ksui::NodePtr(ksui::BuildContext&, PanelScope&, const std::function<void()>& closing)>;
void showPromptPanel(ksui::Engine& engine, PromptPanelBuilder builder, Motion* motion, std::string name,
                     std::function<void()> onClosed);

// The card: children in a column no taller than they need, centred in the window.
ksui::NodePtr ksPanel(PanelScope& scope, std::vector<ksui::NodePtr> children, std::function<void()> onEnter,
                      std::function<void()> onEscape, ksui::Edges padding, double maxWidth);

// The primary full-width button, 50 px high.
ksui::NodePtr panelButton(ksui::Engine& engine, std::string key, std::string label, std::function<void()> onTap);
// A low-key text link; leaving it fades its colour back through the flash "quiet:<label>".
ksui::NodePtr quietLink(ksui::Engine& engine, Motion* motion, std::string key, std::string label,
                        std::function<void()> onTap);
// The accent-coloured link.
ksui::NodePtr ksLink(std::string key, std::string label, ksui::Color color, std::function<void()> onTap);
// A semi-bold text link with 4 px above and below.
ksui::NodePtr consentLink(std::string key, std::string label, ksui::Color color, std::function<void()> onTap);

// A legal document with its closing link; the text scrolls in a box at most 0.6 × windowHeight tall.
ksui::NodePtr legalDocumentView(const std::string& title, const std::string& text, const std::string& closeLabel,
                                std::function<void()> onClose, double width, double windowHeight);

// The machine id of the data folder ("" when the identity has none) on the clipboard.
void copyMachineId(ksui::Engine& engine, const std::string& dataDir);

}  // namespace ks::app
