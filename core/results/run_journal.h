// The bookkeeping of one run in progress: configuration, planned steps and what each step's attempts
// produced so far. The run driver uses its per-step maps as its own working state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"

namespace ks {

// Step index -> value, kept in the order in which the steps were first entered.
template <class V>
class StepMap {
 public:
  using Item = std::pair<int64_t, V>;

  V* find(int64_t step) {
    for (Item& item : items_)
      if (item.first == step) return &item.second;
    return nullptr;
  }
  const V* find(int64_t step) const { return const_cast<StepMap*>(this)->find(step); }
  bool contains(int64_t step) const { return find(step) != nullptr; }
  // Default-constructs a missing entry at the end.
  V& operator[](int64_t step) {
    if (V* v = find(step)) return *v;
    items_.emplace_back(step, V{});
    return items_.back().second;
  }
  void set(int64_t step, V value) { (*this)[step] = std::move(value); }
  bool erase(int64_t step) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == step) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
};

struct CrashedAttempt {
  int64_t attempt = 0;
  std::string why;  // "failed to load or run" when the failure gave none
  Json toJson() const { return Json::object({{"attempt", attempt}, {"why", why}}); }
};

class RunJournal {
 public:
  static constexpr int64_t kVersion = 1;
  static constexpr const char* kFileName = "run_in_progress.json";

  RunJournal(Json config, std::vector<Json> steps, double started)
      : config(std::move(config)), steps(std::move(steps)), started(started) {}

  Json config;              // RunConfig::toJson
  std::vector<Json> steps;  // Step::key of every planned step; the position is the step index
  double started = 0;       // seconds since the Unix epoch
  int64_t pass = 0;
  StepMap<std::vector<Json>> attempts;  // stats objects of the attempts that produced one
  StepMap<int64_t> tried;               // number of the attempt tried last
  StepMap<std::string> errors;          // why the first attempt failed
  StepMap<std::string> skipped;         // why the step is not measured at all
  StepMap<std::string> settled;         // why the step needs no further attempts
  StepMap<std::vector<CrashedAttempt>> crashed;
  std::optional<std::pair<int64_t, int64_t>> inFlight;  // (step index, attempt number)

  Json toJson() const;
};

// A per-step map as a JSON object keyed by the decimal step index, in entry order.
Json byIndex(const StepMap<std::vector<Json>>& map);
Json byIndex(const StepMap<int64_t>& map);
Json byIndex(const StepMap<std::string>& map);
Json byIndex(const StepMap<std::vector<CrashedAttempt>>& map);

}  // namespace ks
