/*
 * Turns a backend's JSON target items into Target values and derives unit ids and role labels from
 * them. Required fields go through helpers that throw with the backend's name, whereas optional
 * fields of the wrong type are treated as missing. A device description that cannot be used is
 * replaced by one made from the role, so a parsed target has a device either way.
 */
#include "core/model/target.h"

#include <stdexcept>

namespace ks {
namespace {

bool isDeviceKind(const std::string& k) {
  return k == "cpu" || k == "igpu" || k == "gpu" || k == "dgpu" || k == "npu";
}

// A value of another type gives the same empty text as a missing key.
std::string optionalText(const Json& o, const char* key) {
  const Json* v = o.find(key);
  return (v && v->isString()) ? v->asString() : std::string();
}

[[noreturn]] void badItem(const std::string& backend, const std::string& what) {
  throw std::runtime_error("target list of " + backend + ": " + what);
}

const Json& required(const std::string& backend, const Json& item, const char* key) {
  const Json* v = item.find(key);
  if (!v) badItem(backend, std::string("a target lacks \"") + key + "\"");
  return *v;
}

std::string requiredText(const std::string& backend, const Json& item, const char* key) {
  const Json& v = required(backend, item, key);
  if (!v.isString()) badItem(backend, std::string("\"") + key + "\" must be a text, not " + v.typeName());
  return v.asString();
}

}  // namespace

Json TargetDevice::toJson() const { return Json::object({{"kind", kind}, {"model", model}, {"id", id}}); }

// Reports an unusable device as absent instead of throwing, which lets fromListItem substitute its
// own.
std::optional<TargetDevice> TargetDevice::fromJson(const Json& value) {
  if (!value.isObject()) return std::nullopt;
  const Json* kind = value.find("kind");
  if (!kind || !kind->isString() || !isDeviceKind(kind->asString())) return std::nullopt;
  return TargetDevice{kind->asString(), optionalText(value, "model"), optionalText(value, "id")};
}

// The cpu role wins over any device id, so CPU targets share one unit. Otherwise a non-empty id
// decides: a gpu role with id "x1" gives "x1", and with an empty id gives "gpu".
std::string unitOf(const std::string& role, const std::optional<TargetDevice>& device) {
  if (role == "cpu") return "cpu";
  if (device && !device->id.empty()) return device->id;
  return role;
}

std::optional<std::string> roleLabel(const Json& role) {
  if (!role.isString()) return std::nullopt;
  const std::string& r = role.asString();
  if (r == "cpu") return "CPU";
  if (r == "gpu") return "GPU";
  if (r == "npu") return "NPU";
  return std::nullopt;
}

bool Target::isAuto() const {
  const Json* a = options.find("auto");
  // Only a JSON true counts; a text "true" or a number 1 does not.
  return a && a->isBool() && a->asBool();
}

std::optional<std::string> Target::ep() const {
  const Json* e = options.find("ep");
  if (e && e->isString()) return e->asString();
  return std::nullopt;
}

Target Target::fromListItem(const std::string& backend, const Json& item) {
  if (!item.isObject()) badItem(backend, std::string("a target must be an object, not ") + item.typeName());
  Target t;
  t.backend = backend;
  t.key = requiredText(backend, item, "key");
  t.role = requiredText(backend, item, "role");
  t.name = requiredText(backend, item, "name");
  const Json& precisions = required(backend, item, "precisions");
  if (!precisions.isArray()) badItem(backend, "\"precisions\" must be a list of texts");
  // An empty list passes, leaving the target with no precisions.
  for (const Json& p : precisions.asArray()) {
    if (!p.isString()) badItem(backend, "\"precisions\" must be a list of texts");
    t.precisions.push_back(p.asString());
  }
  t.vendor = optionalText(item, "vendor");
  if (const Json* o = item.find("options"); o && o->isObject()) t.options = o->asObject();
  if (auto d = TargetDevice::fromJson(item.get("device"))) {
    t.device = *d;
  } else {
    // The empty id makes unitOf fall back to the role, so such targets of one role are grouped
    // together.
    t.device = TargetDevice{t.role, "", ""};
  }
  return t;
}

}  // namespace ks
