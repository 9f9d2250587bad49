/*
 * Turns the state of a run in progress into one JSON object. The per-step maps go through a shared
 * template that walks them in entry order and takes a converter for the value type, so the
 * overloads differ only in how a value becomes JSON. This code writes no file itself.
 */
#include "core/results/run_journal.h"

namespace ks {

namespace {

template <class V, class F>
Json keyed(const StepMap<V>& map, F&& toJson) {
  JsonObject out;
  // JSON keys must be text, so step 12 becomes "12"; it is still the position in the "steps"
  // array.
  for (const auto& [step, value] : map) out.set(std::to_string(step), toJson(value));
  return Json(std::move(out));
}

}  // namespace

Json byIndex(const StepMap<std::vector<Json>>& map) {
  return keyed(map, [](const std::vector<Json>& v) { return Json(JsonArray(v)); });
}

Json byIndex(const StepMap<int64_t>& map) {
  return keyed(map, [](int64_t v) { return Json(v); });
}

Json byIndex(const StepMap<std::string>& map) {
  return keyed(map, [](const std::string& v) { return Json(v); });
}

Json byIndex(const StepMap<std::vector<CrashedAttempt>>& map) {
  return keyed(map, [](const std::vector<CrashedAttempt>& v) {
    JsonArray out;
    for (const CrashedAttempt& c : v) out.push_back(c.toJson());
    return Json(std::move(out));
  });
}

Json RunJournal::toJson() const {
  JsonObject j;
  j.set("version", kVersion);
  j.set("app_version", "3.3.0");
  j.set("config", config);
  j.set("steps", Json(JsonArray(steps)));
  j.set("started", started);
  j.set("pass", pass);
  j.set("attempts", byIndex(attempts));
  j.set("tried", byIndex(tried));
  j.set("errors", byIndex(errors));
  j.set("skipped", byIndex(skipped));
  j.set("settled", byIndex(settled));
  j.set("crashed", byIndex(crashed));
  // The key is present even with nothing in flight, as null; step 3 on attempt 1 gives [3, 1].
  j.set("in_flight", inFlight ? Json::array({inFlight->first, inFlight->second}) : Json(nullptr));
  return Json(std::move(j));
}

}  // namespace ks
