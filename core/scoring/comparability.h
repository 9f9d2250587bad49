// Whether a finished record may be compared with other runs, and every reason why not, in a fixed order.
#pragma once

#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/scoring/scoring_suite.h"

namespace ks {

struct RunConfig;

struct Comparability {
  bool comparable = true;            // exactly when `reasons` is empty
  std::vector<std::string> reasons;  // in the order the checks are made
};

// `record` is the result record built so far ("stopped", "system", "pack_verified", "scores").
// `largePeakReason` adds the desktop's "large-batch peak on every GPU" (for a configuration with
// large_peak set); the command line never passes it.
Comparability comparability(const Json& record, bool quick, const ScoringSuite& suite,
                            bool largePeakReason = false);
// The command line's form: from the run configuration's quick flag.
Comparability comparability(const Json& record, const RunConfig& config, const Suite& suite);
// The desktop's form: also names a large-batch peak on every GPU.
Comparability desktopComparability(const Json& record, const RunConfig& config, const Suite& suite);

}  // namespace ks
