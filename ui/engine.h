// The view engine: holds the app's root builder, the route stack and the overlays, produces frames
// (build → layout → paint into an off-screen surface), dispatches pointer and key input, keeps focus,
// hover, scroll and selection state by node key, and tells the host when the first frame exists.
// It needs no X server: off-screen tests drive it with setMedia(), drawFrame() and the input calls.
#pragma once

#include <gdk/gdkkeysyms.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/frame_scheduler.h"
#include "ui/handles.h"
#include "ui/node.h"
#include "ui/painting.h"
#include "ui/plugins.h"
#include "ui/providers.h"
#include "ui/transitions.h"

namespace ksui {

class Engine;

// Facts of the window and the platform that views may depend on.
struct Media {
  Size window{1280, 720};
  double deviceScale = 1;
  double textScale = 1;
  bool disableAnimations = false;
  std::vector<DisplayInfo> displays{};
  bool operator==(const Media&) const = default;
};

// The app's visibility: resumed (visible, focused), inactive (visible, unfocused), hidden.
enum class Lifecycle { Resumed, Inactive, Hidden };
const char* lifecycleName(Lifecycle l);

// Hover and press state of a control the app draws itself, by the control's key.
struct ControlState {
  bool hover = false, pressed = false;
};

struct Modifiers {
  bool ctrl = false, shift = false, alt = false, meta = false;  // Num Lock and Caps Lock are never counted
};

// A single key with Ctrl or without; Shift, Alt and Meta must be up. Key repeats fire again.
struct Shortcut {
  unsigned keyval = 0;  // a GDK keyval; letters in lower case
  bool ctrl = false;
  std::function<void()> action;
};

// Handed to build functions: read the media and depend on providers.
class BuildContext {
 public:
  explicit BuildContext(Engine& engine) : engine_(engine) {}
  Engine& engine() { return engine_; }
  const Media& media() const;
  // Reads a provider and rebuilds on each change of its value.
  template <typename P>
  const auto& watch(const P& p);
  // Reads a value derived from a provider; rebuilds only when the derived value changes.
  template <typename P, typename F>
  auto select(const P& p, F selector);

 private:
  Engine& engine_;
};

using BuildFn = std::function<NodePtr(BuildContext&)>;

struct RouteOptions {
  BuildFn build;                        // the route's content, laid out in a window-sized stack
  bool barrierDismissible = true;       // a tap on the barrier or Escape pops it
  Color barrier{0, 0, 0, 0};            // colour behind the content
  double fadeMs = 150;                  // in and out; instant when animations are disabled
  std::vector<Shortcut> shortcuts;      // keys of this route (keys never reach routes below)
  std::function<void(const std::string& result)> onPop;  // the value it was popped with ("" dismissed)
  std::string name;                     // shown in the node dump
};

class Engine {
 public:
  explicit Engine(Container* container = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The app's root view; its build runs at the next frame.
  void runApp(BuildFn root, std::vector<Shortcut> rootShortcuts = {});
  bool hasRoot() const { return bool(root_); }
  Container& container() { return *container_; }
  FrameScheduler& scheduler() { return scheduler_; }
  PluginRegistry& plugins() { return plugins_; }
  // Objects of the app that hold the engine's subscriptions: they go first when the engine goes.
  void keepAlive(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

  // Frame pipeline
  void markNeedsBuild();
  void markNeedsPaint();
  void drawFrame(int64_t nowUs);
  int64_t builds() const { return builds_; }
  cairo_surface_t* surface() const { return surface_.get(); }
  Node* find(std::string_view key) const;   // in the last laid-out frame
  const Node* tree() const { return tree_.get(); }
  std::function<void()> onFirstFrame;        // once, after the first frame with a root
  std::function<void()> onFrameChanged;      // after each frame whose picture or tree changed
  bool firstFrameDone() const { return firstFrame_; }
  Color background{0, 0, 0, 255};

  // Routes (modal layers above the root)
  void pushRoute(RouteOptions options);
  void pop(const std::string& result = "");  // the top route, fading out
  size_t routeCount() const;

  // Overlays
  void showSnackBar(std::string text, int durationMs = 4000);
  bool snackBarVisible() const { return snack_.has_value(); }

  // Input, in window coordinates
  void pointerMove(Offset p);
  void pointerDown(Offset p, int button);
  void pointerUp(Offset p, int button);
  void pointerLeave();
  void wheel(Offset p, double dx, double dy);
  bool keyPress(unsigned keyval, Modifiers mods);
  std::function<void(const std::string& cursor)> onCursor;

  // Focus
  void requestFocus(const std::string& key);
  const std::string& focusedKey() const { return focused_; }
  bool focusVisible() const { return showFocus_; }
  void focusNext(bool backwards);
  // The control's hover and press state, kept across rebuilds for as long as this engine lives.
  ControlState& controlState(const std::string& key);
  double scrollOffset(const std::string& key) const;
  void setScrollOffset(const std::string& key, double offset);
  std::string selectedText() const;
  void selectAll(const std::string& key);  // the whole text of a selectable node
  // The look of the menu a right click on selectable text opens ("Copy", greyed while nothing is
  // selected, and "Select All"); the app sets it to its own palette.
  struct SelectionMenuStyle {
    TextStyle text{{"Roboto"}, 13};
    Color color{244, 245, 247, 255};
    Color disabledColor{244, 245, 247, 97};
    Color background{20, 22, 30, 255};
    double width = 180, itemHeight = 34;
  };
  SelectionMenuStyle selectionMenu;

  // Media and lifecycle
  void setMedia(Media media);
  const Media& media() const { return media_; }
  Lifecycle lifecycle() const { return lifecycle_; }
  void setLifecycle(Lifecycle l);
  Subscription onLifecycle(std::function<void(Lifecycle)> fn);

  // Timers on the main loop; the handle cancels on destruction.
  Subscription after(int ms, std::function<void()> fn);

  // The node dump of the last frame, as JSON text, with the given window facts merged in.
  std::string dumpJson(const std::string& windowJson) const;
  std::vector<std::string> entryArguments;

  // Used by BuildContext
  void addBuildSubscription(Subscription s) { buildSubs_.push_back(std::move(s)); }

 private:
  std::vector<std::shared_ptr<void>> kept_;
  struct RouteEntry {
    RouteOptions options;
    double openedAt = -1;   // the fade in runs from the first frame that shows it
    double leavingAt = -1;  // set by pop
    std::string result;
    std::string savedFocus;
    double opacity = 0;
  };
  NodePtr composeTree();
  NodePtr routeLayer(RouteEntry& r, size_t index);
  NodePtr overlays();
  LayoutContext layoutContext();
  void layoutAndPlace();
  bool settleText(const LayoutContext& lc);  // true when it laid the tree out again
  void paintSurface();
  void animate(double nowS);
  bool animating() const;
  bool ticking() const;  // any animation of the engine's or a ticker of the app runs
  Node* topLayer() const;
  std::vector<Node*> hitPath(Offset p) const;
  std::vector<Node*> focusOrder() const;
  Node* scrollMovedBy(Node* focused) const;
  void updateHover(Offset p);
  void startSelection(Node& n, Offset p, bool extend);
  void openSelectionMenu(const std::string& key, Offset p);
  bool handleDefaultKeys(unsigned keyval, Modifiers mods);
  void scheduleTooltip(Node* n);

  std::unique_ptr<Container> ownContainer_;
  Container* container_;
  FrameScheduler scheduler_;
  PluginRegistry plugins_;
  BuildFn root_;
  std::vector<Shortcut> rootShortcuts_;
  std::vector<std::unique_ptr<RouteEntry>> routes_;
  std::vector<Subscription> buildSubs_;
  NodePtr tree_;
  SurfacePtr surface_;
  Media media_;
  Lifecycle lifecycle_ = Lifecycle::Hidden;
  Listeners<Lifecycle> lifecycleListeners_;
  bool needsBuild_ = true, needsPaint_ = true, firstFrame_ = false;
  int64_t builds_ = 0;
  double nowS() const { return scheduler_.nowSeconds(); }
  std::unique_ptr<Ticker> animations_;
  Transitions transitions_;

  // Input state, by node key (or a path id for anonymous nodes)
  std::vector<std::string> hovered_;
  std::string pressed_;
  std::map<std::string, ControlState> controls_;
  std::string focused_;
  bool showFocus_ = false;
  std::map<std::string, double> scroll_;
  struct Selection { std::string key; size_t anchor = 0, extent = 0; bool dragging = false; } selection_;
  std::optional<Offset> pointer_;
  std::string cursor_;

  struct Snack { std::string text; double shownAt; int durationMs; double leavingAt = -1; };
  std::optional<Snack> snack_;
  Subscription snackTimer_;
  struct Tip { std::string key; std::string text; Rect anchor; bool visible = false; };
  std::optional<Tip> tip_;
  Subscription tipTimer_;
};

template <typename P>
const auto& BuildContext::watch(const P& p) {
  Engine* e = &engine_;
  engine_.addBuildSubscription(e->container().listen(p, [e](const auto*, const auto&) { e->markNeedsBuild(); }));
  return e->container().read(p);
}

template <typename P, typename F>
auto BuildContext::select(const P& p, F selector) {
  Engine* e = &engine_;
  engine_.addBuildSubscription(
      e->container().listenSelect(p, selector, [e](const auto*, const auto&) { e->markNeedsBuild(); }));
  return selector(e->container().read(p));
}

}  // namespace ksui
