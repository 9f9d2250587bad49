/*
 * Makes the changed copies of the home state and answers lookups on it by unit id or cell. A
 * change that was not given leaves its field as it was, and a lookup that finds nothing gives a
 * fallback instead of failing.
 */
#include "app/state/home_state.h"

#include "core/json/py_text.h"

namespace ks::app {

namespace {

template <typename T>
void take(T& field, const std::optional<T>& change) {
  if (change) field = *change;
}

// The outer optional says whether a change was given, the inner one is the new value. With
// titleScore at 12.5, cleared<double>() makes it absent, while a change not given keeps 12.5.
template <typename T>
void take(std::optional<T>& field, const Settable<T>& change) {
  if (change) field = *change;
}

}  // namespace

HomeState HomeState::copyWith(const Changes& c) const {
  HomeState s = *this;
  take(s.rows, c.rows);
  take(s.units, c.units);
  take(s.planned, c.planned);
  take(s.readyText, c.readyText);
  take(s.model, c.model);
  take(s.processor, c.processor);
  take(s.targetTitle, c.targetTitle);
  take(s.lastTitle, c.lastTitle);
  take(s.telemetry, c.telemetry);
  // Tied to telemetry so that an old name never stays beside new lines; a telemetryName given
  // alone is ignored.
  if (c.telemetry) s.telemetryName = c.telemetryName.value_or("");
  take(s.telemetryLoading, c.telemetryLoading);
  take(s.telemetryColor, c.telemetryColor);
  take(s.stats, c.stats);
  take(s.prec, c.prec);
  take(s.best, c.best);
  take(s.ghost, c.ghost);
  take(s.reportPath, c.reportPath);
  take(s.errorLog, c.errorLog);
  take(s.uploadNote, c.uploadNote);
  take(s.activeUnit, c.activeUnit);
  take(s.progressText, c.progressText);
  take(s.titleScore, c.titleScore);
  take(s.titlePartial, c.titlePartial);
  take(s.boxLine, c.boxLine);
  take(s.boxNote, c.boxNote);
  return s;
}

std::optional<std::string> HomeState::kindOf(const std::string& unitId) const {
  for (const Unit& u : units)
    if (u.id == unitId) return u.kind;
  return std::nullopt;
}

std::string HomeState::shortOf(const std::string& unitId) const {
  for (const Unit& u : units)
    if (u.id == unitId) return u.baseLabel;
  return "?";
}

std::string HomeState::valueText(const Cell& cell) const {
  const double* v = stats.find(cell);
  // A cell without a result reads "0.00".
  std::string out = pyFixed(v ? *v : 0.0, 2);
  const auto* p = prec.find(cell);
  // Both the entry and the precision inside it may be absent. 12.5 with int8 gives "12.50 int8",
  // with fp16 just "12.50".
  if (p && *p && **p != "fp16" && **p != "fp32") out += " " + **p;
  return out;
}

std::vector<Unit> defaultUnits() { return roleUnits(); }

}  // namespace ks::app
