/*
 * Renders a planned step as JSON and as a display label. toJson extends key(), so the identity
 * fields agree in both forms.
 */
#include "core/model/step.h"

namespace ks {

// Leaves out the attempt, so all attempts of one step share a key, while a different repeats value
// makes a different key.
Json Step::key() const {
  return Json::object({{"workload", workload->id},
                       {"backend", backend->name()},
                       {"target", target.id()},
                       {"variant_id", variant.id},
                       {"repeats", repeats}});
}

Json Step::toJson() const {
  Json j = key();
  j.set("workload_name", workload->name);
  j.set("kind", workload->kind);
  j.set("target_name", target.name);
  j.set("role", target.role);
  j.set("unit", unitOf(target.role, target.device));
  j.set("device", target.device.toJson());
  j.set("precision", variant.precision);
  j.set("attempt", attempt);
  j.set("min_repeats", minRepeats);
  j.set("label", label());
  return j;
}

std::string Step::label() const {
  return workload->name + " \u00b7 " + target.name + " \u00b7 " + variant.precision;
}

}  // namespace ks
