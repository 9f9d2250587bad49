// Which accelerator cards of a record form a box total.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/model/card_identity.h"
#include "core/model/target.h"

namespace ks {

// One card of a box total.
struct BoxCard {
  std::string role;  // "gpu" or "npu"
  std::string target;
  std::string unit;
  std::string workload;  // of its solo peak
  std::string variantId;
  std::string precision;
  std::string model;  // empty when unknown
  std::string pool;
  double soloTops = 0.0;

  // "target", "unit", "model", "workload", "variant_id", "precision", "solo_tops"; role and pool stay out.
  Json toJson() const;
};

// Box totals by group key ("gpu", or "gpu-nvidia" when a role has several pools), in group order.
using BoxGroups = std::vector<std::pair<std::string, std::vector<BoxCard>>>;

// Per target id: unit, device model and pool.
struct BoxTargetMaps {
  std::map<std::string, std::string> unit;
  std::map<std::string, std::string> model;
  std::map<std::string, std::optional<std::string>> pool;
};

// Groups of at least two identical cards, from a run's entries and scores block.
BoxGroups boxCards(const JsonArray& entries, const Json& scores, const BoxTargetMaps& maps);

}  // namespace ks
