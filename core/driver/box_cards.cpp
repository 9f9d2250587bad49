/*
 * Picks the cards to be measured together. boxCards walks the scored targets, keeps those with a
 * numeric peak, a known unit and pool and a matching peak entry, and sorts them into groups by
 * role and pool. A group holds one card per unit, the one with the highest solo figure, and groups
 * of fewer than two cards are dropped before the rest get their keys.
 */
#include "core/driver/box_cards.h"

#include <algorithm>
#include <cctype>
#include <cmath>


namespace ks {

namespace {

// Null for a non-object, a missing key or a non-string value, so callers need one check. The
// pointer refers into the object and must not outlive it.
const std::string* textAt(const Json& object, std::string_view key) {
  const Json* v = object.isObject() ? object.find(key) : nullptr;
  return v && v->isString() ? &v->asString() : nullptr;
}

}  // namespace

Json BoxCard::toJson() const {
  return Json::object({{"target", target},
                       {"unit", unit},
                       {"model", model},
                       {"workload", workload},
                       {"variant_id", variantId},
                       {"precision", precision},
                       {"solo_tops", soloTops}});
}

BoxGroups boxCards(const JsonArray& entries, const Json& scores, const BoxTargetMaps& maps) {
  struct Group {
    std::string role, pool;
    std::vector<BoxCard> cards;  // one per unit, in order of first appearance
  };
  std::vector<Group> groups;
  const Json* targets = scores.isObject() ? scores.find("targets") : nullptr;
  if (targets && targets->isObject()) {
    for (const auto& [targetId, value] : targets->asObject()) {
      const std::string* role = textAt(value, "role");
      if (!role || *role == "cpu") continue;
      const Json* peak = value.find("peak");
      if (!peak || !peak->isObject()) continue;
      const Json* tops = peak->find("tops");
      if (!tops || !tops->isNumber()) continue;
      auto unit = maps.unit.find(targetId);
      auto pool = maps.pool.find(targetId);
      // A pool entry may be present yet empty, which also leaves the target out.
      if (unit == maps.unit.end() || pool == maps.pool.end() || !pool->second) continue;
      const std::string* peakWorkload = textAt(*peak, "workload");
      const std::string* peakPrecision = textAt(*peak, "precision");
      // The first peak entry with the same target, workload and precision supplies the variant id.
      // A peak that lacks its workload or precision matches nothing and yields no card.
      const Json* match = nullptr;
      for (const Json& e : entries) {
        const std::string* t = textAt(e, "target");
        const std::string* k = textAt(e, "kind");
        const std::string* w = textAt(e, "workload");
        const std::string* p = textAt(e, "precision");
        if (t && *t == targetId && k && *k == "peak" && w && peakWorkload && *w == *peakWorkload && p &&
            peakPrecision && *p == *peakPrecision) {
          match = &e;
          break;
        }
      }
      if (!match) continue;
      BoxCard card;
      card.role = *role;
      card.target = targetId;
      card.unit = unit->second;
      card.workload = peakWorkload ? *peakWorkload : "";
      const std::string* vid = textAt(*match, "variant_id");
      card.variantId = vid ? *vid : "";
      card.precision = peakPrecision ? *peakPrecision : "";
      auto model = maps.model.find(targetId);
      card.model = model == maps.model.end() ? "" : model->second;
      card.pool = *pool->second;
      card.soloTops = tops->asDouble();

      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](const Group& x) { return x.role == card.role && x.pool == card.pool; });
      if (g == groups.end()) {
        groups.push_back({card.role, card.pool, {}});
        g = groups.end() - 1;
      }
      // Several targets may name the same unit; a second entry would make one card count twice
      // toward the group.
      auto same = std::find_if(g->cards.begin(), g->cards.end(), [&](const BoxCard& c) { return c.unit == card.unit; });
      if (same == g->cards.end())
        g->cards.push_back(std::move(card));
      else if (card.soloTops > same->soloTops)  // a tie or a NaN keeps the first
        *same = std::move(card);
    }
  }
  // Pointers into groups stay valid because groups no longer grows from here on.
  std::vector<Group*> kept;
  for (Group& g : groups)
    if (g.cards.size() >= 2) kept.push_back(&g);
  BoxGroups out;
  for (Group* g : kept) {
    const auto sameRole = std::count_if(kept.begin(), kept.end(), [&](const Group* x) { return x->role == g->role; });
    // With role "gpu" kept in pools a and b the keys are "gpu-a" and "gpu-b". Had pool b held a
    // single card, it would be gone by now and the key would be plain "gpu".
    std::string key = sameRole > 1 ? g->role + "-" + g->pool : g->role;
    // Stable, so cards with equal cardNo keep the order in which their units first appeared.
    std::stable_sort(g->cards.begin(), g->cards.end(),
                     [](const BoxCard& a, const BoxCard& b) { return cardNo(a.unit) < cardNo(b.unit); });
    out.emplace_back(std::move(key), std::move(g->cards));
  }
  return out;
}

}  // namespace ks
