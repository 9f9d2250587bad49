/*
 * Converts a job to and from JSON; the process executor adds a "type" to this form to make its
 * "job" and "box" messages.
 */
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
  const config_json::Fields f{o, "job"};
  Job job;
  job.backend = f.text("backend");
  job.target = f.text("target");
  job.workload = f.text("workload");
  job.variantId = f.text("variant_id");
  job.cfg = MeasureConfig::fromJson(f.at("cfg"));
  // Null and absent both leave the rival empty, so what toJson writes for a job without one reads
  // back the same.
  if (const Json* rival = o.find("rival_variant_id"); rival != nullptr && !rival->isNull()) {
    job.rivalVariantId = config_json::text(*rival, "rival_variant_id", f.owner);
  }
  return job;
}

}  // namespace ks
