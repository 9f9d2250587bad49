/*
 * Builds a one-column sample view whose widgets carry the keys by which tests find them. Button,
 * switch and menu actions change the state held by the notifier; the builder watches that state,
 * and the next build shows the activations and menu choice in the status line. The dialog and the
 * menu open on top of the view, and snack bars go straight to the engine. The exported entry point
 * at the end installs the builder as the root view.
 */
#include "tests/ui/gallery/gallery.h"

#include "ui/widgets.h"

namespace gallery {

using namespace ksui;

const NotifierProvider<GalleryNotifier> galleryProvider("galleryProvider",
                                                        [] { return std::make_unique<GalleryNotifier>(); });
const TextStyle kBody{{"Roboto", "Helvetica"}, 14, 400};

namespace {

const Color kText = Color::rgb(0xF4F5F7), kSurface = Color::rgb(0x14161E), kLink = Color::rgb(0x3B9BFF);

// The padded box is the button and the text is its child. The action is copied into both onTap and
// onActivate, so pointer and keyboard do the same. With 14-point text at a line height of 1.25 and
// 8 above and below, a button is 17.5 + 16 = 33.5 high.
NodePtr button(std::string key, std::string label, std::function<void()> action) {
  auto t = text(std::move(label), kBody, kText);
  auto b = padded(Edges::symmetric(14, 8), t);
  b->key = std::move(key);
  b->fill = Color::rgb(0x0A6BD6);
  b->radius = 6;
  b->focusable = true;
  b->focusRing = kLink;
  b->focusRadius = 6;
  b->on.cursor = "pointer";
  b->on.onTap = action;
  b->onActivate = action;
  return b;
}

// The close button holds the engine by reference and pops the top route, so the dialog must be
// shown as a route of that same engine.
NodePtr dialog(Engine& e) {
  auto title = text("Dialog", TextStyle{{"Roboto"}, 19, 700}, kText);
  title->key = "dialog-title";
  auto close = button("dialog-close", "Close", [&e] { e.pop("closed"); });
  auto body = column({title, paragraph("Escape or a tap outside closes this dialog.", kBody, kText, true), close}, 12,
                     Align::Center);
  body->key = "dialog";
  body->width = 280;
  body->fill = kSurface;
  body->radius = 8;
  body->padding = Edges::all(20);
  return center(body);
}

// Each row is 17.5 of text plus 8 of padding, so 30 rows take 765 in a box 120 high and there is
// always something to scroll. The row keys sit on the texts, not on the padded boxes.
NodePtr scrollList() {
  std::vector<NodePtr> rows;
  for (int i = 0; i < 30; ++i) {
    auto r = text("Row " + std::to_string(i), kBody, kText);
    r->key = "row-" + std::to_string(i);
    rows.push_back(padded(Edges::symmetric(8, 4), r));
  }
  auto list = scroll("gallery-scroll", column(std::move(rows), 0, Align::Stretch));
  list->height = 120;
  list->fill = kSurface;
  list->focusable = true;
  list->focusRing = kLink;
  return list;
}

NodePtr build(Engine& e, BuildContext& ctx) {
  // Watching, rather than just reading, makes a state change rebuild the view. The callbacks below
  // capture the notifier instead of this reference, because they run after the build.
  const GalleryState& s = ctx.watch(galleryProvider);
  auto& n = e.container().notifier(galleryProvider);
  auto heading = text("ksui gallery", TextStyle{{"Roboto"}, 19, 700}, kText);
  heading->key = "heading";
  auto status = text("activations " + std::to_string(s.activations) + " · menu " + s.menuChoice, kBody, kText);
  status->key = "status";
  auto first = button("button-a", "First", [&n] { n.activate(); });
  auto second = button("button-b", "Second", [&n] { n.activate(); });
  auto open = button("open-dialog", "Dialog", [&e] {
    RouteOptions r;
    r.name = "dialog";
    r.barrier = Color{0, 0, 0, 140};
    r.build = [&e](BuildContext&) { return dialog(e); };
    e.pushRoute(r);
  });
  // Made with an empty action, since its tap handler is set separately below.
  auto menuButton = button("menu-button", "Menu", {});
  menuButton->tooltip = "Open the menu";
  menuButton->on.onTap = [&e, &n] {
    // The node is looked up by key at the time of the tap, because a rebuild replaces the nodes
    // and a pointer kept from this build could be stale.
    Node* self = e.find("menu-button");
    std::vector<MenuItem> items;
    // The current choice is read from the notifier when the menu opens, so the marked item is up
    // to date.
    for (const char* v : {"one", "two", "three"}) items.push_back({v, text(v, kBody, kText), 40, n.state().menuChoice == v});
    showMenu(e, self ? self->rect : Rect{}, items, [&n](const std::string& v) { n.choose(v); });
  };
  auto snack = button("snack-button", "Snack", [&e] { e.showSnackBar("Saved", 1200); });
  auto sw = switchNode("gallery-switch", s.switchOn, [&n](bool on) { n.toggle(on); });
  auto selectable = text(kLongText, kBody, kText);
  selectable->key = "selectable";
  selectable->selectable = true;
  selectable->focusable = true;
  selectable->on.cursor = "text";
  auto wide = fitted(text("A line far too wide for the column, scaled down to fit", kBody, kText));
  wide->key = "fitted";
  auto centredText = paragraph("A centred paragraph that wraps over more than one line in the column.", kBody, kText, true);
  centredText->key = "paragraph";
  // The half-full bar stands still and needs no scheduler. The one without a value takes the
  // engine's, whose frame time moves its stripe.
  auto bars = column({progressBar("progress-half", 0.5, nullptr),
                      progressBar("progress-busy", std::nullopt, &e.scheduler())},
                     6, Align::Stretch);
  auto content = column({heading, status, row({first, second, open}, 8), row({menuButton, snack, sw}, 8), selectable,
                         wide, centredText, bars, scrollList()},
                        12, Align::Stretch);
  content->key = "content";
  // 312 less 16 of padding on each side leaves 280 for the children, the width to which the
  // stretched heading and the fitted line come out.
  content->maxWidth = 312;
  content->padding = Edges::all(16);
  return content;
}

}  // namespace

void runGallery(Engine& engine) {
  engine.background = Color::rgb(0x0A0B10);
  Engine* e = &engine;
  // The builder and the shortcut keep the engine's address and run long after this function
  // returns, so the engine must outlive them.
  engine.runApp([e](BuildContext& ctx) { return build(*e, ctx); },
                {{GDK_KEY_k, true, [e] { e->showSnackBar("Shortcut", 1200); }}});
}

}  // namespace gallery

// C linkage keeps the name unmangled, and default visibility exports it even from a library built
// with hidden symbols, so a host can look it up by name. The argument count and list are not used.
extern "C" __attribute__((visibility("default"))) void kestrum_app_main(ksui::Engine* engine, int, const char* const*) {
  gallery::runGallery(*engine);
}
