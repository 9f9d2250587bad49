/*
 * Turns a backend and its targets into JSON. Availability is asked first, and targets and versions
 * are queried only when it is true; otherwise both stay empty and the reason says why.
 */
#include "engine/worker/describe_backend.h"

#include <exception>

namespace ks {

JsonObject targetToJson(const Target& t) {
  JsonArray precisions;
  for (const auto& p : t.precisions) precisions.emplace_back(p);
  return JsonObject{{"backend", t.backend},         {"key", t.key},       {"role", t.role},
                    {"name", t.name},               {"precisions", precisions}, {"vendor", t.vendor},
                    {"options", Json(t.options)},   {"device", t.device.toJson()}};
}

JsonObject describeBackend(Backend& backend) {
  JsonObject o{{"name", backend.name()}, {"format", backend.format()}, {"spec", backend.name()}};
  bool available = false;
  Json reason;
  try {
    available = backend.available();
    // An unavailable backend that gives no reason is reported as "no targets"; one that throws is
    // reported as unavailable with the exception's text.
    if (!available) reason = backend.reason() ? Json(*backend.reason()) : Json("no targets");
  } catch (const std::exception& e) {
    reason = Json(e.what());
  }
  JsonArray targets;
  JsonObject versions;
  if (available) {
    for (const Target& t : backend.targets()) targets.emplace_back(targetToJson(t));
    versions = backend.versions();
  }
  o.set("available", available);
  o.set("reason", reason);
  o.set("targets", Json(std::move(targets)));
  o.set("versions", Json(std::move(versions)));
  return o;
}

}  // namespace ks
