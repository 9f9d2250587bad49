/*
 * Builds the configuration of a diagnostics run from an earlier benchmark. lastBenchmarkRecord
 * walks the history backwards to a usable record, fastestPassing picks one variant per target and
 * workload from its entries, and diagnosticsConfig puts that list into a RunConfig with fixed
 * settings. Missing or malformed data narrows the choice and is not an error, down to a null
 * record, which leaves the run open to every variant.
 */
#include "core/config/diagnostics_config.h"

#include <unordered_map>

#include "core/files/whole_file.h"
#include "core/json/py_text.h"
#include "core/model/record_fields.h"
#include "core/results/eligibility.h"
#include "core/results/history.h"

namespace ks {
namespace fs = std::filesystem;

namespace {

std::optional<Json> readObject(const fs::path& file) {
  std::optional<Json> doc = tryReadJson(file);
  if (doc && doc->isObject()) return doc;
  return std::nullopt;
}

// A record without a "config" object counts as a benchmark, not as a diagnostics run.
bool isDiagnostics(const Json& record) {
  const Json* config = record.find("config");
  return config != nullptr && config->isObject() && config->get("mode") == Json("diagnostics");
}

// A missing or non-numeric figure becomes 0, which fastestPassing does not accept as a first
// choice, so such an entry is not picked.
double ipsOf(const Json& entry) {
  const Json* stats = entry.find("stats");
  if (stats == nullptr || !stats->isObject()) return 0.0;
  const Json* ips = stats->find("ips");
  return ips != nullptr && ips->isNumber() ? ips->asDouble() : 0.0;
}

}  // namespace

std::optional<Json> lastBenchmarkRecord(const fs::path& dataDir) {
  const JsonArray rows = loadHistory(dataDir);
  // Goes from the last row to the first and returns at the first match, so older record files are
  // not opened once a newer one fits.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const Json* path = it->find("path");
    if (path == nullptr || !path->isString()) continue;
    std::optional<Json> record = readObject(path->asString());
    if (record && !isDiagnostics(*record)) return record;
  }
  return std::nullopt;
}

std::vector<std::string> fastestPassing(const Json* record) {
  struct Choice {
    // Points into the caller's record, which must stay unchanged until the names are built at the
    // end.
    const Json* entry;
    double ips;
  };
  // Kept beside the map because an unordered_map has no stable order, and the result has to follow
  // the record.
  std::vector<std::string> order;  // group keys in the order they first got a choice
  std::unordered_map<std::string, Choice> chosen;
  const Json* entries = record != nullptr ? record->find("entries") : nullptr;
  if (entries != nullptr && entries->isArray()) {
    for (const Json& e : entries->asArray()) {
      if (!e.isObject()) continue;
      // A peak test is recognised by its kind or by a workload id that starts with "peak_"; either
      // one is enough.
      if (e.get("kind") == Json("peak") || pyStr(workloadOf(e)).rfind("peak_", 0) == 0) continue;
      // Passing one of the two gates is enough; an entry is dropped only when it fails both.
      if (!eligible(e, false, "any") && !eligible(e, true, "any")) continue;
      const double ips = ipsOf(e);
      const std::string group = pyStr(targetOf(e)) + "|" + pyStr(workloadOf(e));
      auto it = chosen.find(group);
      if (it == chosen.end()) {
        // The first choice needs a figure above 0. Rates of 0, 40, 40 and 55 in one group skip the
        // first entry, choose the second, keep it on the tie and end with the fourth.
        if (ips > 0) {
          chosen.emplace(group, Choice{&e, ips});
          order.push_back(group);
        }
      } else if (ips > it->second.ips) {
        it->second = Choice{&e, ips};
      }
    }
  }
  std::vector<std::string> out;
  for (const std::string& group : order) {
    const Json& e = *chosen.at(group).entry;
    // The group key holds the workload, but the name given out does not. The same variant can
    // therefore appear twice when it wins on two networks of one target.
    out.push_back(pyStr(targetOf(e)) + "@" + pyStr(variantIdOf(e)));
  }
  return out;
}

RunConfig diagnosticsConfig(const Json* record, std::optional<std::vector<std::string>> backends,
                            const std::string& probes) {
  RunConfig config;
  config.backends = std::move(backends);
  config.roles = {"cpu", "gpu", "npu"};
  config.measure = MeasureConfig{};
  config.measure.probes = probes;
  config.quick = true;
  config.isolation = "process";
  config.extras = false;
  config.repeats = 5;
  config.repeatSeconds = 2.0;
  config.networkSeconds = 1.0;
  config.peak = false;
  config.includeKnownCrashes = false;
  std::vector<std::string> fastest = fastestPassing(record);
  // Set only when there is something to choose. An empty list is not the same as no list, and
  // leaving the field alone is what opens the run to every variant.
  if (!fastest.empty()) config.variants = std::move(fastest);
  config.mode = "diagnostics";
  config.ladder = "all";
  config.largePeak = false;
  return config;
}

}  // namespace ks
