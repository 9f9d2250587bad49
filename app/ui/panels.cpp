/*
 * Opens modal panels and builds the controls inside them. showPanel pushes a route whose build
 * function runs the caller's builder; ksPanel, called in that builder, stores the Enter and Escape
 * handlers in a shared PanelScope, where the route's shortcuts look them up when a key is pressed.
 * panelButton and quietLink keep their hover and press state in the engine under their key. A
 * change there asks for a rebuild, and the next build reads the state again to pick colours and
 * padding.
 */
#include "app/ui/panels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/ui/focusable.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "engine/platform/machine_identity.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

constexpr ksui::Color kWhite{255, 255, 255, 255};
constexpr ksui::Color kModalBarrier{0, 0, 0, 138};  // the toolkit's dialog barrier: black at 54 %
// The focus ring of a text link keeps clear of the letters.
constexpr ksui::Edges kTextLinkRingOutset{5, 3, 5, 3};


// Enter on a focused control activates it; otherwise it is the panel's.
void panelEnter(ksui::Engine& e, const PanelScope& scope) {
  ksui::Node* focused = e.focusedKey().empty() ? nullptr : e.find(e.focusedKey());
  if (focused && focused->onActivate) {
    // Copied before the call, because the action may close the panel or rebuild it, and the node
    // that holds the function could go with it.
    auto activate = focused->onActivate;
    return activate();
  }
  if (scope.onEnter) return scope.onEnter();
  scope.close();
}

// Unlike Enter, Escape does not look at the focused control.
void panelEscape(const PanelScope& scope) {
  if (scope.onEscape) return scope.onEscape();
  scope.close();
}

void rebuildOnChange(ksui::Engine& engine, bool& field, bool value) {
  // Only a real change asks for a rebuild, so repeated events with the same value cost nothing.
  if (field == value) return;
  field = value;
  engine.markNeedsBuild();
}

}  // namespace

void showPanel(ksui::Engine& engine, PanelBuilder builder, Motion* motion, PanelOptions options) {
  // Shared between the build function and the shortcuts, so a key press runs the handlers that the
  // latest build stored.
  auto scope = std::make_shared<PanelScope>(engine, motion);
  // The motion's flashes change the panel's links; its listener lives as long as the panel.
  auto listener = std::make_shared<ksui::Subscription>(
      motion ? motion->addListener([&engine] { engine.markNeedsBuild(); }) : ksui::Subscription());
  ksui::RouteOptions route;
  route.name = options.name;
  route.barrierDismissible = options.dismissible;
  route.barrier = kModalBarrier;
  route.build = [scope, builder](ksui::BuildContext& ctx) { return builder(ctx, *scope); };
  ksui::Engine* e = &engine;
  auto enter = [e, scope] { panelEnter(*e, *scope); };
  auto escape = [scope] { panelEscape(*scope); };
  route.shortcuts = {{GDK_KEY_Return, false, enter}, {GDK_KEY_KP_Enter, false, enter}, {GDK_KEY_Escape, false, escape}};
  route.onPop = [listener, onClosed = options.onClosed](const std::string&) {
    // Closed before onClosed runs, so what that callback does to the motion no longer asks for a
    // rebuild on this panel's behalf.
    listener->close();
    if (onClosed) onClosed();
  };
  engine.pushRoute(std::move(route));
}

NodePtr ksPanel(PanelScope& scope, std::vector<NodePtr> children, std::function<void()> onEnter,
                std::function<void()> onEscape, ksui::Edges padding, double maxWidth) {
  // Replaced at each build, so the handlers may capture values that belong to that build.
  scope.onEnter = std::move(onEnter);
  scope.onEscape = std::move(onEscape);
  auto content = ksui::column(std::move(children), 0, ksui::Align::Stretch);
  content->maxWidth = maxWidth;
  auto card = ksui::padded(padding, content);
  card->fill = ksTokens().background;
  card->border = ksTokens().line;
  card->borderWidth = 1;
  card->radius = 10;
  card->key = "panel";  // filled, so taps on it never reach the barrier
  // The outer padding keeps the card 16 away from the window's edges.
  return ksui::center(ksui::padded(ksui::Edges::all(16), card));
}

void showPromptPanel(ksui::Engine& engine, PromptPanelBuilder builder, Motion* motion, std::string name,
                     std::function<void()> onClosed) {
  // Every copy of `closing` shares this one function, which is what lets the content and the
  // route's onClosed use it side by side.
  auto once = std::make_shared<std::function<void()>>(std::move(onClosed));
  std::function<void()> closing = [once] {
    // The exchange empties the shared function before calling it. A button that calls closing and
    // then closes the panel reports once, since the pop finds nothing left to run, and the same
    // holds if the callback itself closes the panel.
    if (auto fn = std::exchange(*once, nullptr)) fn();
  };
  showPanel(engine, [builder = std::move(builder), closing](ksui::BuildContext& ctx, PanelScope& scope) {
    return builder(ctx, scope, closing);
  }, motion, {.dismissible = false, .onClosed = closing, .name = std::move(name)});
}

NodePtr panelButton(ksui::Engine& engine, std::string key, std::string label, std::function<void()> onTap) {
  // The state lives in the engine under the key, so it outlasts the nodes of a single build; the
  // key has to stay the same from build to build.
  ksui::ControlState& st = engine.controlState(key);
  const KsTokens& t = ksTokens();
  auto face = ksui::center(ksui::text(label, KsType::button(), kWhite));
  face->height = 48;
  face->fill = st.pressed ? t.buttonPressed : st.hover ? t.buttonHover : t.button;
  face->key = key + "-face";
  face->fillTransitionMs = 120;
  face->radius = 14;
  // At rest 1 px above and below; pressed, the face sinks by one.
  auto outer = ksui::padded(st.pressed ? ksui::Edges{0, 2, 0, 0} : ksui::Edges{0, 1, 0, 1}, face);
  // Both paddings add 2 to the face's 48, so pressing the button does not shift its neighbours.
  outer->height = 50;
  outer->label = label;
  outer->on.cursor = "pointer";
  ksui::Engine* e = &engine;
  std::string k = key;
  // The handlers look the state up by key at each event instead of keeping a reference taken
  // during this build.
  outer->on.onEnter = [e, k](const ksui::PointerEvent&) { rebuildOnChange(*e, e->controlState(k).hover, true); };
  outer->on.onExit = [e, k](const ksui::PointerEvent&) {
    ksui::ControlState& s = e->controlState(k);
    // Leaving also ends the press, so a pointer released outside does not leave the face sunk.
    rebuildOnChange(*e, s.pressed, false);
    rebuildOnChange(*e, s.hover, false);
  };
  outer->on.onDown = [e, k](const ksui::PointerEvent&) { rebuildOnChange(*e, e->controlState(k).pressed, true); };
  outer->on.onUp = [e, k](const ksui::PointerEvent&) { rebuildOnChange(*e, e->controlState(k).pressed, false); };
  // Copied here, because the last line moves the original into ksFocusable.
  outer->on.onTap = onTap;
  return ksFocusable(std::move(key), std::move(onTap), outer, 14);
}

NodePtr quietLink(ksui::Engine& engine, Motion* motion, std::string key, std::string label,
                  std::function<void()> onTap) {
  const KsTokens& t = ksTokens();
  ksui::ControlState& st = engine.controlState(key);
  // The fade is filed under the label and the hover state under the key, so links with the same
  // label share a fade.
  std::string flashKey = "quiet:" + label;
  std::optional<ksui::Color> flashed = motion ? motion->flashColor(flashKey) : std::nullopt;
  // Hover outranks a running fade; with neither, the link rests at the faint colour.
  auto node = ksui::text(label, KsType::quiet(), st.hover ? t.muted : flashed.value_or(t.faint));
  node->label = label;
  node->on.cursor = "pointer";
  ksui::Engine* e = &engine;
  std::string k = key;
  node->on.onEnter = [e, k, motion, flashKey](const ksui::PointerEvent&) {
    // A fade left in place would keep the motion's ticker running for a colour that hover hides.
    if (motion) motion->dropFlash(flashKey);
    rebuildOnChange(*e, e->controlState(k).hover, true);
  };
  node->on.onExit = [e, k, motion, flashKey](const ksui::PointerEvent&) {
    // The fade runs from muted to faint in 0.35 s. Each motion frame notifies the listener set in
    // showPanel, which asks for a rebuild, and that build reads the next colour through
    // flashColor. Without a motion the link turns faint at once.
    if (motion) motion->flash(flashKey, ksTokens().muted, ksTokens().faint, 0.35);
    rebuildOnChange(*e, e->controlState(k).hover, false);
  };
  node->on.onTap = onTap;
  node->focusOutset = kTextLinkRingOutset;
  return ksFocusable(std::move(key), std::move(onTap), node, 4);
}

// Takes its colour from the caller and keeps no hover state, so it needs no engine.
NodePtr ksLink(std::string key, std::string label, ksui::Color color, std::function<void()> onTap) {
  auto node = ksui::text(label, KsType::quiet(), color);
  node->label = label;
  node->on.cursor = "pointer";
  node->on.onTap = onTap;
  node->focusOutset = kTextLinkRingOutset;
  return ksFocusable(std::move(key), std::move(onTap), node, 4);
}

NodePtr consentLink(std::string key, std::string label, ksui::Color color, std::function<void()> onTap) {
  ksui::TextStyle style = KsType::quiet();
  style.weight = 600;
  auto node = ksui::padded(ksui::Edges::symmetric(0, 4), ksui::text(label, style, color));
  node->label = label;
  node->on.cursor = "pointer";
  node->on.onTap = onTap;
  node->focusOutset = ksui::Edges::symmetric(kTextLinkRingOutset.left, 0);  // its own padding is above and below
  return ksFocusable(std::move(key), std::move(onTap), node, 4);
}

NodePtr legalDocumentView(const std::string& title, const std::string& text, const std::string& closeLabel,
                          std::function<void()> onClose, double width, double windowHeight) {
  const KsTokens& t = ksTokens();
  const ksui::TextStyle& style = KsType::quiet();
  auto body = ksui::paragraph(text, style, t.muted);
  body->key = "legal-text:" + title;
  body->selectable = true;
  body->focusable = true;
  auto box = ksui::scroll("legal-scroll:" + title, body);
  // Measured with the same style and width as the box, so the height is known before the box is
  // sized.
  std::shared_ptr<const ksui::TextLayout> full = ksui::TextLayout::shared(text, style, 1.0, width);
  const double cap = 0.6 * windowHeight;
  if (full->height() <= cap) {
    // A text that fits gets exactly its own height, with no thumb or fade.
    box->height = full->height();
  } else {
    // A box that scrolls ends on a whole line, keeps its text clear of the thumb, and fades out at the
    // edge where more text follows.
    constexpr double kThumbGap = 10;
    // This narrows the text after it was measured. Narrower text wraps to as many lines or more,
    // so what overflowed before still does.
    body->padding.right = kThumbGap;
    double line = full->lineHeight();
    // A window 700 high gives a cap of 420; with lines of 18 that is 23 whole lines, or 414. The
    // max keeps one line visible in a very low window.
    box->height = std::max(line, std::floor(cap / line) * line);
    box->edgeFade = t.background;
    box->fadeHeight = 2 * line;
    box->scrollThumb = t.line;
  }
  box->width = width;
  auto doc = ksui::column({ksui::text(title, KsType::overline(), t.faint), ksui::sized({}, 10), box, ksui::sized({}, 12),
                           consentLink("legal-close", closeLabel, t.link, std::move(onClose))});
  doc->key = "legal:" + title;
  return doc;
}

void copyMachineId(ksui::Engine& engine, const std::string& dataDir) {
  std::string id = ks::machineIdentity(dataDir).machineId;
  // An empty id goes to the clipboard like any other.
  engine.plugins().clipboard().setText(id);
}

}  // namespace ks::app
