/*
 * Joins an event's type and its payload fields in one flat object.
 */
#include "core/model/run_events.h"

namespace ks {

Json EngineEvent::toJson() const {
  JsonObject out{{"event", type()}};
  for (auto& [k, v] : payload()) out.set(k, v);
  return Json(std::move(out));
}

}  // namespace ks
