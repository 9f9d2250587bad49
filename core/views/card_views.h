// Card-by-card views of a record with several identical accelerator cards: each card's solo peak and
// box-total share against its identical peers, so a held-back card stands out. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace ks {

struct CardRow {
  std::string label;  // the unit's label without the model
  std::string model;  // short model, may be empty
  std::string target;  // of the unit's best solo peak
  std::optional<double> soloTops;
  std::optional<double> boxTops;
  std::optional<double> soloPct;  // of the median solo TOPS of the same-model peers
  std::optional<double> boxPct;

  // The lower of the percentages present.
  std::optional<double> worstPct() const;
};

struct CardsView {
  std::string role;  // "gpu" or "npu"
  std::vector<CardRow> rows;
  std::optional<Json> box;  // the box score block of the view
};

// Views of role "gpu", then "npu"; empty when the record has no group of identical cards.
std::vector<CardsView> cardsViews(const Json& record);
// "NVIDIA GPU total 812.3 TOPS · 4 × cards · FP16 · 98 % scaling · unstable", or "<head>: <why>".
std::string boxLine(const std::string& role, const Json& score);
// "<label> (<model>): 85 % of the identical cards' median — check its cooling, power and PCIe link".
std::string flagLine(const CardRow& row);

// roleLabel, or any other role in capitals.
std::string roleLabelOf(const std::string& role);
std::string vendorLabel(const std::string& pool);

// x with n decimals, rounded on its exact binary value with an exact half away from zero.
std::string fixedHalfUp(double x, int n);

}  // namespace ks
