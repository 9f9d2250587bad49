// The home screen's one view model: an immutable HomeState replaced whole, and a synchronous stream
// of animation beats. The run session writes it; views only watch it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/state/home_state.h"
#include "core/json/json.h"
#include "ui/providers.h"

namespace ks::app {

class HomeModel : public ksui::Notifier<HomeState> {
 public:
  HomeState build(ksui::Ref& ref) override;

  const HomeState& update(const std::function<HomeState(const HomeState&)>& change);
  const HomeState& set(const HomeState::Changes& changes);

  // Listeners run inside _beat, before the sender goes on.
  ksui::Subscription listenBeats(std::function<void(const Beat&)> listener);
  void _beat(const Beat& beat);
  void closeBeats() { closed_ = true; beats_.clear(); }

  void preview(const JsonArray& steps, const std::optional<std::string>& packNote);
  void setStatus(const std::string& processor, const std::string& unitId, const std::string& model);
  void postResult(const std::string& workload, const std::string& unitId, std::optional<double> tops,
                  const std::optional<std::string>& precision, const std::string& variant);
  void showLastRun();
  void resetChart();

 private:
  using Result = std::pair<double, std::optional<std::string>>;
  JsonArray history() const;
  ksui::Container* owner_ = nullptr;
  // (workload, unit id, variant) -> (TOPS, precision), in insertion order.
  std::vector<std::pair<std::tuple<std::string, std::string, std::string>, Result>> results_;
  ksui::Listeners<const Beat&> beats_;
  bool closed_ = false;
};

extern const ksui::NotifierProvider<HomeModel> homeProvider;

// Chart rows: ("peak", "Peak (matrix)") first when any step is a peak test, then each other workload once.
std::vector<Row> rowsFromSteps(const JsonArray& steps);
// unitsOf the steps with grouped cards; the three default units when that is empty.
std::vector<Unit> unitsFromSteps(const JsonArray& steps);
// For n = segments … 1: head, two blanks, the first n segments joined by "  ·  "; the head alone without any.
std::vector<std::string> segmentCandidates(const std::string& head, const std::vector<std::string>& segments);
// "Nov 04" of a text beginning with a date; empty otherwise.
std::string shortDate(const Json& value);
// (head, short form) of a target display name.
std::pair<std::string, std::string> shortTargetName(const std::string& name);
// The previous run's comparison values from the history rows (oldest first).
Ghost ghostFromHistory(const JsonArray& rows);
// The record of a result file, cached by modification time (4 entries for the process); none when the
// file is missing; an unreadable record is an empty map.
std::optional<Json> _cachedRecord(const std::string& path);
// "no runs yet", or "Kestrum 12.3 TOPS  ·  quick run  ·  Nov 04".
std::string lastRunText(const Ghost& ghost);

}  // namespace ks::app
