// Opening a variant through the compiled-model cache in the data folder.
#pragma once

#include "backends/common/ksjson.h"
#include "backends/ort/session.h"
#include "backends/ort/target_def.h"

#include <string>

namespace ks_ort {

// Opens the variant on the target, from a cached compiled or optimized model where one applies.
Session* load_with_cache(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options);

// {"hits":h,"misses":m} of the cache for one run identifier.
std::string cache_memo_json(const std::string& run);

}  // namespace ks_ort
