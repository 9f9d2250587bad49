#include "core/views/card_views.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <utility>

#include "core/model/card_identity.h"
#include "core/encoding/ascii_text.h"
#include "core/json/exact_rational.h"
#include "core/json/py_text.h"
#include "core/model/target.h"
#include "core/stats/np_stats.h"
#include "core/views/units.h"

namespace ks {

namespace {

const Json& objectOr(const Json& v, std::string_view key, const Json& empty) {
  const Json* x = v.isObject() ? v.find(key) : nullptr;
  return x && x->isObject() ? *x : empty;
}

std::optional<double> numberAt(const Json& v, std::string_view key) {
  const Json* x = v.isObject() ? v.find(key) : nullptr;
  if (x && x->isNumber()) return x->asDouble();
  return std::nullopt;
}

// Insertion-ordered map keyed by unit id.
template <class V>
struct Ordered {
  std::vector<std::pair<std::string, V>> items;
  V* find(const std::string& k) {
    for (auto& [key, v] : items)
      if (key == k) return &v;
    return nullptr;
  }
  V& operator[](const std::string& k) {
    if (V* v = find(k)) return *v;
    items.emplace_back(k, V{});
    return items.back().second;
  }
};

struct Best {
  std::string target;
  std::optional<double> tops;
};

std::optional<double> pctOfPeers(std::optional<double> own, const std::vector<double>& peers) {
  if (!own || peers.size() < 2) return std::nullopt;
  const double median = pyMedian(peers);
  if (!(median > 0)) return std::nullopt;
  return *own * 100 / median;
}

}  // namespace

std::optional<double> CardRow::worstPct() const {
  if (soloPct && boxPct) return std::min(*soloPct, *boxPct);
  if (soloPct) return soloPct;
  return boxPct;
}

std::string roleLabelOf(const std::string& role) {
  if (role == "cpu") return "CPU";
  if (role == "gpu") return "GPU";
  if (role == "npu") return "NPU";
  return upper(role);
}

std::string vendorLabel(const std::string& pool) {
  if (pool == "nvidia") return "NVIDIA";
  if (pool == "amd") return "AMD";
  if (pool == "intel") return "Intel";
  return pool;
}

std::string fixedHalfUp(double x, int n) {
  if (!std::isfinite(x)) return pyFixed(x, n);
  ExactRational r = exactRational(std::fabs(x));
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(std::max(n, 0)));
  mpz_class twice = 2 * r.den;
  mpz_class q = (2 * r.num * scale + r.den) / twice;  // floor(v + 1/2) for v >= 0
  std::string d = q.get_str();
  if (d.size() < static_cast<size_t>(n) + 1) d.insert(0, static_cast<size_t>(n) + 1 - d.size(), '0');
  std::string out = std::signbit(x) && q != 0 ? "-" : "";
  out.append(d, 0, d.size() - static_cast<size_t>(n));
  if (n > 0) out += "." + d.substr(d.size() - static_cast<size_t>(n));
  return out;
}

std::vector<CardsView> cardsViews(const Json& record) {
  const Json empty = Json::object();
  const Json& scores = objectOr(record, "scores", empty);
  const Json& targetScores = objectOr(scores, "targets", empty);
  const Json& boxBlocks = objectOr(scores, "box", empty);
  const UnitMap units = unitByTarget(record);

  std::map<std::string, std::optional<std::string>> poolOf;
  const Json* targets = record.isObject() ? record.find("targets") : nullptr;
  if (targets && targets->isArray()) {
    for (const Json& t : targets->asArray()) {
      if (!t.isObject()) continue;
      const Json* id = t.find("id");
      const Json* role = t.find("role");
      if (!id || !id->isString() || !role || !role->isString()) continue;
      const Json* device = t.find("device");
      poolOf[id->asString()] = boxPool(role->asString(), device ? TargetDevice::fromJson(*device) : std::nullopt);
    }
  }

  std::vector<CardsView> views;
  for (const std::string role : {"gpu", "npu"}) {
    Ordered<Best> best;
    Ordered<std::optional<std::string>> unitPool;
    std::map<std::string, const Unit*> unitById;
    for (const auto& [targetId, value] : targetScores.asObject()) {
      const Json* r = value.isObject() ? value.find("role") : nullptr;
      if (!r || !r->isString() || r->asString() != role) continue;
      const Unit* unit = findUnit(units, targetId);
      if (!unit) continue;
      unitById[unit->id] = unit;
      std::optional<double> tops = numberAt(objectOr(value, "peak", empty), "tops");
      Best* have = best.find(unit->id);
      if (!have)
        best[unit->id] = {targetId, tops};
      else if (tops && (!have->tops || *have->tops < *tops))
        *have = {targetId, tops};
      auto p = poolOf.find(targetId);
      unitPool[unit->id] = p == poolOf.end() ? std::nullopt : p->second;
    }

    std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> groups;
    {
      Ordered<std::vector<std::string>> byPool;
      for (const auto& [unit, pool] : unitPool.items)
        if (pool) byPool[*pool].push_back(unit);
      for (auto& [pool, list] : byPool.items)
        if (list.size() >= 2) groups.emplace_back(pool, list);
    }
    if (groups.empty()) {
      const Json* bare = boxBlocks.find(role);
      if (bare && bare->isObject() && !bare->asObject().empty() && best.items.size() >= 2) {
        std::vector<std::string> all;
        for (const auto& [unit, b] : best.items) all.push_back(unit);
        groups.emplace_back(std::nullopt, all);
      }
    }

    for (const auto& [pool, members] : groups) {
      const std::string key = !pool || groups.size() < 2 ? role : role + "-" + *pool;
      const Json& box = objectOr(boxBlocks, key, empty);
      std::map<std::string, double> boxTops;
      const Json* perCard = box.find("per_card");
      const Json* cardTops = box.find("card_tops");
      if (perCard && perCard->isArray() && cardTops && cardTops->isArray()) {
        for (size_t k = 0; k < perCard->size() && k < cardTops->size(); ++k) {
          const Json& pc = (*perCard)[k];
          const Json* unit = pc.isObject() ? pc.find("unit") : nullptr;
          if (unit && unit->isString() && (*cardTops)[k].isNumber())
            boxTops[unit->asString()] = (*cardTops)[k].asDouble();
        }
      }
      std::vector<std::string> order = members;
      std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
        const int64_t na = cardNo(a), nb = cardNo(b);
        return na != nb ? na < nb : a < b;
      });
      CardsView view{role, {}, std::nullopt};
      for (const std::string& u : order) {
        const Unit& unit = *unitById.at(u);
        std::vector<double> soloPeers, boxPeers;
        for (const std::string& peer : order) {
          if (unitById.at(peer)->model != unit.model) continue;
          if (const Best* b = best.find(peer); b && b->tops) soloPeers.push_back(*b->tops);
          if (auto bt = boxTops.find(peer); bt != boxTops.end()) boxPeers.push_back(bt->second);
        }
        const Best* b = best.find(u);
        CardRow row;
        row.label = unit.baseLabel;
        row.model = unit.model;
        row.target = b ? b->target : "";
        row.soloTops = b ? b->tops : std::nullopt;
        if (auto bt = boxTops.find(u); bt != boxTops.end()) row.boxTops = bt->second;
        row.soloPct = pctOfPeers(row.soloTops, soloPeers);
        row.boxPct = pctOfPeers(row.boxTops, boxPeers);
        view.rows.push_back(std::move(row));
      }
      if (!box.asObject().empty()) view.box = box;
      views.push_back(std::move(view));
    }
  }
  return views;
}

std::string boxLine(const std::string& role, const Json& score) {
  std::string head;
  const Json* pool = score.isObject() ? score.find("pool") : nullptr;
  if (pool && pool->isString() && !pool->asString().empty()) head = vendorLabel(pool->asString()) + " ";
  head += roleLabelOf(role) + " total";
  const std::optional<double> tops = numberAt(score, "tops");
  if (!tops) {
    const Json* why = score.isObject() ? score.find("why") : nullptr;
    return head + ": " + (why ? pyStr(*why) : std::string("not measured"));
  }
  const Json* m = score.find("model");
  const std::string model = m ? pyStr(*m) : "None";
  const std::string shown = model != "mixed" && !model.empty() ? shortModel(model) : "cards";
  const Json* cards = score.find("cards");
  const Json* config = score.find("config");
  const std::string configText = upper(config ? pyStr(*config) : "None");
  std::string line = head + " " + fixedHalfUp(*tops, 1) + " TOPS \u00b7 " + (cards ? pyStr(*cards) : "None") +
                     " \u00d7 " + shown + " \u00b7 " + configText;
  if (std::optional<double> scaling = numberAt(score, "scaling_pct"))
    line += " \u00b7 " + fixedHalfUp(*scaling, 0) + " % scaling";
  const Json* stable = score.find("stable");
  if (stable && stable->isBool() && !stable->asBool()) line += " \u00b7 unstable";
  return line;
}

std::string flagLine(const CardRow& row) {
  std::string line = row.label;
  if (!row.model.empty()) line += " (" + row.model + ")";
  const std::optional<double> worst = row.worstPct();
  line += ": " + (worst ? fixedHalfUp(*worst, 0) : std::string("?")) +
          " % of the identical cards' median \u2014 check its cooling, power and PCIe link";
  return line;
}

}  // namespace ks
