/*
 * Turns a benchmark record into tables that compare cards of the same model, and into text lines
 * for box totals and flagged cards. For each role, cardsViews collects the units with roleUnits,
 * splits them with groupsOf and builds a view for each group with groupView, which calls cardRow
 * for the percentages. objectOr and numberAt turn missing or mistyped JSON fields into empty
 * values, so an incomplete record gives fewer figures. RoleUnits holds pointers to units, so the
 * UnitMap has to outlive it.
 */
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

// Returns a reference into v or to empty itself, so both must outlive the result; a temporary
// passed as empty would dangle.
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
  // Lookup scans from the front. Inserting a new key can move the items, so pointers and
  // references taken earlier must not be used afterwards.
  std::vector<std::pair<std::string, V>> items;
  const V* find(const std::string& k) const {
    for (const auto& [key, v] : items)
      if (key == k) return &v;
    return nullptr;
  }
  V* find(const std::string& k) { return const_cast<V*>(std::as_const(*this).find(k)); }
  V& operator[](const std::string& k) {
    if (V* v = find(k)) return *v;
    items.emplace_back(k, V{});
    return items.back().second;
  }
};

// target is the one that gave tops; until a target with a numeric peak turns up, it is the first
// one seen.
struct Best {
  std::string target;
  std::optional<double> tops;
};

std::optional<double> pctOfPeers(std::optional<double> own, const std::vector<double>& peers) {
  // The callers' peer lists include the card's own value, so two values are the minimum for a
  // comparison.
  if (!own || peers.size() < 2) return std::nullopt;
  const double median = pyMedian(peers);
  // Written as a negation so that NaN is refused as well as zero and below. With own 90 and peers
  // 90, 100 and 110 the median is 100 and the result 90.
  if (!(median > 0)) return std::nullopt;
  return *own * 100 / median;
}

const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

using PoolMap = std::map<std::string, std::optional<std::string>>;

// The box pool of each target that names its role.
PoolMap poolByTarget(const Json& record) {
  PoolMap poolOf;
  const Json* targets = record.isObject() ? record.find("targets") : nullptr;
  if (!targets || !targets->isArray()) return poolOf;
  for (const Json& t : targets->asArray()) {
    if (!t.isObject()) continue;
    const Json* id = t.find("id");
    const Json* role = t.find("role");
    if (!id || !id->isString() || !role || !role->isString()) continue;
    const Json* device = t.find("device");
    poolOf[id->asString()] = boxPool(role->asString(), device ? TargetDevice::fromJson(*device) : std::nullopt);
  }
  return poolOf;
}

// The units of one role, in first-seen order, each with its best solo peak and its pool.
struct RoleUnits {
  Ordered<Best> best;
  Ordered<std::optional<std::string>> unitPool;
  std::map<std::string, const Unit*> unitById;
};

void addTarget(RoleUnits& ru, const Unit& unit, const std::string& targetId, const Json& value,
               const PoolMap& poolOf) {
  ru.unitById[unit.id] = &unit;
  std::optional<double> tops = numberAt(objectOr(value, "peak", emptyObject()), "tops");
  // One unit can have several targets. The highest peak wins, a number beats none, and on a tie
  // the earlier target stays: peaks of 40, 55 and 55 keep the second.
  Best* have = ru.best.find(unit.id);
  if (!have)
    ru.best[unit.id] = {targetId, tops};
  else if (tops && (!have->tops || *have->tops < *tops))
    *have = {targetId, tops};
  auto p = poolOf.find(targetId);
  // Assigned for each target, so the last one read decides the unit's pool, and none is stored
  // when that target has no entry.
  ru.unitPool[unit.id] = p == poolOf.end() ? std::nullopt : p->second;
}

RoleUnits roleUnits(const Json& targetScores, const UnitMap& units, const PoolMap& poolOf,
                    const std::string& role) {
  RoleUnits ru;
  for (const auto& [targetId, value] : targetScores.asObject()) {
    const Json* r = value.isObject() ? value.find("role") : nullptr;
    if (!r || !r->isString() || r->asString() != role) continue;
    if (const Unit* unit = findUnit(units, targetId)) addTarget(ru, *unit, targetId, value, poolOf);
  }
  return ru;
}

using Group = std::pair<std::optional<std::string>, std::vector<std::string>>;

// Pools of two or more cards; without any, all the role's units when the record has a bare role box.
std::vector<Group> groupsOf(const RoleUnits& ru, const Json& boxBlocks, const std::string& role) {
  std::vector<Group> groups;
  Ordered<std::vector<std::string>> byPool;
  for (const auto& [unit, pool] : ru.unitPool.items)
    if (pool) byPool[*pool].push_back(unit);
  for (auto& [pool, list] : byPool.items)
    if (list.size() >= 2) groups.emplace_back(pool, list);
  // A pool group rules out the fallback below: with two nvidia cards and one amd card, the amd
  // card appears in no group.
  if (!groups.empty()) return groups;
  const Json* bare = boxBlocks.find(role);
  if (bare && bare->isObject() && !bare->asObject().empty() && ru.best.items.size() >= 2) {
    std::vector<std::string> all;
    for (const auto& [unit, b] : ru.best.items) all.push_back(unit);
    groups.emplace_back(std::nullopt, all);
  }
  return groups;
}

// Each card's TOPS within the box run, by unit id.
std::map<std::string, double> boxTopsOf(const Json& box) {
  std::map<std::string, double> boxTops;
  const Json* perCard = box.find("per_card");
  const Json* cardTops = box.find("card_tops");
  if (!perCard || !perCard->isArray() || !cardTops || !cardTops->isArray()) return boxTops;
  // The two arrays are matched by position, and the loop ends with the shorter one; an entry
  // without a unit name or a number is skipped.
  for (size_t k = 0; k < perCard->size() && k < cardTops->size(); ++k) {
    const Json& pc = (*perCard)[k];
    const Json* unit = pc.isObject() ? pc.find("unit") : nullptr;
    if (unit && unit->isString() && (*cardTops)[k].isNumber()) boxTops[unit->asString()] = (*cardTops)[k].asDouble();
  }
  return boxTops;
}

// Numbers are compared as integers, so card 2 precedes card 10; equal numbers fall back to the id
// text, which makes the order independent of the input.
std::vector<std::string> byCardNo(std::vector<std::string> units) {
  std::stable_sort(units.begin(), units.end(), [](const std::string& a, const std::string& b) {
    const int64_t na = cardNo(a), nb = cardNo(b);
    return na != nb ? na < nb : a < b;
  });
  return units;
}

CardRow cardRow(const RoleUnits& ru, const std::map<std::string, double>& boxTops,
                const std::vector<std::string>& order, const std::string& u) {
  const Unit& unit = *ru.unitById.at(u);
  std::vector<double> soloPeers, boxPeers;
  for (const std::string& peer : order) {
    // A mixed group is compared within one model at a time. Solo and box values are gathered
    // separately, so a card may have one percentage without the other.
    if (ru.unitById.at(peer)->model != unit.model) continue;
    if (const Best* b = ru.best.find(peer); b && b->tops) soloPeers.push_back(*b->tops);
    if (auto bt = boxTops.find(peer); bt != boxTops.end()) boxPeers.push_back(bt->second);
  }
  const Best* b = ru.best.find(u);
  CardRow row;
  row.label = unit.baseLabel;
  row.model = unit.model;
  row.target = b ? b->target : "";
  row.soloTops = b ? b->tops : std::nullopt;
  if (auto bt = boxTops.find(u); bt != boxTops.end()) row.boxTops = bt->second;
  row.soloPct = pctOfPeers(row.soloTops, soloPeers);
  row.boxPct = pctOfPeers(row.boxTops, boxPeers);
  return row;
}

CardsView groupView(const RoleUnits& ru, const Json& box, const std::string& role,
                    const std::vector<std::string>& members) {
  const std::map<std::string, double> boxTops = boxTopsOf(box);
  const std::vector<std::string> order = byCardNo(members);
  CardsView view{role, {}, std::nullopt};
  for (const std::string& u : order) view.rows.push_back(cardRow(ru, boxTops, order, u));
  if (!box.asObject().empty()) view.box = box;
  return view;
}

}  // namespace

std::optional<double> CardRow::worstPct() const {
  if (soloPct && boxPct) return std::min(*soloPct, *boxPct);
  if (soloPct) return soloPct;
  return boxPct;
}

std::string roleLabelOf(const std::string& role) { return roleLabel(role).value_or(upper(role)); }

std::string vendorLabel(const std::string& pool) {
  if (pool == "nvidia") return "NVIDIA";
  if (pool == "amd") return "AMD";
  if (pool == "intel") return "Intel";
  return pool;
}

std::string fixedHalfUp(double x, int n) {
  if (!std::isfinite(x)) return pyFixed(x, n);
  // Exact fractions avoid the rounding error of scaling a double. 0.125 with n = 2 is 1/8: (2 * 1
  // * 100 + 8) / 16 = 13, shown as "0.13".
  ExactRational r = exactRational(std::fabs(x));
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(std::max(n, 0)));
  mpz_class twice = 2 * r.den;
  mpz_class q = (2 * r.num * scale + r.den) / twice;  // floor(v + 1/2) for v >= 0
  std::string d = q.get_str();
  // Zeros in front guarantee a digit before the point: 13 with n = 2 becomes "013".
  if (d.size() < static_cast<size_t>(n) + 1) d.insert(0, static_cast<size_t>(n) + 1 - d.size(), '0');
  // A negative value that rounds to zero loses its sign: -0.04 with n = 1 gives "0.0".
  std::string out = std::signbit(x) && q != 0 ? "-" : "";
  out.append(d, 0, d.size() - static_cast<size_t>(n));
  if (n > 0) out += "." + d.substr(d.size() - static_cast<size_t>(n));
  return out;
}

std::vector<CardsView> cardsViews(const Json& record) {
  const Json& scores = objectOr(record, "scores", emptyObject());
  const Json& targetScores = objectOr(scores, "targets", emptyObject());
  const Json& boxBlocks = objectOr(scores, "box", emptyObject());
  const UnitMap units = unitByTarget(record);
  const PoolMap poolOf = poolByTarget(record);
  std::vector<CardsView> views;
  for (const std::string role : {"gpu", "npu"}) {
    const RoleUnits ru = roleUnits(targetScores, units, poolOf, role);
    const std::vector<Group> groups = groupsOf(ru, boxBlocks, role);
    for (const auto& [pool, members] : groups) {
      // A lone group reads the box block under the bare role, such as "gpu", even when it has a
      // pool; with two or more groups the key is of the form "gpu-nvidia".
      const std::string key = !pool || groups.size() < 2 ? role : role + "-" + *pool;
      views.push_back(groupView(ru, objectOr(boxBlocks, key, emptyObject()), role, members));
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
  // A score that is not an object also has no tops and leaves here, so the direct score.find calls
  // below are reached with an object.
  if (!tops) {
    const Json* why = score.isObject() ? score.find("why") : nullptr;
    return head + ": " + (why ? pyStr(*why) : std::string("not measured"));
  }
  const Json* m = score.find("model");
  const std::string model = m ? pyStr(*m) : "None";
  // A mixed or empty model has no single name to show and becomes "cards".
  const std::string shown = model != "mixed" && !model.empty() ? shortModel(model) : "cards";
  const Json* cards = score.find("cards");
  const Json* config = score.find("config");
  const std::string configText = upper(config ? pyStr(*config) : "None");
  std::string line = head + " " + fixedHalfUp(*tops, 1) + " TOPS \u00b7 " + (cards ? pyStr(*cards) : "None") +
                     " \u00d7 " + shown + " \u00b7 " + configText;
  if (std::optional<double> scaling = numberAt(score, "scaling_pct"))
    line += " \u00b7 " + fixedHalfUp(*scaling, 0) + " % scaling";
  const Json* stable = score.find("stable");
  // Only an explicit false is reported; a missing or non-boolean field adds nothing.
  if (stable && stable->isBool() && !stable->asBool()) line += " \u00b7 unstable";
  return line;
}

std::string flagLine(const CardRow& row) {
  std::string line = row.label;
  if (!row.model.empty()) line += " (" + row.model + ")";
  // Solo 83.5 and box 90 give 83.5, shown as 84; without either percentage the line shows "?".
  const std::optional<double> worst = row.worstPct();
  line += ": " + (worst ? fixedHalfUp(*worst, 0) : std::string("?")) +
          " % of the identical cards' median \u2014 check its cooling, power and PCIe link";
  return line;
}

}  // namespace ks
