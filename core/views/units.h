// Processors ("units") of a result record, their display labels, the runtime behind each target, and
// per-unit views with each unit's best peak and best complete delivered figure. Pure functions of a
// record; a value of the wrong kind reads as absent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"

namespace ks {

struct Unit {
  std::string id;     // the unit id; equality uses it alone
  std::string kind;   // "cpu", "igpu", "gpu", "dgpu" or "npu"
  std::string model;  // short model name, may be empty
  std::string baseLabel;

  // baseLabel, then " · " and the model when there is one.
  std::string label() const;
  bool operator==(const Unit& other) const { return id == other.id; }
};

struct EnginePath {
  std::string targetId;
  std::string runtime;        // runtimeLabel(targetId)
  std::optional<double> tops;  // of the target's enginePeak
};

struct UnitView {
  Unit unit;
  Json bestPeak = Json::object();     // best peak figure with "target" set, or {}
  Json bestOverall = Json::object();  // best complete delivered block with "target" set, or {}
  std::vector<EnginePath> paths;      // highest TOPS first
};

// Target id -> unit, in the order of the record's targets.
using UnitMap = std::vector<std::pair<std::string, Unit>>;
const Unit* findUnit(const UnitMap& map, const std::string& targetId);

// Units of the target objects in display order. With `groupCards`, identical cards ("…#1", "…#2")
// form one unit with a count.
std::vector<Unit> unitsOf(const JsonArray& targets, bool groupCards = false);
UnitMap unitByTarget(const Json& record, bool groupCards = false);
// The unit id cut before its last "#".
std::string cardGroupOf(const std::string& unitId);
// (number of cards, model) per group of numbered cards, in the order first met.
std::vector<std::pair<int, std::string>> cardGroups(const JsonArray& targets);
bool hasDevices(const Json& record);
// One unit per role, "cpu", "gpu", "npu", labelled by role: what a screen shows before a plan lists its units.
std::vector<Unit> roleUnits();
std::string shortModel(const std::string& model);
std::string runtimeLabel(const std::string& targetId);
// The peak figure to show for one target block: its large-batch peak when strictly higher (with
// "tier": "large"), else its peak.
Json enginePeak(const Json& targetBlock);
std::vector<UnitView> unitViews(const Json& record);
// "<unit label> (<runtime>)" of the headline's target; none without one.
std::optional<std::string> headlineSource(const Json& record);

}  // namespace ks

template <>
struct std::hash<ks::Unit> {
  size_t operator()(const ks::Unit& u) const noexcept { return std::hash<std::string>{}(u.id); }
};
