#include "core/measure/box_window.h"

#include "core/model/measure_config.h"

namespace ks {

JsonObject BoxWindow::toJson() const { return JsonObject{{"start_us", startUs}, {"end_us", endUs}}; }

BoxWindow BoxWindow::fromJson(const Json& o) {
  using namespace config_json;
  const char* owner = "box window";
  BoxWindow w;
  w.startUs = integer(required(o, "start_us", owner), "start_us", owner);
  w.endUs = integer(required(o, "end_us", owner), "end_us", owner);
  return w;
}

}  // namespace ks
