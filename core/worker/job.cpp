#include "core/worker/job.h"

namespace ks {

JsonObject Job::toJson() const {
  return JsonObject{{"backend", backend},
                    {"target", target},
                    {"workload", workload},
                    {"variant_id", variantId},
                    {"cfg", cfg.toJson()},
                    {"rival_variant_id", rivalVariantId ? Json(*rivalVariantId) : Json(nullptr)}};
}

Job Job::fromJson(const Json& o) {
  using namespace config_json;
  const char* owner = "job";
  Job job;
  job.backend = text(required(o, "backend", owner), "backend", owner);
  job.target = text(required(o, "target", owner), "target", owner);
  job.workload = text(required(o, "workload", owner), "workload", owner);
  job.variantId = text(required(o, "variant_id", owner), "variant_id", owner);
  job.cfg = MeasureConfig::fromJson(required(o, "cfg", owner));
  if (const Json* rival = o.find("rival_variant_id"); rival != nullptr && !rival->isNull()) {
    job.rivalVariantId = text(*rival, "rival_variant_id", owner);
  }
  return job;
}

}  // namespace ks
