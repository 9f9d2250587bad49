// The card-by-card view of a record with several identical accelerator cards, as the summary shows it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace ks {

struct CardRow {
  std::string label;
  std::string model;
  std::string target;
  std::optional<double> soloTops;
  std::optional<double> boxTops;
  std::optional<double> soloPct;
  std::optional<double> boxPct;
  std::optional<double> worstPct() const;
};

struct CardsView {
  std::string role;
  std::vector<CardRow> rows;
  std::optional<Json> box;
};

// Where the summary takes its card views and their texts from. The measurement side provides them;
// until it is installed there are no card views.
struct CardsViewSource {
  std::function<std::vector<CardsView>(const Json& record)> views;
  std::function<std::string(const std::string& role, const Json& box)> boxLine;
  std::function<std::string(const CardRow& row)> flagLine;
};
void setCardsViewSource(CardsViewSource source);
const CardsViewSource& cardsViewSource();

}  // namespace ks
