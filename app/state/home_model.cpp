/*
 * Folds the history, the planned steps and the measured results into successive HomeState values.
 * Each change goes through update(), which hands a changed copy of the state to setState, while
 * animation beats leave separately once the state they belong to is in place. Results are gathered
 * per variant in results_, and the state keeps only the best of each cell. The rows come from
 * preview(), so a result posted before it is dropped.
 */
#include "app/state/home_model.h"

#include <filesystem>
#include <mutex>

#include "app/state/app_env.h"
#include "app/state/state_colors.h"
#include "app/state/stores.h"
#include "core/json/py_text.h"

namespace ks::app {

namespace fs = std::filesystem;

namespace {

// The ghost that the last-run text speaks of: the given one, else the current one for an empty
// history, else the history's.
std::string lastRunTextOf(const JsonArray& history, const Ghost& current, const Ghost* given = nullptr) {
  if (given) return lastRunText(*given);
  return lastRunText(history.empty() ? current : ghostFromHistory(history));
}

}  // namespace

HomeState HomeModel::build(ksui::Ref& ref) {
  // Kept so that history() can read the provider again after build has returned.
  owner_ = &ref.container();
  ref.onDispose([this] { beats_.clear(); });
  const JsonArray rows = ref.read(historyProvider);
  const std::string data = ref.read(appEnvProvider).dataDir;
  HomeState s;
  s.units = defaultUnits();
  s.ghost = ghostFromHistory(rows);
  std::error_code ec;
  const fs::path latest = fs::path(data) / "latest_report.html";
  // The error_code form reports a file system failure as false instead of throwing, so reportPath
  // then stays absent.
  if (fs::exists(latest, ec)) s.reportPath = latest.string();
  s.telemetry = {lastRunTextOf(rows, s.ghost, &s.ghost)};
  // Decided once here. When the history gives no comparison values at this point, resetChart()
  // keeps the ghost as it is, even if rows have been added since.
  s.showGhost = !s.ghost.isEmpty();
  return s;
}

// Empty until build has set the container.
JsonArray HomeModel::history() const { return owner_ ? owner_->read(historyProvider) : JsonArray{}; }

const HomeState& HomeModel::update(const std::function<HomeState(const HomeState&)>& change) {
  setState(change(state()));
  return state();
}

const HomeState& HomeModel::set(const HomeState::Changes& changes) { return update([&](const HomeState& s) { return s.copyWith(changes); }); }

ksui::Subscription HomeModel::listenBeats(std::function<void(const Beat&)> listener) {
  return beats_.add(std::move(listener));
}

void HomeModel::_beat(const Beat& beat) {
  // After closeBeats() further beats are dropped without an error, so a late sender needs no check
  // of its own.
  if (!closed_) beats_.notify(beat);
}

void HomeModel::preview(const JsonArray& steps, const std::optional<std::string>& packNote) {
  const std::vector<std::pair<int, std::string>> groups = cardGroups(steps);
  const std::vector<Row> rows = rowsFromSteps(steps);
  // Three rows and one card group (2, "M") give "Ready  ·  3 workloads  ·  2 × M" and then the
  // score version. Without steps the pack note stands in for all of that.
  std::string ready = "Ready  \xC2\xB7  ";
  if (steps.empty()) {
    ready += packNote.value_or("no workload pack installed");
  } else {
    ready += std::to_string(rows.size()) + " workload" + (rows.size() == 1 ? "" : "s");
    for (const auto& [count, model] : groups) ready += "  \xC2\xB7  " + std::to_string(count) + " \xC3\x97 " + model;
    ready += "  \xC2\xB7  score v" + std::string(kAppScoreVersion);
  }
  set({.rows = rows, .units = unitsFromSteps(steps), .planned = true, .readyText = ready, .boxLine = !groups.empty()});
}

void HomeModel::setStatus(const std::string& processor, const std::string& unitId, const std::string& model) {
  // Compared before set() replaces the model, otherwise the flash below would never fire.
  const bool changed = model != state().model;
  // An id that units does not hold clears activeUnit and makes the flash use the accent colour.
  const std::optional<std::string> kind = state().kindOf(unitId);
  set({.model = model,
       .processor = processor,
       .activeUnit = kind ? Settable<std::string>(unitId) : cleared<std::string>()});
  if (changed) _beat(FlashBeat{"model", kind ? unitColorOr(*kind, kAccentColor) : kAccentColor, kTextColor, 1.0});
}

void HomeModel::postResult(const std::string& workload, const std::string& unitId, std::optional<double> tops,
                           const std::optional<std::string>& precision, const std::string& variant) {
  const HomeState& s = state();
  bool knownRow = false;
  for (const Row& r : s.rows) knownRow = knownRow || r.first == workload;
  const std::optional<std::string> kind = s.kindOf(unitId);
  // A result without a value, or for a row or unit that the state does not show, leaves everything
  // unchanged.
  if (!tops || !knownRow || !kind) return;
  const auto key = std::make_tuple(workload, unitId, variant);
  bool stored = false;
  for (auto& [k, v] : results_)
    if (k == key) {
      // A repeated variant overwrites its earlier value even when the new one is lower, so the
      // cell's best can fall. With fp16 at 40 and int8 at 55 the best is 55; a second int8 result
      // of 30 brings it back to 40 with fp16.
      v = {*tops, precision};
      stored = true;
    }
  if (!stored) results_.emplace_back(key, Result{*tops, precision});
  Result best{0, std::nullopt};
  // Values of 0 or less never win, and on a tie the variant posted first stays.
  for (const auto& [k, v] : results_)
    if (std::get<0>(k) == workload && std::get<1>(k) == unitId && v.first > 0 && v.first > best.first) best = v;
  const Cell cell{workload, unitId};
  const double old = s.stats.find(cell) ? *s.stats.find(cell) : 0;
  const auto* oldPrec = s.prec.find(cell);
  if (best.first == old && (oldPrec ? *oldPrec : std::nullopt) == best.second) return;
  OrderedMap<Cell, double> stats = s.stats;
  OrderedMap<Cell, std::optional<std::string>> prec = s.prec;
  stats.set(cell, best.first);
  prec.set(cell, best.second);
  OrderedMap<std::string, std::string> bestUnits;
  OrderedMap<std::string, double> bestValue;
  // Worked out again over all cells because a lowered value can hand the workload to another unit.
  // The strict comparison leaves a tie with the cell inserted first.
  for (const auto& [c, v] : stats.items) {
    const double* have = bestValue.find(c.first);
    if (!have || v > *have) {
      bestValue.set(c.first, v);
      bestUnits.set(c.first, c.second);
    }
  }
  // Read before set(): it replaces the state that `s` refers to.
  const double* ghost = s.ghost.values.find(cell);
  // Without a comparison value for this cell nothing counts as beaten.
  const bool beaten = ghost && *ghost < best.first;
  set({.stats = stats, .prec = prec, .best = bestUnits});
  // A lower best or a mere change of precision updates the chart without any animation.
  if (!(best.first > old)) return;
  const ksui::Color colour = unitColor(*kind);
  _beat(beaten ? BurstBeat{colour, 16, 0.8} : BurstBeat{colour, 9, 0.55});
  _beat(FlashBeat{"val:" + workload + ":" + unitId, kWhite, kTextColor, 0.8});
  if (beaten) _beat(FlashBeat{"ghost:" + workload + ":" + unitId, colour, kGhostColor, 1.4});
}

// The telemetry is given without a name, so copyWith() also empties telemetryName.
void HomeModel::showLastRun() {
  set({.lastTitle = std::string("LAST RUN"),
       .telemetry = std::vector<std::string>{lastRunTextOf(history(), state().ghost)},
       .telemetryLoading = false,
       .telemetryColor = cleared<ksui::Color>()});
}

void HomeModel::resetChart() {
  // Must go together with the stats below, or variants of the earlier run would still compete for
  // the best of the next one.
  results_.clear();
  Ghost ghost = state().ghost;
  if (state().showGhost) {
    Ghost fresh = ghostFromHistory(history());
    // An empty ghost from the history does not replace the values already shown.
    if (!fresh.isEmpty()) ghost = fresh;
  }
  set({.stats = OrderedMap<Cell, double>{}, .prec = OrderedMap<Cell, std::optional<std::string>>{},
       .best = OrderedMap<std::string, std::string>{}, .ghost = ghost});
}

const ksui::NotifierProvider<HomeModel> homeProvider("homeProvider", [] { return std::make_unique<HomeModel>(); });

}  // namespace ks::app
