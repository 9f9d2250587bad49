/*
 * Converts the shared window to JSON and back under the same two keys, so a written window reads
 * back equal.
 */
#include "core/measure/box_window.h"

#include "core/model/measure_config.h"

namespace ks {

JsonObject BoxWindow::toJson() const { return JsonObject{{"start_us", startUs}, {"end_us", endUs}}; }

BoxWindow BoxWindow::fromJson(const Json& o) {
  const config_json::Fields f{o, "box window"};
  BoxWindow w;
  w.startUs = f.integer("start_us");
  w.endUs = f.integer("end_us");
  return w;
}

}  // namespace ks
