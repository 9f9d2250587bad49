/*
 * Converts measurement settings to and from JSON and makes altered copies of them. Reading goes
 * through Fields, which finds each key with required() and hands the value to the reader for its
 * type. Each of these throws JsonTypeError naming the owner and, for a field, the key.
 */
#include "core/model/measure_config.h"

namespace ks {
namespace config_json {

[[noreturn]] static void bad(const char* owner, const char* key, const char* want, const Json& v) {
  throw JsonTypeError(std::string(owner) + ": \"" + key + "\" must be " + want + ", not " + v.typeName());
}

const Json& required(const Json& object, const char* key, const char* owner) {
  // Checked on every lookup, so a non-object fails at the first field read.
  if (!object.isObject()) throw JsonTypeError(std::string(owner) + " must be an object, not " + object.typeName());
  const Json* v = object.find(key);
  if (!v) throw JsonTypeError(std::string(owner) + ": missing \"" + key + "\"");
  return *v;
}
double number(const Json& v, const char* key, const char* owner) {
  if (!v.isNumber()) bad(owner, key, "a number", v);
  return v.asDouble();
}
int64_t integer(const Json& v, const char* key, const char* owner) {
  if (!v.isInt()) bad(owner, key, "an integer", v);
  return v.asInt();
}
bool boolean(const Json& v, const char* key, const char* owner) {
  if (!v.isBool()) bad(owner, key, "a bool", v);
  return v.asBool();
}
// The result refers to text held by `v`, so that value must outlive it.
const std::string& text(const Json& v, const char* key, const char* owner) {
  if (!v.isString()) bad(owner, key, "a text", v);
  return v.asString();
}

}  // namespace config_json

Json MeasureConfig::toJson() const {
  Json j = Json::object({{"min_seconds", minSeconds},
                         {"min_iters", minIters},
                         {"max_iters", maxIters},
                         {"warmup_iters", warmupIters},
                         {"probes", probes},
                         {"eval", eval},
                         {"rotate_k", rotateK}});
  // Left out when false; fromJson reads absence as false, so the setting survives the round trip.
  if (prepareOnly) j.set("prepare_only", true);
  return j;
}

MeasureConfig MeasureConfig::fromJson(const Json& o) {
  const config_json::Fields f{o, "measure configuration"};
  MeasureConfig m;
  m.minSeconds = f.number("min_seconds");
  m.minIters = f.integer("min_iters");
  m.maxIters = f.integer("max_iters");
  m.warmupIters = f.integer("warmup_iters");
  m.probes = f.text("probes");
  m.eval = f.boolean("eval");
  m.rotateK = f.integer("rotate_k");
  // Unlike the keys above, a missing, null or non-bool value gives false here instead of an error.
  const Json* p = o.find("prepare_only");
  m.prepareOnly = p && p->isBool() && p->asBool();
  return m;
}

MeasureConfig MeasureConfig::copyWith(const Changes& c) const {
  // Starts from a full copy, so unset changes keep their values. Changes has no member for
  // maxIters or rotateK, which therefore carry over as they are.
  MeasureConfig m = *this;
  if (c.minSeconds) m.minSeconds = *c.minSeconds;
  if (c.minIters) m.minIters = *c.minIters;
  if (c.warmupIters) m.warmupIters = *c.warmupIters;
  if (c.probes) m.probes = *c.probes;
  if (c.eval) m.eval = *c.eval;
  if (c.prepareOnly) m.prepareOnly = *c.prepareOnly;
  return m;
}

}  // namespace ks
