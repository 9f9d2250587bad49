/*
 * Collects the reasons that bar a finished record from comparison. Each check appends its own text
 * without ending the search, so a record can carry several at once. The shorter forms only unpack
 * the configuration and suite before they call the full one.
 */
#include "core/scoring/comparability.h"

#include <cctype>

#include "core/encoding/ascii_text.h"
#include "core/model/record_fields.h"
#include "core/model/run_config.h"
#include "core/model/suite.h"

namespace ks {

namespace {

Json objectAt(const Json& record, std::string_view key) {
  Json v = record.get(key);
  return v.isObject() ? v : Json::object();
}

}  // namespace

Comparability comparability(const Json& record, bool quick, const ScoringSuite& suite, bool largePeakReason) {
  std::vector<std::string> why;
  if (record.get("stopped") == Json(true)) why.push_back("stopped");
  if (quick) why.push_back("quick run");
  if (largePeakReason) why.push_back("large-batch peak on every GPU");
  if (objectAt(record, "system").get("emulated") == Json(true)) why.push_back("x64 build under emulation");
  // Anything but true is a reason here, a missing field included, while stopped and emulated count
  // only when they are exactly true.
  if (record.get("pack_verified") != Json(true)) why.push_back("workload pack not verified");
  if (suite.scoredWithoutEval()) why.push_back("workload pack has no eval sets");
  const Json headline = objectAt(record, "scores").get("kestrum");
  if (headline.isNull()) {
    why.push_back("no peak result with verified math");
  } else if (headline.get("stable") == Json(false)) {
    const Json role = roleOf(headline);
    // A headline whose role is not a string is reported as NONE.
    why.push_back(upper(role.isString() ? role.asString() : std::string("None")) + " peak unstable between attempts");
  }
  return Comparability{why.empty(), why};
}

Comparability comparability(const Json& record, const RunConfig& config, const Suite& suite) {
  return comparability(record, config.quick, ScoringSuite::of(suite));
}

Comparability desktopComparability(const Json& record, const RunConfig& config, const Suite& suite) {
  return comparability(record, config.quick, ScoringSuite::of(suite), config.largePeak);
}

}  // namespace ks
