// Desktop plug-ins: window control, display geometry, URL launcher and clipboard text. The runner
// registers the GTK implementations (gtk_plugins.h); tests register fakes. Calls run on the UI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/geometry.h"

namespace ksui {

// A plug-in call that failed; missing() when no plug-in of that name is registered on this platform.
class PluginError : public std::runtime_error {
 public:
  PluginError(const std::string& msg, bool missing) : std::runtime_error(msg), missing_(missing) {}
  bool missing() const { return missing_; }

 private:
  bool missing_;
};

struct DisplayInfo {
  Size size;                              // full size, logical pixels
  std::optional<Offset> visiblePosition = std::nullopt;  // work area, when the platform knows it
  std::optional<Size> visibleSize = std::nullopt;
  double scaleFactor = 1;                 // device pixels per logical pixel
  bool operator==(const DisplayInfo&) const = default;
};

struct WindowOptions {
  Size size;
  Color background;
  std::string title;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void initialise() = 0;
  // Applies the options and calls done once the window can be shown.
  virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> done) = 0;
  virtual void setResizable(bool resizable) = 0;
  virtual void setMaximizable(bool maximizable) = 0;
  virtual Rect bounds() = 0;
  virtual void setPosition(Offset topLeft) = 0;
  virtual void setSize(Size size) = 0;
  virtual double titleBarHeight() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setOpacity(double opacity) = 0;
  virtual void destroy() = 0;
};

class DisplayGeometry {
 public:
  virtual ~DisplayGeometry() = default;
  virtual std::vector<DisplayInfo> displays() = 0;
  virtual DisplayInfo primary() = 0;
};

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Opens a URL or file URI with the desktop's default application; false when nothing opened it.
  virtual bool open(const std::string& uri) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void setText(const std::string& text) = 0;
  virtual std::optional<std::string> text() = 0;
};

// Plug-ins by name. The getters throw a missing PluginError when none was registered.
class PluginRegistry {
 public:
  static constexpr const char* kWindowControl = "window_control";
  static constexpr const char* kDisplayGeometry = "display_geometry";
  static constexpr const char* kUrlLauncher = "url_launcher";
  static constexpr const char* kClipboard = "clipboard";

  // Base is the plug-in's interface (WindowControl, DisplayGeometry, UrlLauncher, Clipboard).
  template <typename Base>
  void add(const std::string& name, std::shared_ptr<Base> plugin) {
    plugins_[name] = std::static_pointer_cast<void>(std::move(plugin));
  }
  bool has(const std::string& name) const { return plugins_.count(name) > 0; }
  WindowControl& windowControl() const { return get<WindowControl>(kWindowControl); }
  DisplayGeometry& displayGeometry() const { return get<DisplayGeometry>(kDisplayGeometry); }
  UrlLauncher& urlLauncher() const { return get<UrlLauncher>(kUrlLauncher); }
  Clipboard& clipboard() const { return get<Clipboard>(kClipboard); }

 private:
  template <typename T>
  T& get(const std::string& name) const {
    auto it = plugins_.find(name);
    if (it == plugins_.end()) throw PluginError("No implementation found for plug-in " + name, true);
    return *static_cast<T*>(it->second.get());
  }
  std::map<std::string, std::shared_ptr<void>> plugins_;
};

}  // namespace ksui
