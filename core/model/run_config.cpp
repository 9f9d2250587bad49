/*
 * Converts run settings to and from JSON. toJson writes every setting, and fromJson reads that
 * form back, throwing on a wrong type but filling some absent keys with defaults. describe writes
 * a different, smaller block that fromJson is not meant to read: it leaves out the backend,
 * workload and target selections and adds some keys only when they differ from the default.
 */
#include "core/model/run_config.h"

#include "core/model/planner.h"
#include "core/model/suite.h"

namespace ks {
namespace {

const char* kOwner = "run configuration";

// An absent list becomes null and an empty one becomes [], so the two stay distinct when
// optTextList reads them back.
Json textListJson(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  JsonArray out;
  for (const std::string& s : *list) out.emplace_back(s);
  return Json(std::move(out));
}

// Wrapping the list in an optional selects the overload above; passing it bare would call this
// function again without end.
Json textListJson(const std::vector<std::string>& list) { return textListJson(std::optional(list)); }

// The first item that is not a text rejects the whole list, so no partly read list reaches the
// config.
std::vector<std::string> textList(const Json& v, const char* key) {
  if (!v.isArray()) throw JsonTypeError(std::string(kOwner) + ": \"" + key + "\" must be a list of texts, not " + v.typeName());
  std::vector<std::string> out;
  for (const Json& item : v.asArray()) {
    if (!item.isString())
      throw JsonTypeError(std::string(kOwner) + ": \"" + key + "\" must be a list of texts; it holds a " + item.typeName());
    out.push_back(item.asString());
  }
  return out;
}

// A missing key and an explicit null both mean absent, while an empty list stays present and
// empty.
std::optional<std::vector<std::string>> optTextList(const Json& o, const char* key) {
  const Json* v = o.find(key);
  if (!v || v->isNull()) return std::nullopt;
  return textList(*v, key);
}

}  // namespace

Json RunConfig::toJson() const {
  return Json::object({{"backends", textListJson(backends)},
                       {"workloads", textListJson(workloads)},
                       {"roles", textListJson(roles)},
                       {"targets", textListJson(targets)},
                       {"measure", measure.toJson()},
                       {"quick", quick},
                       {"isolation", isolation},
                       {"extras", extras},
                       {"repeats", repeats},
                       {"repeat_seconds", repeatSeconds},
                       {"network_seconds", networkSeconds},
                       {"peak", peak},
                       {"include_known_crashes", includeKnownCrashes},
                       {"variants", textListJson(variants)},
                       {"mode", mode},
                       {"ladder", ladder},
                       {"large_peak", largePeak}});
}

// Keys read through f are required. Those looked up with find may be missing or null, and then
// take a fallback.
RunConfig RunConfig::fromJson(const Json& o) {
  using namespace config_json;
  const Fields f{o, kOwner};
  RunConfig c;
  c.backends = optTextList(o, "backends");
  c.workloads = optTextList(o, "workloads");
  c.roles = textList(f.at("roles"), "roles");
  c.targets = optTextList(o, "targets");
  c.measure = MeasureConfig::fromJson(f.at("measure"));
  c.quick = f.boolean("quick");
  c.isolation = f.text("isolation");
  c.extras = f.boolean("extras");
  c.repeats = f.integer("repeats");
  c.repeatSeconds = f.number("repeat_seconds");
  const Json* ns = o.find("network_seconds");
  // Falls back to the repeat_seconds just read, not to the member's default of 1.0, so
  // repeatSeconds must be set first: with repeat_seconds 3.0 and no network_seconds, both become
  // 3.0.
  c.networkSeconds = (ns && !ns->isNull()) ? number(*ns, "network_seconds", kOwner) : c.repeatSeconds;
  c.peak = f.boolean("peak");
  c.includeKnownCrashes = f.boolean("include_known_crashes");
  c.variants = optTextList(o, "variants");
  // From here on, a missing or null key leaves the struct's own initial value, such as "benchmark"
  // for the mode.
  if (const Json* m = o.find("mode"); m && !m->isNull()) c.mode = text(*m, "mode", kOwner);
  if (const Json* l = o.find("ladder"); l && !l->isNull()) c.ladder = text(*l, "ladder", kOwner);
  if (const Json* lp = o.find("large_peak"); lp && !lp->isNull()) c.largePeak = boolean(*lp, "large_peak", kOwner);
  return c;
}

Json RunConfig::describe(const Suite& suite) const {
  Json d = Json::object({{"quick", quick},
                         {"min_seconds", measure.minSeconds},
                         {"min_iters", measure.minIters},
                         {"probes", measure.probes},
                         {"roles", textListJson(roles)},
                         {"extras", extras},
                         {"repeats", repeats},
                         {"repeat_seconds", repeatSeconds},
                         {"network_seconds", networkSeconds},
                         {"peak", peak ? describePeak(suite) : Json()},
                         {"isolation", isolation},
                         {"mode", mode}});
  // These keys appear only when the setting departs from its default, so a run with no variant
  // list, ladder "all" and no large peak tests has none of them in its block.
  if (variants) d.set("variants", textListJson(variants));
  if (ladder != "all") d.set("ladder", ladder);
  if (largePeak) d.set("large_peak", true);
  return d;
}

// Starts from a full copy, so a field added to RunConfig later is carried over without a change
// here. An absent member of Changes means keep the current value.
RunConfig RunConfig::copyWith(const Changes& c) const {
  RunConfig r = *this;
  if (c.isolation) r.isolation = *c.isolation;
  if (c.ladder) r.ladder = *c.ladder;
  if (c.repeats) r.repeats = *c.repeats;
  return r;
}

}  // namespace ks
