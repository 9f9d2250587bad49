// Opening a variant through the compiled-model cache in the data folder: EP-context models for compiling
// providers, optimized models on request, each tied to its source and runtime by a sidecar stamp.
#pragma once

#include "backends/common/ksjson.h"
#include "backends/ort/session.h"
#include "backends/ort/target_def.h"

#include <filesystem>
#include <functional>
#include <string>

namespace ks_ort {

// Opens the variant on the target, from a cached compiled or optimized model where one applies.
Session* load_with_cache(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options);

// A session from the optimized-model cache, or null when that cache cannot serve this call.
Session* load_optimized(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options);

// Paths of the cached files; empty when nothing can be cached. Computing one creates the cache folder.
std::filesystem::path ctx_cache_path(const TargetDef& target, const ksjson::Value& variant,
                                     const ksjson::Value& options);
std::filesystem::path optimized_cache_path(const TargetDef& target, const ksjson::Value& variant,
                                           const ksjson::Value& options);

std::string runtime_tag(const TargetDef& target);
std::string optimized_tag(const TargetDef& target);

// The name of this thread's build output for a cached file.
std::filesystem::path partial_path(const std::filesystem::path& cached);

// Compiles `in` into the EP-context model `out`; the runtime's compile interface unless a test replaces it.
// Returns false when the runtime has no compile interface.
using CompileStep = std::function<bool(const TargetDef&, const ksjson::Value& variant, const ksjson::Value& options,
                                       const std::string& in, const std::string& out)>;
CompileStep& compile_step();

// Forgets which providers were blocked from the caches in this process (tests only).
void reset_cache_blocks();

// {"hits":h,"misses":m} of the cache memo for one run identifier.
std::string cache_memo_json(const std::string& run);

}  // namespace ks_ort
