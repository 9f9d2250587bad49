/*
 * Works out what a run will measure, in two stages, and sums up the result. discover() asks the
 * backends what can run here and yields backend and target pairs; plan() crosses those pairs with
 * the suite's workloads and variants to give ordered steps. planCounts() then tallies steps in
 * their JSON form, and describePeak() condenses the suite's peak workloads.
 */
#include "core/model/planner.h"

#include <algorithm>
#include <exception>

#include "core/model/precision_ladder.h"
#include "core/model/record_fields.h"
#include "core/model/stopped.h"

namespace ks {
namespace {

bool holds(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

Discovery discover(const RunConfig& config, const std::vector<std::shared_ptr<Backend>>& backends) {
  Discovery out;
  for (const auto& backend : backends) {
    const std::string name = backend->name();
    // Tested before available(), so a backend the user did not choose is not probed and leaves no
    // note.
    if (config.backends && !holds(*config.backends, name)) continue;
    bool ok = false;
    try {
      ok = backend->available();
      if (!ok) out.notes.push_back(name + ": " + backend->reason().value_or("no targets"));
    } catch (const Stopped&) {
      throw;
    } catch (const std::exception& e) {
      out.notes.push_back(name + ": " + e.what());
      continue;
    }
    if (!ok) continue;
    out.available.push_back(backend);
    for (const Target& t : backend->targets()) {
      // Explicit target ids replace the role filter rather than narrowing it.
      bool chosen = config.targets ? holds(*config.targets, t.id()) : holds(config.roles, t.role);
      if (chosen) out.pairs.push_back({backend, t});
    }
  }
  return out;
}

std::vector<Step> plan(const RunConfig& config, const Suite& suite, const std::vector<BackendTarget>& pairs) {
  // Two passes put peak workloads first and keep the suite's order within each group.
  std::vector<WorkloadPtr> ordered;
  for (const WorkloadPtr& w : suite.workloads)
    if (w->isPeak()) ordered.push_back(w);
  for (const WorkloadPtr& w : suite.workloads)
    if (!w->isPeak()) ordered.push_back(w);

  const bool filtered = config.workloads && !config.workloads->empty();
  std::vector<Step> steps;
  for (const WorkloadPtr& w : ordered) {
    // Peak workloads need the peak setting even when named in the filter. Others named there run
    // even if unscored; without a filter, unscored ones need `extras`.
    if (w->isPeak()) {
      if (!config.peak) continue;
      if (filtered && !holds(*config.workloads, w->id)) continue;
    } else if (filtered) {
      if (!holds(*config.workloads, w->id)) continue;
    } else if (!w->scored && !config.extras) {
      continue;
    }
    if (!w->anyVariantMayRun()) continue;
    const bool repeated = (w->scored || w->isPeak()) && !config.quick;

    int64_t repeats = 1, minRepeats = 1;
    if (repeated) {
      // Peaks get extra attempts: a setting of 3 gives 2 * 3 - 1 = 5, while 1 stays 1. The next
      // line lifts zero or negative settings to 1.
      repeats = (w->isPeak() && config.repeats > 1) ? 2 * config.repeats - 1 : config.repeats;
      repeats = std::max<int64_t>(repeats, 1);
      // The minimum is capped by the repeats: a peak with setting 2 has 3 repeats, so its minimum
      // is 3, not 5.
      minRepeats = std::min<int64_t>(repeats, w->isPeak() ? 5 : 3);
    }

    for (const BackendTarget& pair : pairs) {
      const Target& t = pair.target;
      // Large workloads run on discrete GPUs; `largePeak` opens them to other targets with the GPU
      // role as well.
      if (w->isLarge() && !(t.device.kind == "dgpu" || (config.largePeak && t.role == "gpu"))) continue;
      std::vector<Variant> variants = selectVariants(*w, *pair.backend, t);
      if (config.ladder == "default") variants = onLadder(*w, pair.backend->name(), t, variants);
      for (const Variant& v : variants) {
        // A filter entry may be a bare variant id, which matches on every target, or
        // "target@variant", which matches on one.
        if (config.variants && !holds(*config.variants, v.id) && !holds(*config.variants, t.id() + "@" + v.id))
          continue;
        steps.push_back(Step{w, pair.backend, t, v, repeats, minRepeats, 1});
      }
    }
  }
  return steps;
}

std::vector<PlanCount> planCounts(const std::vector<Json>& steps) {
  std::vector<std::pair<std::string, PlanCount>> groups;
  PlanCount total{"Total"};
  for (const Json& s : steps) {
    Json target = targetOf(s);
    // A target that is not a text is grouped by its JSON dump, so such steps still land in a
    // group.
    std::string key = target.isString() ? target.asString() : target.dump();
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (it == groups.end()) {
      Json name = s.get("target_name");
      groups.push_back({key, PlanCount{name.isString() ? name.asString() : key}});
      // push_back may move the vector's storage, so the iterator is taken anew.
      it = groups.end() - 1;
    }
    int64_t attempts = 1;
    if (const Json* r = s.find("repeats"); r) {
      if (!r->isInt()) throw JsonTypeError(std::string("plan step: \"repeats\" must be an integer, not ") + r->typeName());
      attempts = r->asInt();
    }
    Json kind = s.get("kind");
    // Each step is added to its group and to the total in the same pass, which keeps the two in
    // agreement. Two steps with repeats 5 and 3 add 8 to maxAttempts.
    for (PlanCount* c : {&it->second, &total}) {
      if (kind.isString() && kind.asString() == "peak") ++c->peak;
      else ++c->networks;
      ++c->steps;
      c->maxAttempts += attempts;
    }
  }
  std::vector<PlanCount> out;
  for (auto& g : groups) out.push_back(std::move(g.second));
  // Groups come out in order of first appearance with the total last; an empty plan yields just
  // the total.
  out.push_back(total);
  return out;
}

Json describePeak(const Suite& suite) {
  JsonArray shapes;
  JsonObject formats;
  for (const WorkloadPtr& w : suite.peak()) {
    if (w->shape) {
      JsonArray dims;
      for (int64_t d : *w->shape) dims.emplace_back(d);
      shapes.emplace_back(std::move(dims));
    } else {
      // A null holds the place of a workload without a shape, so the list keeps one entry for each
      // peak workload.
      shapes.emplace_back(nullptr);
    }
    for (const Variant& v : w->variants) {
      // Indexing creates the member on first use as null, which the next line turns into a list.
      Json& list = formats[v.format];
      if (list.isNull()) list = Json::array();
      bool seen = false;
      // Precisions are listed once per format, in the order first met, even when several workloads
      // share them.
      for (const Json& p : list.asArray()) seen = seen || p.asString() == v.precision;
      if (!seen) list.push_back(v.precision);
    }
  }
  return Json::object({{"version", suite.peakVersion ? Json(*suite.peakVersion) : Json()},
                       {"shapes", Json(std::move(shapes))},
                       {"formats", Json(std::move(formats))}});
}

}  // namespace ks
