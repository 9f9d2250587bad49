/*
 * Lists the recorded runs in a panel, with a link for each run whose report exists and dimmed text
 * for the others. Opening reads the history once into a shared, constant list, and the panel's
 * builder draws from that list at each rebuild. A tap passes the run's row to the caller's
 * function, which does the opening.
 */
#include "app/shell/reports_panel.h"

#include <memory>

#include "app/state/app_env.h"
#include "app/state/report_store.h"
#include "app/ui/tokens.h"
#include "app/ui/type.h"

namespace ks::app {

namespace {

using ksui::NodePtr;

// Only the list is limited to this height and scrolls, so the heading and Close stay in view
// however many runs there are.
constexpr double kListHeight = 320;

// Report lines are longer than the narrow window is wide: they wrap rather than run off the card.
NodePtr wrapped(NodePtr line) {
  // Changes the node it is given instead of a copy, so it must get one that was made for this line
  // alone.
  line->kind = ksui::Kind::Paragraph;
  return line;
}

NodePtr reportItem(ksui::Engine& engine, Motion* motion, const ReportRow& r, const RunOpener& openRun) {
  NodePtr line;
  if (r.available) {
    // The link keeps its own copy of the row and of the callback, so it does not depend on the
    // list it was built from. An empty callback makes the tap do nothing.
    line = quietLink(engine, motion, "report-" + r.row.get("id").asString(), r.line,
                     [openRun, row = r.row] { if (openRun) openRun(row); });
  } else {
    const KsTokens& t = ksTokens();
    // The escaped bytes are a middle dot in UTF-8. The colour lies between the background and the
    // faint tone, so the line looks weaker than the panel's other quiet text.
    line = ksui::text(r.line + "  \xC2\xB7  report unavailable", KsType::quiet(), lerpColor(t.background, t.faint, 0.6));
  }
  return ksui::padded(ksui::Edges::symmetric(0, 4), wrapped(line));
}

NodePtr reportsPanel(PanelScope& scope, const std::vector<ReportRow>& rows, const RunOpener& openRun) {
  const KsTokens& t = ksTokens();
  ksui::Engine& e = scope.engine();
  std::vector<NodePtr> c{ksui::text(tracked("REPORTS"), KsType::overline(), t.faint), ksui::sized({}, 10)};
  if (rows.empty()) {
    auto none = ksui::text("no recorded runs yet", KsType::quiet(), t.faint);
    none->key = "reports-none";
    c.push_back(none);
  } else {
    std::vector<NodePtr> items;
    for (const ReportRow& r : rows) items.push_back(reportItem(e, scope.motion(), r, openRun));
    auto list = ksui::scroll("reports-list", ksui::column(std::move(items), 0, ksui::Align::Start));
    list->maxHeight = kListHeight;
    c.push_back(list);
  }
  c.push_back(ksui::sized({}, 10));
  PanelScope* s = &scope;
  auto close = quietLink(e, scope.motion(), "reports-close", "Close", [s] { s->close(); });
  close->cross = ksui::Align::Start;
  c.push_back(close);
  return ksPanel(scope, std::move(c), {}, {}, ksui::Edges::symmetric(34, 26), 460);
}

}  // namespace

// Keeps the order in which reportRuns() gives the runs. Availability is settled here, so a report
// removed while the panel is open still shows as a link.
std::vector<ReportRow> reportRows(const std::string& dataDir) {
  std::vector<ReportRow> out;
  for (const Json& row : reportRuns(dataDir)) out.push_back({row, reportLine(row), hasReport(row, dataDir)});
  return out;
}

void openReportsPanel(ksui::Engine& engine, Motion* motion, RunOpener openRun) {
  // Loaded outside the builder and shared with it, so a rebuild neither reads the disk again nor
  // copies the rows.
  auto rows = std::make_shared<const std::vector<ReportRow>>(reportRows(engine.container().read(appEnvProvider).dataDir));
  showPanel(engine, [rows, openRun = std::move(openRun)](ksui::BuildContext&, PanelScope& scope) {
    return reportsPanel(scope, *rows, openRun);
  }, motion, {.dismissible = true, .name = "reports"});
}

}  // namespace ks::app
