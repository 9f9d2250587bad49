/*
 * Implements the desktop plug-ins with GTK 3 and GDK and adds them to a registry. Monitor facts
 * are read afresh on each call, URIs go to a spawned xdg-open, and text goes through the CLIPBOARD
 * selection. Window control finds the top-level from the view it was given, so the view must sit
 * in a window before the first call that needs one; otherwise PluginError is thrown. Changes to
 * the window and the clipboard also send test events.
 */
#include "ui/gtk_plugins.h"

#include <algorithm>
#include <cmath>

#include "ui/json_text.h"
#include "ui/test_probe.h"

namespace ksui {

namespace {

class GdkDisplayGeometry : public DisplayGeometry {
 public:
  std::vector<DisplayInfo> displays() override {
    std::vector<DisplayInfo> out;
    GdkDisplay* d = gdk_display_get_default();
    // Without a display the list is empty, whereas primary() throws because it has no empty answer
    // to give.
    if (!d) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(info(gdk_display_get_monitor(d, i)));
    return out;
  }
  DisplayInfo primary() override {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) throw PluginError("no display", false);
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // GDK may name no primary monitor, as under Wayland; the first one then stands in.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (!m) throw PluginError("no display", false);
    return info(m);
  }

 private:
  // The size is the whole monitor, while the visible part is the work area without panels. A
  // 1920x1080 monitor with a 40 pixel panel on top gives position 0,40 and visible size 1920x1040.
  // GDK reports these in application pixels, so the scale factor travels along.
  static DisplayInfo info(GdkMonitor* m) {
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    DisplayInfo i;
    i.size = {double(g.width), double(g.height)};
    i.visiblePosition = Offset{double(w.x), double(w.y)};
    i.visibleSize = Size{double(w.width), double(w.height)};
    i.scaleFactor = gdk_monitor_get_scale_factor(m);
    return i;
  }
};

class XdgOpenLauncher : public UrlLauncher {
 public:
  bool open(const std::string& uri) override {
    std::vector<std::string> cmd = openCommand(uri);
    std::vector<char*> argv;
    // The pointers lead into the strings of cmd, which must stay unchanged until the spawn call
    // has returned.
    for (auto& a : cmd) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Returns once the child has started, so true means that xdg-open was launched, not that it
    // managed to open the URI.
    gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
    if (error) {
      // Copied first, because g_error_free() releases the message.
      std::string msg = error->message;
      g_error_free(error);
      throw PluginError(msg, false);
    }
    return ok;
  }
};

class GtkWindowControl : public WindowControl {
 public:
  explicit GtkWindowControl(GtkWidget* view) : view_(view) {}
  // Only checks that the view is in a window; window() throws if it is not.
  void initialise() override { window(); }
  void waitUntilReadyToShow(const WindowOptions& o, std::function<void()> done) override {
    GtkWindow* w = window();
    gtk_window_set_title(w, o.title.c_str());
    // A header bar holds a title of its own, so it is set beside the window's.
    if (GtkWidget* bar = gtk_window_get_titlebar(w); bar && GTK_IS_HEADER_BAR(bar))
      gtk_header_bar_set_title(GTK_HEADER_BAR(bar), o.title.c_str());
    // Channels go from 0..255 to 0..1; alpha is fixed at 1, whatever the option's colour says.
    GdkRGBA bg{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0, 1};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color(GTK_WIDGET(w), GTK_STATE_FLAG_NORMAL, &bg);
    G_GNUC_END_IGNORE_DEPRECATIONS
    setSize(o.size);
    testEvent("ready_to_show");
    // Done on the next turn of the main loop, as a platform's asynchronous answer would be.
    auto* cb = new std::function<void()>(std::move(done));
    // The destroy notify frees the function after its run, and also if the source is removed
    // before it could run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean { (*static_cast<std::function<void()>*>(p))(); return G_SOURCE_REMOVE; },
        cb, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  void setResizable(bool r) override {
    gtk_window_set_resizable(window(), r);
    testEvent("resizable", std::string("\"value\":") + (r ? "true" : "false"));
  }
  void setMaximizable(bool m) override {
    // GTK 3 has no separate switch; a window that cannot be resized cannot be maximized either.
    testEvent("maximizable", std::string("\"value\":") + (m ? "true" : "false"));
  }
  Rect bounds() override {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window(), &x, &y);
    gtk_window_get_size(window(), &w, &h);
    // A resize takes effect when the X server answers; until then the asked size is the truth.
    if (requested_) return {double(x), double(y), requested_->width, requested_->height};
    return {double(x), double(y), double(w), double(h)};
  }
  void setPosition(Offset p) override {
    gtk_window_move(window(), int(std::lround(p.x)), int(std::lround(p.y)));
    testEvent("position", "\"x\":" + jsonNumber(p.x) + ",\"y\":" + jsonNumber(p.y));
  }
  void setSize(Size s) override {
    // A window that cannot be resized takes its content's requested size, so the view asks for it.
    int bar = int(std::lround(titleBarHeight()));
    // Fractions round up so that the content is not cut: 640.2 by 480.5 asks for 641 by 481.
    int w = int(std::ceil(s.width)), h = int(std::ceil(s.height));
    requested_ = Size{double(w), double(h)};
    // The title bar's share comes off the view's request: height 400 with a bar of 46 leaves 354.
    // The lower bound of 1 keeps a very small window from asking for zero or a negative height,
    // which GTK reads as unset.
    gtk_widget_set_size_request(view_, w, std::max(1, h - bar));
    gtk_window_set_default_size(window(), w, h);  // before the map the default size decides
    gtk_window_resize(window(), w, h);
    testEvent("size", "\"width\":" + jsonNumber(s.width) + ",\"height\":" + jsonNumber(s.height));
  }
  double titleBarHeight() override {
    GtkWidget* bar = gtk_window_get_titlebar(window());
    // Counts only a title bar set on the GTK window; a frame drawn by the window manager gives 0.
    if (!bar || !gtk_widget_get_visible(bar)) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(bar, &minimum, &natural);
    // Before the first layout the allocated height says nothing useful, so the natural height lets
    // setSize() compute correctly ahead of the map.
    return std::max(gtk_widget_get_allocated_height(bar), natural);
  }
  void show() override {
    gtk_widget_show(GTK_WIDGET(window()));
    testEvent("show");
  }
  void focus() override {
    gtk_window_present(window());
    // Presenting activates the window; the grab then makes the view the widget in it that receives
    // keys.
    gtk_widget_grab_focus(view_);
    testEvent("focus");
  }
  void setTitle(const std::string& title) override {
    gtk_window_set_title(window(), title.c_str());
    if (GtkWidget* bar = gtk_window_get_titlebar(window()); bar && GTK_IS_HEADER_BAR(bar))
      gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
    testEvent("title", "\"title\":" + jsonString(title));
  }
  void setOpacity(double o) override {
    gtk_widget_set_opacity(GTK_WIDGET(window()), o);
    testEvent("opacity", "\"value\":" + jsonNumber(o));
  }
  void destroy() override {
    testEvent("destroy");
    // Destroying the top-level takes the view inside it along, so no other call on this object may
    // follow.
    gtk_widget_destroy(GTK_WIDGET(window()));
  }

 private:
  GtkWindow* window() {
    // Looked up on each call, because the view may be put into its window after this object is
    // made. For a widget outside a window GTK returns its topmost ancestor or the widget itself,
    // hence the type check.
    GtkWidget* top = gtk_widget_get_toplevel(view_);
    if (!GTK_IS_WINDOW(top)) throw PluginError("the view is not in a window", false);
    return GTK_WINDOW(top);
  }
  // Borrowed: no reference is taken.
  GtkWidget* view_;
  // Whole pixels, after rounding up; empty until the first setSize(), and bounds() then reports
  // what GTK says.
  std::optional<Size> requested_;
};

class GtkClipboardText : public Clipboard {
 public:
  void setText(const std::string& text) override {
    // The length is in bytes, not characters.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), int(text.size()));
    testEvent("clipboard", "\"text\":" + jsonString(text));
  }
  std::optional<std::string> text() override {
    // Runs the main loop while it waits for the selection's owner, so other handlers may run
    // before this returns. Null means that no text could be had; otherwise the string is ours to
    // free.
    char* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!t) return std::nullopt;
    std::string out = t;
    g_free(t);
    return out;
  }
};

}  // namespace

std::vector<std::string> openCommand(const std::string& uri) { return {"xdg-open", uri}; }

void registerDisplayGeometryPlugin(PluginRegistry& r) {
  r.add<DisplayGeometry>(PluginRegistry::kDisplayGeometry, std::make_shared<GdkDisplayGeometry>());
}
void registerUrlLauncherPlugin(PluginRegistry& r) { r.add<UrlLauncher>(PluginRegistry::kUrlLauncher, std::make_shared<XdgOpenLauncher>()); }
// The view need not be in a window yet, since the constructor only stores the pointer.
void registerWindowControlPlugin(PluginRegistry& r, GtkWidget* view) {
  r.add<WindowControl>(PluginRegistry::kWindowControl, std::make_shared<GtkWindowControl>(view));
}
void registerClipboardPlugin(PluginRegistry& r) { r.add<Clipboard>(PluginRegistry::kClipboard, std::make_shared<GtkClipboardText>()); }

}  // namespace ksui
