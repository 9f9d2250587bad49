/*
 * Scores the attempts of one group. scoreBox keeps the attempts in which every card gave a numeric
 * "tops" and no gate failed, sums each across the cards, and reports the median sum next to the
 * sum of the solo peaks. With no such attempt it returns early with a null "tops" and a reason.
 */
#include "core/driver/box_score.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/stats/np_stats.h"

namespace ks {

namespace {

// An id without a colon comes back whole, since find then gives npos.
std::string backendOf(const std::string& target) { return target.substr(0, target.find(':')); }

double topsNumber(const Json& figures) {
  const Json* t = figures.find("tops");
  return t && t->isNumber() ? t->asDouble() : 0.0;
}

bool counted(const BoxAttempt& attempt, size_t cards) {
  if (attempt.size() != cards) return false;
  for (const std::optional<Json>& f : attempt) {
    if (!f || !f->isObject()) return false;
    const Json* tops = f->find("tops");
    if (!tops || !tops->isNumber()) return false;
    const Json* gate = f->find("gate_pass");
    // Only an explicit false rejects; a missing or non-boolean "gate_pass" lets the card count.
    if (gate && gate->isBool() && !gate->asBool()) return false;
  }
  return true;
}

}  // namespace

Json scoreBox(const std::vector<BoxCard>& cards, const std::vector<BoxAttempt>& attempts) {
  std::set<std::string> models;
  std::set<std::pair<std::string, std::string>> configs;
  JsonArray perCard;
  for (const BoxCard& c : cards) {
    models.insert(c.model);
    // The backend is part of the pair, so equal precisions on different backends still make the
    // config "mixed", though a uniform config shows just the precision.
    configs.insert({c.precision, backendOf(c.target)});
    perCard.push_back(c.toJson());
  }
  std::vector<const BoxAttempt*> kept;
  for (const BoxAttempt& a : attempts)
    if (counted(a, cards.size())) kept.push_back(&a);

  JsonObject out;
  out.set("cards", static_cast<int64_t>(cards.size()));
  out.set("pool", cards.empty() ? "" : cards.front().pool);
  out.set("model", models.size() == 1 ? *models.begin() : "mixed");
  out.set("config", configs.size() == 1 ? configs.begin()->first : "mixed");
  out.set("per_card", std::move(perCard));
  out.set("attempts", static_cast<int64_t>(attempts.size()));
  out.set("counted", static_cast<int64_t>(kept.size()));
  if (kept.empty()) {
    out.set("tops", nullptr);
    out.set("why", kBoxNoAttemptWhy);
    return Json(std::move(out));
  }
  std::vector<double> sums;
  for (const BoxAttempt* a : kept) {
    double sum = 0.0;
    for (const std::optional<Json>& f : *a) sum += topsNumber(*f);
    sums.push_back(sum);
  }
  const double tops = pyMedian(sums);
  double solo = 0.0;
  for (const BoxCard& c : cards) solo += c.soloTops;
  const auto [lo, hi] = std::minmax_element(sums.begin(), sums.end());
  JsonArray cardTops;
  // Each card's median is taken on its own, so these need not add up to the median of the sums.
  for (size_t j = 0; j < cards.size(); ++j) {
    std::vector<double> v;
    for (const BoxAttempt* a : kept) v.push_back(topsNumber(*(*a)[j]));
    cardTops.push_back(pyMedian(v));
  }
  out.set("tops", tops);
  out.set("solo_sum_tops", solo);
  // Solo peaks of 100 and 100 with a median sum of 190 give 95. A solo sum of zero gives null
  // instead of a division by zero.
  out.set("scaling_pct", solo > 0 ? Json(100.0 * tops / solo) : Json(nullptr));
  // A single attempt is never stable. Sums of 198, 200 and 201 spread by 3 / 200 = 0.015, within
  // the limit; tops > 0 guards the division.
  out.set("stable", kept.size() >= 2 && tops > 0 && (*hi - *lo) / tops <= kBoxStableSpread);
  out.set("card_tops", std::move(cardTops));
  return Json(std::move(out));
}

}  // namespace ks
