/*
 * Turns one planned step into its JSON record: identity fields are copied from the step, its
 * target and its variant, then the outcome is settled by priority. A skip reason comes first, then
 * an error inside the stats, then the caller's error text.
 */
#include "core/measure/result_entry.h"

namespace ks {

namespace {

Json optionalText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json buildEntry(const Step& step, const std::optional<Json>& stats, const std::optional<std::string>& error,
                const std::optional<std::string>& skipped) {
  const Variant& v = step.variant;
  JsonObject e;
  e.set("workload", step.workload->id);
  e.set("kind", step.workload->kind);
  e.set("target", step.target.id());
  e.set("backend", step.backend ? step.backend->name() : step.target.backend);
  e.set("role", step.target.role);
  e.set("precision", v.precision);
  e.set("variant", v.tag());
  e.set("variant_id", v.id);
  e.set("division", v.division);
  e.set("act", v.act);
  e.set("weights", v.weights);
  e.set("sha256", optionalText(v.sha256));
  e.set("validated", v.validated);
  e.set("quant", optionalText(v.quant));
  e.set("stats", stats ? *stats : Json(nullptr));
  if (skipped) {
    e.set("skipped", *skipped);
    return Json(std::move(e));
  }
  // With stats present the `error` argument is ignored, so stats whose "error" is missing, null or
  // "" give an entry without an "error" key.
  if (stats) {
    const Json* err = stats->find("error");
    // A non-text error (a number, say) is still a failure the entry must show.
    if (err && !err->isNull() && !(err->isString() && err->asString().empty())) {
      e.set("error", *err);
    }
  } else {
    e.set("error", error ? *error : std::string("failed to load or run"));
  }
  return Json(std::move(e));
}

}  // namespace ks
