/*
 * Writes JSON fragments through a ksjson::Writer: the first two functions add members to an object
 * the caller has opened and must close, while reason_json builds a complete object of its own.
 */
#include "backends/common/target_json.h"

namespace ksc {

void write_target_head(ksjson::Writer& w, const std::string& key, const std::string& role, const std::string& name,
                       const std::string& vendor, const std::vector<std::string>& precisions) {
  w.key("key");
  w.str(key);
  w.key("role");
  w.str(role);
  w.key("name");
  w.str(name);
  w.key("vendor");
  w.str(vendor);
  w.key("precisions");
  // An empty list still writes the member, as [].
  w.open('[');
  for (const std::string& p : precisions) w.str(p);
  w.close(']');
}

void write_device(ksjson::Writer& w, const std::string& kind, const std::string& model, const std::string& id) {
  w.key("device");
  w.open('{');
  w.key("kind");
  w.str(kind);
  w.key("model");
  w.str(model);
  w.key("id");
  w.str(id);
  w.close('}');
}

std::string reason_json(const std::string& why) {
  ksjson::Writer w('{');
  w.key("reason");
  w.str(why);
  w.close('}');
  return w.out;
}

}  // namespace ksc
