// The runtime session options of a target: optimisation level, logging, profiling and the execution provider.
#pragma once

#include "backends/common/ksjson.h"
#include "backends/ort/ort_api.h"
#include "backends/ort/target_def.h"

#include <string>

namespace ks_ort {

// What session_options decides, before anything is handed to the runtime.
struct SessionOptionsPlan {
  enum class Append { kNone, kDevice, kShortName };
  GraphOptimizationLevel level = ORT_ENABLE_ALL;
  int log_severity = 3;
  std::string profile_prefix;   // empty: no profiling
  int intra_op_threads = 0;     // 0: the runtime's default
  OptionList config_entries;    // session configuration entries, in order
  Append append = Append::kNone;
  std::string provider;         // short name when appended by name
  OptionList provider_options;  // as passed: all pairs by device, first value per key by name
};

// Throws "execution provider <ep> needs the device API" when the provider cannot be appended.
// May create the CoreML cache folder below the options' data_dir.
SessionOptionsPlan plan_session_options(const TargetDef& target, const ksjson::Value& variant,
                                        const ksjson::Value& options, bool preoptimized);

// The runtime's session options for the plan above; throws the runtime's error.
SessionOptionsPtr session_options(const TargetDef& target, const ksjson::Value& variant,
                                  const ksjson::Value& options, bool preoptimized);

}  // namespace ks_ort
