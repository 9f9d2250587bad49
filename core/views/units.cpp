/*
 * Turns the targets of a result record into processors with display labels and gathers the scores
 * of the engines that ran on each. unitsOf merges targets by the id that unitOf derives from role
 * and device, then sorts and numbers the units. unitByTarget derives the same id again to map each
 * target to its unit, and unitViews and headlineSource build on that map. The two derivations must
 * stay in step, card grouping included, or targets drop out of the map.
 */
#include "core/views/units.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

#include "core/encoding/ascii_text.h"
#include "core/model/target.h"

namespace ks {

namespace {

// The array order is the display order of the kinds. A kind not listed gets position 5 and sorts
// last.
constexpr std::array<const char*, 5> kKinds = {"cpu", "igpu", "gpu", "dgpu", "npu"};

size_t kindPosition(const std::string& kind) {
  for (size_t i = 0; i < kKinds.size(); ++i)
    if (kind == kKinds[i]) return i;
  return kKinds.size();
}

std::string kindName(const std::string& kind) {
  if (kind == "igpu") return "iGPU";
  if (kind == "dgpu") return "dGPU";
  return roleLabel(kind).value_or(kind);
}

std::optional<std::string> textAt(const Json& v, std::string_view key) {
  const Json* x = v.isObject() ? v.find(key) : nullptr;
  if (x == nullptr || !x->isString()) return std::nullopt;
  return x->asString();
}

const Json& objectAt(const Json& v, std::string_view key) {
  static const Json empty = Json::object();
  const Json* x = v.isObject() ? v.find(key) : nullptr;
  return x != nullptr && x->isObject() ? *x : empty;
}

const JsonArray& listAt(const Json& v, std::string_view key) {
  static const JsonArray empty;
  const Json* x = v.isObject() ? v.find(key) : nullptr;
  return x != nullptr && x->isArray() ? x->asArray() : empty;
}

// Writes *role only when it returns true, that is for exactly "cpu", "gpu" or "npu".
bool measuredRole(const Json& target, std::string* role) {
  std::optional<std::string> r = textAt(target, "role");
  if (!r || (*r != "cpu" && *r != "gpu" && *r != "npu")) return false;
  *role = *r;
  return true;
}

// The integer after the last "#"; 0 when there is none or the rest is not an integer.
long long cardNumber(const std::string& id) {
  size_t hash = id.rfind('#');
  if (hash == std::string::npos) return 0;
  const std::string rest = trim(std::string_view(id).substr(hash + 1));
  if (rest.empty()) return 0;
  size_t i = (rest[0] == '+' || rest[0] == '-') ? 1 : 0;
  if (i == rest.size()) return 0;
  // std::stoll stops at the first non-digit and would read "2b" as 2, so every character after the
  // optional sign is checked first. A number too large for long long throws and ends up as 0.
  for (size_t j = i; j < rest.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(rest[j]))) return 0;
  try {
    return std::stoll(rest);
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<double> numberAt(const Json& v, std::string_view key) {
  const Json* x = v.isObject() ? v.find(key) : nullptr;
  if (x == nullptr || !x->isNumber()) return std::nullopt;
  return x->asDouble();
}

bool isSpace(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }

}  // namespace

std::string Unit::label() const { return model.empty() ? baseLabel : baseLabel + " \u00b7 " + model; }

const Unit* findUnit(const UnitMap& map, const std::string& targetId) {
  for (const auto& [id, unit] : map)
    if (id == targetId) return &unit;
  return nullptr;
}

std::string cardGroupOf(const std::string& unitId) {
  size_t hash = unitId.rfind('#');
  return hash == std::string::npos ? unitId : unitId.substr(0, hash);
}

std::string shortModel(const std::string& model) {
  // The words go in array order, and that matters: "Intel(R) Arc(TM) A770 Graphics" must lose
  // "(R)" before "Intel " can match, and ends as "Arc A770".
  static const char* kRemoved[] = {"(R)",  "(TM)",      "(tm)", "NVIDIA ", "GeForce ", "Intel ",
                                   "AMD ", "Qualcomm ", " Graphics", " GPU", " (WDDM)"};
  std::string s = model;
  for (const char* word : kRemoved) {
    const std::string w = word;
    for (size_t at = s.find(w); at != std::string::npos; at = s.find(w, at)) s.erase(at, w.size());
  }
  std::string collapsed;
  for (char c : s) {
    if (isSpace(c)) {
      if (collapsed.empty() || collapsed.back() != ' ') collapsed += ' ';
    } else {
      collapsed += c;
    }
  }
  collapsed = trim(collapsed);
  // A model made up only of removed words would leave nothing, so the trimmed original is returned
  // instead.
  return collapsed.empty() ? trim(model) : collapsed;
}

// Targets that share an id become one Seen entry, whose members set holds the distinct ungrouped
// ids. Without groupCards that set has one member; with it, the set's size is the card count in
// the label.
std::vector<Unit> unitsOf(const JsonArray& targets, bool groupCards) {
  struct Seen {
    std::string id, kind, model;
    std::set<std::string> members;
    size_t order;
  };
  std::vector<Seen> seen;
  for (const Json& t : targets) {
    std::string role;
    if (!t.isObject() || !measuredRole(t, &role)) continue;
    const std::optional<TargetDevice> device = TargetDevice::fromJson(t.get("device"));
    const std::string own = unitOf(role, device);
    const std::string id = groupCards ? cardGroupOf(own) : own;
    const std::string kind = device ? device->kind : role;
    // A CPU's model stays empty here; unitByTarget fills it from the system block.
    const std::string model =
        device && !device->model.empty() && role != "cpu" ? shortModel(device->model) : std::string();
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.id == id; });
    if (it == seen.end()) {
      seen.push_back(Seen{id, kind, model, {own}, seen.size()});
      continue;
    }
    it->members.insert(own);
    // A first target without a model may have only its role as kind, so the first later target
    // that has a model supplies both kind and model.
    if (it->model.empty() && !model.empty()) {
      it->kind = kind;
      it->model = model;
    }
  }
  // Sorts by kind, then card number, then order of first appearance, which keeps the result
  // deterministic for equal kinds and numbers.
  std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
    size_t ka = kindPosition(a.kind), kb = kindPosition(b.kind);
    if (ka != kb) return ka < kb;
    long long ca = cardNumber(a.id), cb = cardNumber(b.id);
    if (ca != cb) return ca < cb;
    return a.order < b.order;
  });
  // Kinds are counted before any label is built, because a lone unit gets no number. Two "dgpu"
  // units become "dGPU 1" and "dGPU 2", numbered by sorted position rather than by the "#" in
  // their id; a single group of four becomes "dGPU ×4".
  std::map<std::string, int> perKind;
  for (const Seen& s : seen) ++perKind[s.kind];
  std::map<std::string, int> numbered;
  std::vector<Unit> out;
  for (const Seen& s : seen) {
    std::string label = kindName(s.kind);
    const int n = ++numbered[s.kind];
    if (perKind[s.kind] >= 2) label += " " + std::to_string(n);
    if (s.members.size() >= 2) label += " \u00d7" + std::to_string(s.members.size());
    out.push_back(Unit{s.id, s.kind, s.model, label});
  }
  return out;
}

UnitMap unitByTarget(const Json& record, bool groupCards) {
  const JsonArray& targets = listAt(record, "targets");
  std::vector<Unit> units = unitsOf(targets, groupCards);
  const std::optional<std::string> brand = textAt(objectAt(record, "system"), "cpu");
  for (Unit& u : units)
    if (u.kind == "cpu" && u.model.empty() && brand && !brand->empty()) u.model = shortModel(*brand);
  UnitMap out;
  for (const Json& t : targets) {
    const std::optional<std::string> id = textAt(t, "id");
    const std::optional<std::string> role = textAt(t, "role");
    if (!id || !role) continue;
    std::string uid = unitOf(*role, TargetDevice::fromJson(t.get("device")));
    if (groupCards) uid = cardGroupOf(uid);
    auto unit = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.id == uid; });
    // unitsOf skips roles other than the three measured ones, so a target without a matching unit
    // is left out of the map.
    if (unit == units.end()) continue;
    // A repeated target id keeps its first position but takes the unit of the later target.
    auto at = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == *id; });
    if (at != out.end()) {
      at->second = *unit;
    } else {
      out.emplace_back(*id, *unit);
    }
  }
  return out;
}

std::vector<std::pair<int, std::string>> cardGroups(const JsonArray& targets) {
  struct Group {
    std::string id, model;
    std::set<std::string> members;
  };
  std::vector<Group> groups;
  for (const Json& t : targets) {
    std::string role;
    if (!t.isObject() || !measuredRole(t, &role)) continue;
    const std::optional<TargetDevice> device = TargetDevice::fromJson(t.get("device"));
    const std::string own = unitOf(role, device);
    // Only ids with a "#" count as numbered cards. A group with a single card is still returned,
    // with a count of 1.
    if (own.find('#') == std::string::npos) continue;
    const std::string gid = cardGroupOf(own);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == gid; });
    if (it == groups.end()) {
      // The group's text comes from the first card met: its short model, or the kind's name when
      // the device gives no model.
      std::string model = device && !device->model.empty() ? shortModel(device->model)
                                                           : kindName(device ? device->kind : role);
      groups.push_back(Group{gid, model, {own}});
    } else {
      it->members.insert(own);
    }
  }
  std::vector<std::pair<int, std::string>> out;
  for (const Group& g : groups) out.emplace_back(static_cast<int>(g.members.size()), g.model);
  return out;
}

std::vector<Unit> roleUnits() {
  std::vector<Unit> out;
  // The dereference relies on roleLabel knowing all three roles.
  for (const char* role : {"cpu", "gpu", "npu"}) out.push_back(Unit{role, role, "", *roleLabel(role)});
  return out;
}

bool hasDevices(const Json& record) {
  for (const Json& t : listAt(record, "targets"))
    if (t.isObject() && t.contains("device") && t.at("device").isObject()) return true;
  return false;
}

// The part before the first colon is the backend. For "onnxruntime" the label depends on the
// provider after the colon; for other backends the rest of the id is ignored. A key missing from
// the table is returned as it stands.
std::string runtimeLabel(const std::string& targetId) {
  static const std::map<std::string, std::string> kProviders = {
      {"dml", "DirectML"},     {"cuda", "CUDA"},         {"trt-rtx", "TensorRT"},
      {"openvino", "OpenVINO"}, {"vitisai", "Vitis AI"}, {"qnn", "QNN"},
      {"migraphx", "MIGraphX"}, {"coreml-ep", "ORT Core ML EP"}, {"nnapi", "NNAPI"},
      {"cpu", "ONNX Runtime"}};
  static const std::map<std::string, std::string> kBackends = {
      {"coreml", "Core ML"}, {"mlx", "MLX"}, {"litert", "LiteRT"}, {"cublaslt", "cuBLASLt"}};
  const size_t colon = targetId.find(':');
  const std::string backend = colon == std::string::npos ? targetId : targetId.substr(0, colon);
  std::string key = backend;
  const std::map<std::string, std::string>* table = &kBackends;
  if (backend == "onnxruntime") {
    table = &kProviders;
    key = colon == std::string::npos ? std::string() : targetId.substr(colon + 1);
    // Drop a role suffix: "-cpu", "-gpu" or "-npu", optionally followed by "-<card number>".
    auto roleEndingAt = [&](size_t end) -> std::optional<size_t> {
      if (end < 4 || key[end - 4] != '-') return std::nullopt;
      const std::string r = key.substr(end - 3, 3);
      if (r != "cpu" && r != "gpu" && r != "npu") return std::nullopt;
      return end - 4;
    };
    // Steps back over trailing digits to find a card number. In "onnxruntime:cuda-gpu-1" the key
    // "cuda-gpu-1" has its role ending just before "-1", so the cut falls at index 4 and leaves
    // "cuda", shown as "CUDA".
    size_t digits = key.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(key[digits - 1]))) --digits;
    std::optional<size_t> start;
    if (digits < key.size() && digits > 0 && key[digits - 1] == '-') start = roleEndingAt(digits - 1);
    // Tries the suffix without a card number. A bare "cpu" is too short to hold a dash and a role,
    // so it stays and resolves to "ONNX Runtime".
    if (!start) start = roleEndingAt(key.size());
    if (start) key.erase(*start);
  }
  auto it = table->find(key);
  return it != table->end() ? it->second : key;
}

Json enginePeak(const Json& targetBlock) {
  const Json& peak = objectAt(targetBlock, "peak");
  const Json& large = objectAt(targetBlock, "large_peak");
  const std::optional<double> lt = numberAt(large, "tops");
  if (!lt) return peak;
  const std::optional<double> pt = numberAt(peak, "tops");
  // A tie keeps the ordinary peak. A large-batch figure also wins when the ordinary peak has no
  // numeric "tops".
  if (pt && !(*lt > *pt)) return peak;
  Json out = large;
  out.set("tier", "large");
  return out;
}

std::vector<UnitView> unitViews(const Json& record) {
  // Cards are not grouped here, so each numbered card gets its own view.
  const UnitMap byTarget = unitByTarget(record);
  const Json& blocks = objectAt(objectAt(record, "scores"), "targets");
  std::vector<Unit> units;
  for (const auto& [id, unit] : byTarget)
    if (std::find(units.begin(), units.end(), unit) == units.end()) units.push_back(unit);
  std::stable_sort(units.begin(), units.end(),
                   [](const Unit& a, const Unit& b) { return kindPosition(a.kind) < kindPosition(b.kind); });

  std::vector<UnitView> out;
  for (const Unit& unit : units) {
    UnitView view{unit, Json::object(), Json::object(), {}};
    for (const auto& [id, u] : byTarget) {
      if (!(u == unit)) continue;
      const Json& block = objectAt(blocks, id);
      // A target without a score block adds no path, and a unit left with no paths is dropped
      // below.
      if (block.size() == 0) continue;
      const Json peak = enginePeak(block);
      const Json& overall = objectAt(block, "overall");
      const std::optional<double> pt = numberAt(peak, "tops");
      view.paths.push_back(EnginePath{id, runtimeLabel(id), pt});
      // bestPeak is only filled from a peak with numeric "tops", which the dereference depends on.
      // The strict comparison lets the earlier target win a tie.
      if (pt && (view.bestPeak.size() == 0 || *numberAt(view.bestPeak, "tops") < *pt)) {
        view.bestPeak = peak;
        view.bestPeak.set("target", id);
      }
      const std::optional<double> ot = numberAt(overall, "tops");
      // Only an overall block whose "complete" is exactly true competes, so a partial run can't
      // become the best delivered figure however high its number.
      if (overall.get("complete") == Json(true) && ot &&
          (view.bestOverall.size() == 0 || *numberAt(view.bestOverall, "tops") < *ot)) {
        view.bestOverall = overall;
        view.bestOverall.set("target", id);
      }
    }
    if (view.paths.empty()) continue;
    std::stable_sort(view.paths.begin(), view.paths.end(), [](const EnginePath& a, const EnginePath& b) {
      // Paths without a figure count as -1 and sort behind measured ones; equal figures keep
      // record order.
      return a.tops.value_or(-1.0) > b.tops.value_or(-1.0);
    });
    out.push_back(std::move(view));
  }
  return out;
}

// Gives none as well when the headline names a target that has no unit in the map.
std::optional<std::string> headlineSource(const Json& record) {
  const std::optional<std::string> target = textAt(objectAt(objectAt(record, "scores"), "kestrum"), "target");
  if (!target) return std::nullopt;
  const UnitMap byTarget = unitByTarget(record);
  const Unit* unit = findUnit(byTarget, *target);
  if (unit == nullptr) return std::nullopt;
  return unit->label() + " (" + runtimeLabel(*target) + ")";
}

}  // namespace ks
