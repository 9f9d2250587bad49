/*
 * Runs the UI frame by frame: changes only set a flag and schedule a frame, and drawFrame later
 * does the work. A build advances the fades, composes a fresh tree from the root, the routes and
 * the overlays, lays it out and paints it to a cairo image surface; a paint request alone reuses
 * the existing tree. Scroll offsets, focus, routes and the snack bar live in the engine, not in
 * the nodes, and so survive the rebuilds. One ticker keeps frames coming while something moves and
 * stops itself when nothing does.
 */
#include "ui/engine.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "ui/handler_guard.h"
#include "ui/layout.h"

namespace ksui {

const char* lifecycleName(Lifecycle l) {
  switch (l) {
    case Lifecycle::Resumed: return "resumed";
    case Lifecycle::Inactive: return "inactive";
    case Lifecycle::Hidden: return "hidden";
  }
  return "hidden";
}

const Media& BuildContext::media() const { return engine_.media(); }

namespace {
bool anyAnimated(const Node& n) {
  if (n.animated) return true;
  return std::any_of(n.children.begin(), n.children.end(), [](const NodePtr& c) { return anyAnimated(*c); });
}
}  // namespace

// Without a container from the caller the engine owns one; a container passed in is only pointed
// to and must outlive the engine's use of it.
Engine::Engine(Container* container)
    : ownContainer_(container ? nullptr : std::make_unique<Container>()),
      container_(container ? container : ownContainer_.get()) {
  // Route fades and the snack bar change the tree; an animated painter or a colour transition only
  // needs a repaint.
  animations_ = std::make_unique<Ticker>(scheduler_, [this](int64_t) {
    if (animating()) return markNeedsBuild();
    // Sampled before apply, which still runs on the tick where movement has ended, so the final
    // colours can be painted before the ticker stops.
    bool moving = tree_ && transitions_.moving(nowS());
    if (tree_ && transitions_.apply(*tree_, nowS())) markNeedsPaint();
    if (moving) return;
    if (tree_ && anyAnimated(*tree_)) return markNeedsPaint();
    animations_->stop();
  });
}

// Releases these while the other members, such as the scheduler the ticker was built on, still
// exist.
Engine::~Engine() {
  kept_.clear();
  buildSubs_.clear();
  animations_.reset();
}

void Engine::runApp(BuildFn root, std::vector<Shortcut> rootShortcuts) {
  root_ = std::move(root);
  rootShortcuts_ = std::move(rootShortcuts);
  markNeedsBuild();
}

void Engine::markNeedsBuild() {
  needsBuild_ = true;
  scheduler_.scheduleFrame();
}

void Engine::markNeedsPaint() {
  needsPaint_ = true;
  scheduler_.scheduleFrame();
}

void Engine::setMedia(Media media) {
  if (media == media_) return;
  media_ = std::move(media);
  markNeedsBuild();
}

void Engine::setLifecycle(Lifecycle l) {
  if (l == lifecycle_) return;
  // Stored before the listeners run, so a listener that asks the engine sees the new state, and
  // setting the same state again from one ends at the check above.
  lifecycle_ = l;
  lifecycleListeners_.forEach([l](const auto& fn) { guarded([&] { fn(l); }); });
}

Subscription Engine::onLifecycle(std::function<void(Lifecycle)> fn) { return lifecycleListeners_.add(std::move(fn)); }

ControlState& Engine::controlState(const std::string& key) { return controls_[key]; }

Subscription Engine::after(int ms, std::function<void()> fn) {
  struct Timer { std::function<void()> fn; guint id = 0; };
  auto* t = new Timer{std::move(fn)};
  // One-shot timer on GLib's default main context. The clamp matters because the delay is
  // unsigned: -5 would otherwise turn into about 49 days.
  t->id = g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(std::max(0, ms)),
      [](gpointer data) -> gboolean {
        auto* timer = static_cast<Timer*>(data);
        timer->id = 0;
        auto fn = timer->fn;
        guarded(fn);
        return G_SOURCE_REMOVE;
      },
      t, [](gpointer data) { delete static_cast<Timer*>(data); });
  // The id is copied out because GLib deletes the Timer once its source is gone, while the
  // Subscription may live longer.
  guint id = t->id;
  return Subscription([id] {
    // A fired timer's source is gone already; removing only a live one.
    if (GSource* s = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(s);
  });
}

void Engine::drawFrame(int64_t nowUs) {
  bool changed = false;
  scheduler_.handleFrame(nowUs, [&] {
    if (needsBuild_ && root_) {
      // Comes before composeTree so that the new tree has this frame's opacities and no longer
      // holds routes that have finished leaving.
      animate(nowS());
      // The old build's subscriptions are held until the end of this block and so are released
      // only after the new tree has been composed and laid out.
      std::vector<Subscription> previous;
      previous.swap(buildSubs_);
      ++builds_;
      tree_ = composeTree();
      transitions_.retarget(*tree_, nowS(), media_.disableAnimations);
      layoutAndPlace();
      changed = true;
    }
    if (tree_ && (changed || needsPaint_)) {
      paintSurface();
      changed = true;
    }
    // Cleared before onFirstFrame, so a rebuild requested there is kept for the next frame.
    needsBuild_ = needsPaint_ = false;
    // Told before the post-frame callbacks, which may already show or resize the window.
    if (changed && !firstFrame_) {
      firstFrame_ = true;
      if (onFirstFrame) onFirstFrame();
    }
  });
  if (changed && onFrameChanged) onFrameChanged();
}

namespace {
void tellLayout(Node& n) {
  if (n.onLayout) n.onLayout(n.size);
  for (auto& c : n.children) tellLayout(*c);
}
}  // namespace

LayoutContext Engine::layoutContext() {
  return {media_.textScale, [this](const std::string& k) { return scrollOffset(k); }};
}

// Sizes come first, then positions, then the long texts, whose shown part depends on both.
// Listeners are told last and so get the settled sizes.
void Engine::layoutAndPlace() {
  LayoutContext lc = layoutContext();
  layoutTree(*tree_, Constraints::tight(media_.window), lc);
  placeTree(*tree_, {0, 0}, lc);
  settleText(lc);
  tellLayout(*tree_);
  if (anyAnimated(*tree_) || animating() || transitions_.moving(nowS())) animations_->start();
}

// A long text lays out only the paragraphs it shows, which may change its height and so what it shows:
// the tree is laid out again until everything shown is laid out, each scroll box keeping what it shows
// in place. Each pass lays out at least one more paragraph, so this ends.
bool Engine::settleText(const LayoutContext& lc) {
  // With the offset at 300, a growth of 40 moves it to 340; a shrink of 500 stops at 0.
  auto keepPlace = [this](const std::string& key, double grown) {
    scroll_[key] = std::max(0.0, scrollOffset(key) + grown);
  };
  bool again = false;
  while (layOutShownText(*tree_, {0, 0, media_.window.width, media_.window.height}, keepPlace)) {
    layoutTree(*tree_, Constraints::tight(media_.window), lc);
    placeTree(*tree_, {0, 0}, lc);
    again = true;
  }
  return again;
}

void Engine::paintSurface() {
  // The surface is in device pixels, rounded up: a window 801 wide at scale 1.25 needs 1002. The
  // minimum of 1 covers an empty window.
  int w = std::max(1, int(std::ceil(media_.window.width * media_.deviceScale)));
  int h = std::max(1, int(std::ceil(media_.window.height * media_.deviceScale)));
  if (!surface_ || cairo_image_surface_get_width(surface_.get()) != w || cairo_image_surface_get_height(surface_.get()) != h)
    surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  CairoPtr cr(cairo_create(surface_.get()));
  cairo_scale(cr.get(), media_.deviceScale, media_.deviceScale);
  setSourceColor(cr.get(), background);
  // The surface is reused between frames, so SOURCE overwrites the old pixels, alpha included;
  // with OVER a translucent background would let them show through.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  PaintContext pc;
  pc.layout = layoutContext();
  pc.focusedKey = focused_;
  pc.showFocus = showFocus_;
  pc.selection = [this](const std::string& k) -> std::pair<size_t, size_t> {
    if (k != selection_.key) return {0, 0};
    // A backward selection is put in order: anchor 9 and extent 4 give {4, 9}. Other keys get the
    // empty range {0, 0}.
    return {std::min(selection_.anchor, selection_.extent), std::max(selection_.anchor, selection_.extent)};
  };
  paintTree(cr.get(), *tree_, pc);
  cairo_surface_flush(surface_.get());
}

// Later children lie above earlier ones: the app's root, then the routes from oldest to newest,
// then the snack bar and tooltip.
NodePtr Engine::composeTree() {
  BuildContext ctx(*this);
  auto top = stack({});
  top->key = "";
  NodePtr root = root_(ctx);
  top->children.push_back(positioned(stack({root}), 0, 0, 0, 0));
  for (size_t i = 0; i < routes_.size(); ++i) top->children.push_back(routeLayer(*routes_[i], i));
  if (NodePtr o = overlays()) top->children.push_back(o);
  return top;
}

NodePtr Engine::routeLayer(RouteEntry& r, size_t index) {
  BuildContext ctx(*this);
  auto barrier = positioned(box(), 0, 0, 0, 0);
  barrier->key = "route-barrier-" + std::to_string(index);
  barrier->fill = r.options.barrier;
  bool dismissible = r.options.barrierDismissible;
  barrier->on.onTap = [this, dismissible, index] {
    // Only the last entry reacts. Routes still fading out count here, so a barrier below one
    // ignores taps until the upper route is gone.
    if (dismissible && index + 1 == routes_.size()) pop("");
  };
  auto layer = positioned(stack({barrier, r.options.build(ctx)}), 0, 0, 0, 0);
  layer->label = "route:" + r.options.name;
  layer->opacity = r.opacity;
  return layer;
}

void Engine::pushRoute(RouteOptions options) {
  auto r = std::make_unique<RouteEntry>();
  r->options = std::move(options);
  // pop gives this focus back; meanwhile the new route starts with nothing focused.
  r->savedFocus = focused_;
  r->opacity = media_.disableAnimations || r->options.fadeMs <= 0 ? 1 : 0;
  routes_.push_back(std::move(r));
  focused_.clear();
  pointer_.reset();
  markNeedsBuild();
  animations_->start();
}

// Marks the topmost route that is not already leaving, and does nothing if there is none. The
// route stays in the list while it fades, and animate calls onPop with the result only when it is
// removed.
void Engine::pop(const std::string& result) {
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    RouteEntry& r = **it;
    if (r.leavingAt >= 0) continue;
    r.leavingAt = nowS();
    r.result = result;
    focused_ = r.savedFocus;
    markNeedsBuild();
    animations_->start();
    return;
  }
}

size_t Engine::routeCount() const {
  return size_t(std::count_if(routes_.begin(), routes_.end(), [](const auto& r) { return r->leavingAt < 0; }));
}

bool Engine::ticking() const {
  if (animating() || transitions_.moving(nowS()) || (tree_ && anyAnimated(*tree_))) return true;
  // The engine's own ticker lags one frame behind its animations; the others are the app's.
  return scheduler_.activeTickers() > (animations_->isActive() ? 1 : 0);
}

bool Engine::animating() const {
  // The snack bar counts for its whole life, not just its fades, so the tree is rebuilt on each
  // tick while it is up.
  if (snack_) return true;
  return std::any_of(routes_.begin(), routes_.end(),
                     [](const auto& r) { return r->leavingAt >= 0 || r->opacity < 1; });
}

void Engine::animate(double now) {
  bool instant = media_.disableAnimations;
  for (auto& r : routes_) {
    // The lower bound keeps the divisions below defined for a fade of zero.
    double fade = std::max(1e-6, r->options.fadeMs / 1000);
    if (r->openedAt < 0) r->openedAt = now;
    if (r->leavingAt >= 0) {
      // The minimum stops a route closed halfway from brightening: closed at 0.4 with a 200 ms
      // fade, it holds 0.4 until 120 ms have passed, then falls to 0.
      r->opacity = instant ? 0 : std::min(r->opacity, 1 - (now - r->leavingAt) / fade);
    } else {
      r->opacity = instant ? 1 : std::min(1.0, (now - r->openedAt) / fade);
    }
  }
  // Finished routes leave the list before any onPop runs, so a callback may push or pop routes
  // without disturbing the loop above.
  std::vector<std::unique_ptr<RouteEntry>> gone;
  for (auto it = routes_.begin(); it != routes_.end();) {
    if ((*it)->leavingAt >= 0 && (*it)->opacity <= 0) {
      gone.push_back(std::move(*it));
      it = routes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& r : gone)
    if (r->options.onPop) guarded([&] { r->options.onPop(r->result); });
  if (snack_) {
    if (snack_->shownAt < 0) snack_->shownAt = now;
    // A 4000 ms message starts to leave at 4.0 s and is dropped 0.2 s later.
    if (snack_->leavingAt < 0 && now - snack_->shownAt >= snack_->durationMs / 1000.0) snack_->leavingAt = now;
    if (snack_->leavingAt >= 0 && (instant || now - snack_->leavingAt >= 0.2)) snack_.reset();
  }
}

void Engine::showSnackBar(std::string text, int durationMs) {
  // Replaces a message already showing and starts its time anew; -1 means not yet shown, and the
  // next build fills in the time.
  snack_ = Snack{std::move(text), -1, durationMs};
  markNeedsBuild();
  animations_->start();
}

NodePtr Engine::overlays() {
  auto layer = stack({});
  static const TextStyle kStyle{{"Roboto", "Helvetica"}, 14, 400};
  if (snack_) {
    auto t = paragraph(snack_->text, kStyle, Color{244, 245, 247, 255});  // long messages wrap
    t->key = "snack-bar-text";
    auto bar = padded(Edges::symmetric(16, 14), t);
    bar->key = "snack-bar";
    bar->fill = Color{50, 50, 56, 255};
    bar->radius = 4;
    double since = snack_->shownAt < 0 ? 0 : nowS() - snack_->shownAt;
    double t01 = media_.disableAnimations ? 1 : std::clamp(since / 0.2, 0.0, 1.0);
    if (snack_->leavingAt >= 0) t01 = media_.disableAnimations ? 0 : std::clamp(1 - (nowS() - snack_->leavingAt) / 0.2, 0.0, 1.0);
    bar->opacity = t01;
    // The bar slides while it fades: the last offset is -12 at t01 0, 0 at 0.5 and 12 at 1.
    layer->children.push_back(positioned(bar, 12, std::nullopt, 12, 12 - 24 * (1 - t01)));
  }
  if (tip_ && tip_->visible) {
    auto t = text(tip_->text, TextStyle{{"Roboto", "Helvetica"}, 12, 400}, Color{244, 245, 247, 255});
    auto tip = padded(Edges::symmetric(8, 4), t);
    tip->key = "tooltip";
    tip->fill = Color{97, 97, 97, 240};
    tip->radius = 4;
    double y = tip_->anchor.bottom() + 6;
    // Flips above the anchor when there is no room below: in a window 600 high, an anchor from 560
    // to 590 gives 596, and 624 is too low, so y becomes 530.
    if (y + 28 > media_.window.height) y = std::max(0.0, tip_->anchor.y - 30);
    // The inner maximum keeps the upper bound at 0 or more in windows narrower than 120, as
    // std::clamp needs ordered bounds.
    double x = std::clamp(tip_->anchor.x, 0.0, std::max(0.0, media_.window.width - 120));
    layer->children.push_back(positioned(tip, x, y));
  }
  if (layer->children.empty()) return nullptr;
  return positioned(layer, 0, 0, 0, 0);
}

Node* Engine::find(std::string_view key) const { return tree_ ? findByKey(*tree_, key) : nullptr; }

double Engine::scrollOffset(const std::string& key) const {
  auto it = scroll_.find(key);
  return it == scroll_.end() ? 0 : it->second;
}

void Engine::setScrollOffset(const std::string& key, double offset) {
  // Texts laid out on the way may move the end: asked for the end, the box stays at the end. Each round
  // but the last lays out more paragraphs, so this ends.
  for (;;) {
    Node* n = find(key);
    // An unknown key has limit 0, so its offset can only become 0.
    double limit = n ? maxScroll(*n) : 0;
    double v = std::clamp(offset, 0.0, limit);
    if (v == scrollOffset(key)) return;
    scroll_[key] = v;
    if (!tree_) return;
    LayoutContext lc = layoutContext();
    placeTree(*tree_, {0, 0}, lc);
    if (settleText(lc)) tellLayout(*tree_);
    markNeedsPaint();
    // A target inside the limit is final. At or past it the loop runs again: asked for 9000 with
    // limit 500, the box goes to 500, and if settling raised the limit to 560, on to 560.
    if (offset < limit) return;
  }
}

}  // namespace ksui
