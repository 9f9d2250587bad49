/*
 * Hosts the view engine in a GTK drawing area. GTK signals become engine calls for input, media
 * and visibility; the engine's frame requests become a one-shot tick callback or timer, whose
 * frame is drawn off screen and then copied to the window by the draw handler. The first realize
 * queues the app's start on the main loop. The C++ state is built in instance init, before any
 * handler is connected, and destroyed in finalize. With a dump or picture path set, changed frames
 * are also written out for tests.
 */
#include "ui/gtk_view.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "ui/app_loader.h"
#include "ui/json_text.h"
#include "ui/test_probe.h"

namespace {
// The C++ side of a view, owned by it from init to finalize.
struct ViewState {
  ksui::Engine engine;
  std::vector<std::string> arguments;
  // Compared with each new dump to skip equal writes; it holds the part from the "window" member
  // on.
  std::string lastDump;
  std::map<std::string, std::string> lastTexts;  // keyed one-line texts of the last dumped frame
};

void collectTexts(const ksui::Node& n, std::map<std::string, std::string>& out) {
  // If two text nodes share a key, the later one in depth-first order wins.
  if (n.kind == ksui::Kind::Text && !n.key.empty()) out[n.key] = n.text;
  for (const auto& c : n.children) collectTexts(*c, out);
}

// A state may last less than a test's poll of the dump (a quick stop's "Stopping."): every new text of a
// keyed line is also an event.
void textEvents(ViewState& st) {
  // Built afresh for each dump, so a key that disappears is forgotten and its return counts as
  // new, even with the same text.
  std::map<std::string, std::string> now;
  if (const ksui::Node* tree = st.engine.tree()) collectTexts(*tree, now);
  for (const auto& [key, text] : now) {
    auto old = st.lastTexts.find(key);
    if (old == st.lastTexts.end() || old->second != text)
      ksui::testEvent("text", "\"key\":" + ksui::jsonString(key) + ",\"text\":" + ksui::jsonString(text));
  }
  st.lastTexts = std::move(now);
}
}  // namespace

struct _KsuiView {
  GtkDrawingArea parent;
  std::unique_ptr<ViewState> state;  // constructed in place by init, destroyed by finalize
  // Source ids of the outstanding tick and timer; 0 means none, which is what keeps requestFrame()
  // from adding a second one.
  guint tickId;
  guint timerId;
  // A widget can be realized more than once, but the app starts only on the first.
  bool appStarted;
};

// Also declares ksui_view_parent_class, used to chain up, and expects the ksui_view_class_init and
// ksui_view_init defined below.
G_DEFINE_TYPE(KsuiView, ksui_view, GTK_TYPE_DRAWING_AREA)

namespace {

guint firstFrameSignal = 0;

void produceFrame(KsuiView* self, int64_t nowUs) {
  // The engine draws into its own surface; the queued redraw then has onDraw() copy it to the
  // window.
  self->state->engine.drawFrame(nowUs);
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer) {
  KsuiView* self = KSUI_VIEW(widget);
  // Cleared before the frame, since an animation requests the next frame from within this one and
  // requestFrame() adds nothing while an id is set.
  self->tickId = 0;
  produceFrame(self, gdk_frame_clock_get_frame_time(clock));
  return G_SOURCE_REMOVE;
}

gboolean onTimer(gpointer data) {
  KsuiView* self = KSUI_VIEW(data);
  self->timerId = 0;
  // The same monotonic microseconds as the frame clock's, so the engine's time does not jump when
  // tick callbacks take over from the timer.
  produceFrame(self, g_get_monotonic_time());
  return G_SOURCE_REMOVE;
}

// Mapped windows follow the frame clock; a hidden one gets frames from a timer, since GTK gives no tick
// callbacks before the map and the first frame must exist before the window is shown.
void requestFrame(KsuiView* self) {
  GtkWidget* w = GTK_WIDGET(self);
  if (gtk_widget_get_mapped(w)) {
    if (!self->tickId) self->tickId = gtk_widget_add_tick_callback(w, onTick, nullptr, nullptr);
  } else if (!self->timerId) {
    // 16 ms gives about 60 frames a second.
    self->timerId = g_timeout_add(16, onTimer, self);
  }
}

ksui::Modifiers modifiersOf(guint state) {
  // Alt is Mod1; Super, Meta and Hyper fold into the one meta flag.
  return {(state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0, (state & GDK_MOD1_MASK) != 0,
          (state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK)) != 0};
}

std::string windowFacts(GtkWidget* w) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  // An empty object keeps the merged dump valid JSON while the view has no window.
  if (!GTK_IS_WINDOW(top)) return "{}";
  GtkWindow* win = GTK_WINDOW(top);
  int x = 0, y = 0, width = 0, height = 0;
  // Until the top-level is realized it has no GdkWindow, and the position stays 0,0. The root
  // origin is that of the window manager's frame, not of the content.
  if (GdkWindow* gw = gtk_widget_get_window(top)) gdk_window_get_root_origin(gw, &x, &y);
  gtk_window_get_size(win, &width, &height);
  const char* title = gtk_window_get_title(win);
  // JSON text rather than a value: this is the literal null for a window without a header bar.
  std::string headerBar = "null";
  if (GtkWidget* bar = gtk_window_get_titlebar(win); bar && GTK_IS_HEADER_BAR(bar)) {
    const char* t = gtk_header_bar_get_title(GTK_HEADER_BAR(bar));
    headerBar = "{\"title\":" + ksui::jsonString(t ? t : "") + ",\"close_button\":" +
                (gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar)) ? "true" : "false") + "}";
  }
  using ksui::jsonNumber;
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(width) +
         ",\"height\":" + std::to_string(height) + ",\"title\":" + ksui::jsonString(title ? title : "") +
         ",\"mapped\":" + (gtk_widget_get_mapped(top) ? "true" : "false") +
         ",\"resizable\":" + (gtk_window_get_resizable(win) ? "true" : "false") +
         ",\"opacity\":" + jsonNumber(gtk_widget_get_opacity(top)) + ",\"header_bar\":" + headerBar + "}";
}

// Written only when the dump says something new, so an animation alone does not rewrite files every
// frame. The picture first: a test that sees a state in the dump finds at least that frame in the PNG.
void onFrameChanged(KsuiView* self) {
  if (ksui::dumpPath().empty() && ksui::pngPath().empty()) return;
  std::string dump = self->state->engine.dumpJson(windowFacts(GTK_WIDGET(self)));
  // Whatever stands ahead of the "window" member is left out of the comparison, so a change there
  // alone writes nothing. The file still gets the full dump.
  std::string withoutFrame = dump.substr(dump.find(",\"window\""));
  if (withoutFrame == self->state->lastDump) return;
  self->state->lastDump = std::move(withoutFrame);
  if (!ksui::pngPath().empty() && self->state->engine.surface())
    ksui::writePngAtomically(ksui::pngPath(), self->state->engine.surface());
  if (!ksui::dumpPath().empty()) {
    ksui::writeAtomically(ksui::dumpPath(), dump);
    textEvents(*self->state);
  }
}

void updateMedia(KsuiView* self) {
  GtkWidget* w = GTK_WIDGET(self);
  // Starts from the current media, so a size that neither branch below can tell keeps its last
  // value.
  ksui::Media m = self->state->engine.media();
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  // GTK gives a widget a 1x1 allocation before its first layout. Until a real one exists, the
  // window's size stands in, so that frames made before the map have a usable size.
  if (gtk_widget_get_realized(w) && a.width > 1 && a.height > 1) {
    m.window = {double(a.width), double(a.height)};
  } else if (GtkWidget* top = gtk_widget_get_toplevel(w); GTK_IS_WINDOW(top)) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(top), &width, &height);
    m.window = {double(width), double(height)};
  }
  m.deviceScale = gtk_widget_get_scale_factor(w);
  GtkSettings* settings = gtk_settings_get_default();
  gint dpi = 0;
  gboolean animations = TRUE;
  g_object_get(settings, "gtk-xft-dpi", &dpi, "gtk-enable-animations", &animations, nullptr);
  // The setting is in 1024ths of a dot per inch, and 96 dpi is scale 1: 147456 / 1024 / 96 = 1.5.
  // Zero or less means unset and gives 1; small values stop at 0.5.
  m.textScale = dpi > 0 ? std::max(0.5, dpi / 1024.0 / 96.0) : 1.0;
  m.disableAnimations = !animations;
  auto& plugins = self->state->engine.plugins();
  // The realize handler may get here before the runner has registered its plug-ins; the start
  // callback updates the media again.
  if (plugins.has(ksui::PluginRegistry::kDisplayGeometry)) m.displays = plugins.displayGeometry().displays();
  self->state->engine.setMedia(std::move(m));
}

gboolean onDraw(GtkWidget* w, cairo_t* cr) {
  KsuiView* self = KSUI_VIEW(w);
  cairo_surface_t* s = self->state->engine.surface();
  // Painted first, so the area has its colour before the first frame exists and wherever the
  // surface does not reach, as while a window grows.
  ksui::setSourceColor(cr, self->state->engine.background);
  cairo_paint(cr);
  if (s) {
    double scale = self->state->engine.media().deviceScale;
    // The surface is in device pixels, cairo here in logical ones: at scale 2, a surface 2560 wide
    // covers 1280.
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
  }
  return TRUE;
}

void onSizeAllocate(GtkWidget* w, GdkRectangle*, gpointer) { updateMedia(KSUI_VIEW(w)); }

gboolean onMotion(GtkWidget* w, GdkEventMotion* e, gpointer) {
  KSUI_VIEW(w)->state->engine.pointerMove({e->x, e->y});
  return TRUE;
}

gboolean onButton(GtkWidget* w, GdkEventButton* e, gpointer) {
  KsuiView* self = KSUI_VIEW(w);
  // GTK sends double and triple press events in addition to the plain ones. Neither branch takes
  // them, so a double click makes two pointerDown() calls, not three.
  if (e->type == GDK_BUTTON_PRESS) {
    // Keys reach the view only while it has the focus within its window.
    gtk_widget_grab_focus(w);
    self->state->engine.pointerDown({e->x, e->y}, int(e->button));
  } else if (e->type == GDK_BUTTON_RELEASE) {
    self->state->engine.pointerUp({e->x, e->y}, int(e->button));
  }
  return TRUE;
}

gboolean onScroll(GtkWidget* w, GdkEventScroll* e, gpointer) {
  double dx = 0, dy = 0;
  switch (e->direction) {
    case GDK_SCROLL_UP: dy = -48; break;
    case GDK_SCROLL_DOWN: dy = 48; break;
    case GDK_SCROLL_LEFT: dx = -48; break;
    case GDK_SCROLL_RIGHT: dx = 48; break;
    // One wheel step is 48 pixels and smooth deltas are fractions of a step: a delta_y of 0.5
    // scrolls 24.
    case GDK_SCROLL_SMOOTH: dx = e->delta_x * 48; dy = e->delta_y * 48; break;
  }
  KSUI_VIEW(w)->state->engine.wheel({e->x, e->y}, dx, dy);
  return TRUE;
}

gboolean onLeave(GtkWidget* w, GdkEventCrossing*, gpointer) {
  KSUI_VIEW(w)->state->engine.pointerLeave();
  return FALSE;
}

gboolean onKey(GtkWidget* w, GdkEventKey* e, gpointer) {
  // The engine's answer decides whether GTK goes on: false lets the key continue to GTK's own
  // handling.
  return KSUI_VIEW(w)->state->engine.keyPress(e->keyval, modifiersOf(e->state));
}

void updateLifecycle(KsuiView* self) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self));
  if (!GTK_IS_WINDOW(top)) return;
  GdkWindow* gw = gtk_widget_get_window(top);
  // Minimizing need not unmap the widget, so the window state is asked as well.
  bool iconified = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  bool visible = gtk_widget_get_mapped(top) && !iconified;
  bool active = gtk_window_is_active(GTK_WINDOW(top));
  // Visibility is tested first, so a window that is not visible is Hidden even if GTK still calls
  // it active.
  self->state->engine.setLifecycle(!visible ? ksui::Lifecycle::Hidden
                             : active ? ksui::Lifecycle::Resumed
                                      : ksui::Lifecycle::Inactive);
}

void onToplevelChanged(GtkWidget*, GParamSpec*, gpointer data) { updateLifecycle(KSUI_VIEW(data)); }

// A move or resize changes the window facts of the dump without a new frame.
gboolean onConfigure(GtkWidget*, GdkEvent*, gpointer data) {
  KsuiView* self = KSUI_VIEW(data);
  // Deferred to idle so that GTK has taken in the new geometry before it is read. The reference
  // keeps the view alive until the source is gone.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer v) -> gboolean { onFrameChanged(KSUI_VIEW(v)); return G_SOURCE_REMOVE; },
      g_object_ref(self), g_object_unref);
  // FALSE lets GtkWindow's own handler run, which it needs to follow the resize.
  return FALSE;
}
gboolean onToplevelEvent(GtkWidget*, GdkEvent*, gpointer data) {
  updateLifecycle(KSUI_VIEW(data));
  return FALSE;
}

void onMap(GtkWidget* w, gpointer) {
  ksui::testEvent("map");
  KsuiView* self = KSUI_VIEW(w);
  updateLifecycle(self);
  // A frame requested before the map is still pending, so scheduleFrame() would return early;
  // asking directly moves it to the frame clock.
  if (self->state->engine.scheduler().framePending()) requestFrame(self);
  // The dump includes the mapped flag, which has just changed without a new frame.
  onFrameChanged(self);
}

void onRealize(GtkWidget* w, gpointer) {
  KsuiView* self = KSUI_VIEW(w);
  GtkWidget* top = gtk_widget_get_toplevel(w);
  if (GTK_IS_WINDOW(top)) {
    // These connections end with the view, which matters because the top-level can outlive it.
    g_signal_connect_object(top, "notify::is-active", G_CALLBACK(onToplevelChanged), self, GConnectFlags(0));
    g_signal_connect_object(top, "window-state-event", G_CALLBACK(onToplevelEvent), self, GConnectFlags(0));
    g_signal_connect_object(top, "unmap-event", G_CALLBACK(onToplevelEvent), self, GConnectFlags(0));
    if (!ksui::dumpPath().empty())
      g_signal_connect_object(top, "configure-event", G_CALLBACK(onConfigure), self, GConnectFlags(0));
  }
  updateMedia(self);
  if (self->appStarted) return;
  self->appStarted = true;
  // The app starts on the next turn of the main loop, once the runner has registered the plug-ins.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        KsuiView* view = KSUI_VIEW(data);
        // Repeated here so that the app's first build sees the displays of plug-ins registered
        // since the realize.
        updateMedia(view);
        view->state->engine.entryArguments = view->state->arguments;
        ksui::startApp(view->state->engine, view->state->arguments);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(self), g_object_unref);
}

void ksuiViewDispose(GObject* object) {
  KsuiView* self = KSUI_VIEW(object);
  // The timer holds a bare pointer to the view and must go before it. Dispose can run more than
  // once; the cleared id keeps a second pass from removing the source again.
  if (self->timerId) g_source_remove(self->timerId), self->timerId = 0;
  G_OBJECT_CLASS(ksui_view_parent_class)->dispose(object);
}

void ksuiViewFinalize(GObject* object) {
  KsuiView* self = KSUI_VIEW(object);
  // GObject frees the instance memory without running C++ destructors, so this one is called by
  // hand, and before the parent's finalize while the memory is still there.
  self->state.~unique_ptr();
  G_OBJECT_CLASS(ksui_view_parent_class)->finalize(object);
}

}  // namespace

static void ksui_view_class_init(KsuiViewClass* klass) {
  GObjectClass* oc = G_OBJECT_CLASS(klass);
  oc->dispose = ksuiViewDispose;
  oc->finalize = ksuiViewFinalize;
  GTK_WIDGET_CLASS(klass)->draw = onDraw;
  firstFrameSignal = g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                  nullptr, G_TYPE_NONE, 0);
}

static void ksui_view_init(KsuiView* self) {
  // GObject provides zeroed memory without running constructors, so placement new begins the
  // pointer's life. It comes first because everything below reaches the engine through it.
  new (&self->state) std::unique_ptr<ViewState>(std::make_unique<ViewState>());
  self->tickId = self->timerId = 0;
  self->appStarted = false;
  GtkWidget* w = GTK_WIDGET(self);
  gtk_widget_set_can_focus(w, TRUE);
  // A drawing area receives no input events unless they are selected here.
  gtk_widget_add_events(w, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                               GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                               GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(w, "size-allocate", G_CALLBACK(onSizeAllocate), nullptr);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(onMotion), nullptr);
  g_signal_connect(w, "button-press-event", G_CALLBACK(onButton), nullptr);
  g_signal_connect(w, "button-release-event", G_CALLBACK(onButton), nullptr);
  g_signal_connect(w, "scroll-event", G_CALLBACK(onScroll), nullptr);
  g_signal_connect(w, "leave-notify-event", G_CALLBACK(onLeave), nullptr);
  g_signal_connect(w, "key-press-event", G_CALLBACK(onKey), nullptr);
  g_signal_connect(w, "map", G_CALLBACK(onMap), nullptr);
  g_signal_connect(w, "realize", G_CALLBACK(onRealize), nullptr);
  // The engine's callbacks hold a bare pointer: the view owns the engine, and a reference back
  // would keep both alive for good.
  self->state->engine.scheduler().setFrameRequester([self] { requestFrame(self); });
  self->state->engine.onFrameChanged = [self] { onFrameChanged(self); };
  self->state->engine.onFirstFrame = [self] {
    ksui::testEvent("first_frame", "\"mapped\":" + std::string(gtk_widget_get_mapped(GTK_WIDGET(self)) ? "true" : "false"));
    g_signal_emit(self, firstFrameSignal, 0);
  };
  self->state->engine.onCursor = [self](const std::string& name) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(self));
    // Before the realize there is no window to carry a cursor, so the change is dropped.
    if (!gw) return;
    // A null cursor makes the window use its parent's.
    GdkCursor* c = name.empty() ? nullptr : gdk_cursor_new_from_name(gdk_window_get_display(gw), name.c_str());
    gdk_window_set_cursor(gw, c);
    // The window keeps its own reference.
    if (c) g_object_unref(c);
  };
}

KsuiView* ksui_view_new(const ksui::Project& project) {
  KsuiView* view = KSUI_VIEW(g_object_new(KSUI_TYPE_VIEW, nullptr));
  // Stored before the view can be realized, since the app's start reads them. The returned
  // reference is floating, as for other new widgets, and the container that takes the view claims
  // it.
  view->state->arguments = project.entryArguments;
  return view;
}

void ksui_view_set_background_color(KsuiView* view, const GdkRGBA* c) {
  // Clamped first because GdkRGBA holds plain doubles: 1.2 gives 255, and 0.5 gives 127.5, rounded
  // to 128.
  auto ch = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  view->state->engine.background = {ch(c->red), ch(c->green), ch(c->blue), ch(c->alpha)};
  view->state->engine.markNeedsPaint();
}

// Both this pointer and the engine's belong to the view and end with it.
ksui::PluginRegistry* ksui_view_get_registry(KsuiView* view) { return &view->state->engine.plugins(); }
ksui::Engine* ksui_view_get_engine(KsuiView* view) { return &view->state->engine; }
