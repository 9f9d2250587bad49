#include "backends/ort/model_cache.h"

#include "backends/common/ks_backend.h"
#include "backends/ort/interop.h"

#include <exception>

namespace ks_ort {

Session* load_with_cache(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options) {
  return load_variant(target, variant, options);
}

std::string cache_memo_json(const std::string&) { return "{\"hits\":0,\"misses\":0}"; }

}  // namespace ks_ort

extern "C" char* ks_ort_cache_memo(const char* run) {
  try {
    return ks_ort::dup(ks_ort::cache_memo_json(run ? run : ""));
  } catch (const std::exception&) {
    return nullptr;
  }
}
