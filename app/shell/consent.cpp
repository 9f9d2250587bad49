/*
 * Builds the consent screen, which shows either the two answers with links to the documents, or
 * one document being read. Which of the two appears depends on a single optional pair of title and
 * text kept in the engine's container, so it survives rebuilds. The links fill that pair and Back
 * empties it, and each change asks for a new build. Accept and Decline only call the actions
 * handed in by the shell.
 */
#include "app/shell/consent.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/ui/panels.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"
#include "core/config/legal_texts.h"
#include "core/config/settings.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

constexpr const char* kConsentText =
    "Kestrum is free to use under its Terms of Use and Privacy Policy. Kestrum cannot be used without accepting "
    "both documents.\n\nCompleted runs are shared with the Kestrum results database; you can turn sharing off later.";
// The column's width is the window's less the padding on both sides, up to the maximum: a window
// 400 wide gives 400 - 48 = 352, one 500 wide gives 360 instead of 452.
constexpr double kPadding = 24, kMaxWidth = 360;

using Reading = std::optional<std::pair<std::string, std::string>>;

// The document being read: the screen's own state across rebuilds, held by its engine's container.
class ReadingNotifier : public ksui::Notifier<Reading> {
 public:
  // No value means that no document is open, so the screen starts with the consent view.
  Reading build(ksui::Ref&) override { return std::nullopt; }
};
const ksui::NotifierProvider<ReadingNotifier> readingProvider("consentReading",
                                                              [] { return std::make_unique<ReadingNotifier>(); });

// The screen reads this state without watching it, so the build has to be requested here; setting
// the state alone is not relied on to redraw.
void setReading(ksui::Engine& e, Reading next) {
  e.container().notifier(readingProvider).setState(std::move(next));
  e.markNeedsBuild();
}

NodePtr space(double h) { return ksui::sized({}, h); }

NodePtr consentView(ksui::Engine& e, const ConsentActions& actions) {
  const KsTokens& t = ksTokens();
  // The text is copied into the state, which therefore owns what the document view is later given.
  auto readTerms = [&e] { setReading(e, std::pair{std::string("TERMS OF USE"), std::string(termsOfUseText())}); };
  auto readPrivacy = [&e] { setReading(e, std::pair{std::string("PRIVACY POLICY"), std::string(privacyPolicyText())}); };
  auto answers = ksui::row({consentLink("consent-accept", "Accept", t.link, actions.accept), ksui::sized(22, {}),
                            consentLink("consent-decline", "Decline", t.faint, actions.decline)});
  auto view = ksui::column({
      ksui::text("TERMS OF USE AND PRIVACY POLICY", KsType::overline(), t.faint), space(10),
      ksui::paragraph(kConsentText, KsType::quiet(), t.muted), space(12),
      consentLink("read-terms", "Read the Terms of Use", t.muted, readTerms), space(6),
      consentLink("read-privacy", "Read the Privacy Policy", t.muted, readPrivacy), space(16), answers, space(12),
      ksui::text(std::string("Version ") + kTermsVersion + ".", KsType::quiet(), t.faint)});
  view->key = "consent";
  return view;
}

}  // namespace

NodePtr consentScreen(ksui::BuildContext& ctx, const ConsentActions& actions) {
  ksui::Engine& e = ctx.engine();
  // Copied rather than referenced, because Back and the links replace the stored value.
  const Reading reading = e.container().read(readingProvider);
  // The padding is around the column, which may be up to 360 wide.
  double width = std::min(kMaxWidth, ctx.media().window.width - 2 * kPadding);
  NodePtr content = reading ? legalDocumentView(reading->first, reading->second, "Back",
                                                [&e] { setReading(e, std::nullopt); }, width, ctx.media().window.height)
                            : consentView(e, actions);
  content->width = width;  // the column takes the whole width, its paragraphs wrap there
  auto body = ksui::padded(ksui::Edges::all(kPadding), ksui::center(content));
  // This is a minimum, so content taller than the window still grows and is reached by scrolling.
  body->minHeight = ctx.media().window.height;  // centred vertically too
  auto surface = ksui::scroll("consent-scroll", body);
  surface->fill = ksTokens().background;
  surface->fillTransitionMs = 200;
  return surface;
}

}  // namespace ks::app
