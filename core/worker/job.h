// One measurement request that an executor turns into an attempt result.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/model/measure_config.h"
#include "core/tensor/npz.h"

namespace ks {

struct Job {
  std::string backend;   // backend name
  std::string target;    // backend name and target key joined by ":"
  std::string workload;  // workload id
  std::string variantId;
  MeasureConfig cfg;
  // Reference outputs that replace the workload's reference file; never part of the JSON form.
  std::optional<NDArrayMap> reference;
  // Variant the deep probes measure for comparison.
  std::optional<std::string> rivalVariantId;

  // "backend", "target", "workload", "variant_id", "cfg", "rival_variant_id" (null when absent).
  JsonObject toJson() const;
  // The four texts and "cfg" are required, "rival_variant_id" may be a text, null or absent; a missing
  // or wrongly typed key throws JsonTypeError naming it. The reference is none.
  static Job fromJson(const Json& object);
};

}  // namespace ks
