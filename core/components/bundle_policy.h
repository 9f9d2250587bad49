// Which workloads and variants a platform's bundle ships: the load policy of builds that download their pack.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/suite.h"

namespace ks {

struct BundleTable {
  // platform -> format -> precisions
  std::map<std::string, std::map<std::string, std::vector<std::string>>> platformFormats;
  // platforms whose bundle ships the large-batch peak
  std::set<std::string> largePeakPlatforms;

  // Reads "platforms" and "large_peak"; other keys are for readers of the table.
  static BundleTable fromJson(const Json& table);
};

// The table built into the program, parsed once.
const BundleTable& builtinBundleTable();

// All take the manifest's raw objects.
bool bundleHasWorkload(const Json& workload, const std::string& platform,
                       const BundleTable& table = builtinBundleTable());
bool bundleHasVariant(const Json& variant, const std::string& platform,
                      const BundleTable& table = builtinBundleTable());
// A variant marked "validated": false ships only as "report_only": true.
bool shipsVariant(const Json& variant);

// The policy for loadSuite: bundleHasWorkload, then bundleHasVariant. The table is copied into it.
LoadPolicy slimPolicy(const std::string& platform, const BundleTable& table = builtinBundleTable());

}  // namespace ks
