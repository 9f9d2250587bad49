// The home screen's view model values: the state, the previous run's comparison values and the beats.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/views/units.h"
#include "ui/geometry.h"

namespace ks::app {

// A small map that keeps insertion order (the chart walks its cells in that order).
template <typename K, typename V>
struct OrderedMap {
  std::vector<std::pair<K, V>> items;
  const V* find(const K& k) const {
    for (const auto& [key, v] : items)
      if (key == k) return &v;
    return nullptr;
  }
  // An existing key keeps its place; a new one goes last.
  void set(const K& k, V v) {
    for (auto& [key, old] : items)
      if (key == k) {
        old = std::move(v);
        return;
      }
    items.emplace_back(k, std::move(v));
  }
  bool empty() const { return items.empty(); }
  bool operator==(const OrderedMap&) const = default;
};

using Cell = std::pair<std::string, std::string>;  // (workload, unit id); the peak row's workload is "peak"
using Row = std::pair<std::string, std::string>;   // (row id, display name)

struct Ghost {
  OrderedMap<Cell, double> values;  // never a value of 0 or less
  std::optional<double> score;
  std::string date;
  bool quick = false;
  bool isEmpty() const { return values.empty(); }
  // The live chart's legend, e.g. "prev quick run  ·  Kestrum 12.3 TOPS  ·  Nov 04".
  std::string caption() const;
  bool operator==(const Ghost&) const = default;
};

// Given as cleared<T>() to clear a field that may be absent; not given keeps it.
template <typename T>
using Settable = std::optional<std::optional<T>>;
template <typename T>
Settable<T> cleared() {
  return Settable<T>(std::in_place, std::nullopt);
}

struct HomeState {
  std::vector<Row> rows;
  std::vector<Unit> units;
  bool planned = false;
  std::string readyText = "Preparing\xE2\x80\xA6";
  std::string model = "Idle";
  std::string processor = "\xE2\x80\x94";
  std::string targetTitle = "TARGET";
  std::string lastTitle = "LAST RUN";
  std::vector<std::string> telemetry;
  // The name every telemetry line starts with: when no line fits, the last one keeps its figures and
  // only this is shortened. Set together with telemetry; telemetry given without it clears it.
  std::string telemetryName;
  bool telemetryLoading = false;
  std::optional<ksui::Color> telemetryColor;  // absent: #7C808C
  OrderedMap<Cell, double> stats;
  OrderedMap<Cell, std::optional<std::string>> prec;
  OrderedMap<std::string, std::string> best;  // workload -> unit id
  Ghost ghost;
  bool showGhost = false;
  std::optional<std::string> reportPath;
  std::optional<std::string> errorLog;
  std::optional<std::string> uploadNote;
  std::optional<std::string> activeUnit;
  std::optional<std::string> progressText;
  std::optional<double> titleScore;
  bool titlePartial = false;
  bool boxLine = false;
  std::optional<std::string> boxNote;

  // Every member defaults to "not given", so designated initializers may name any subset.
  struct Changes {
    std::optional<std::vector<Row>> rows = std::nullopt;
    std::optional<std::vector<Unit>> units = std::nullopt;
    std::optional<bool> planned = std::nullopt;
    std::optional<std::string> readyText = std::nullopt, model = std::nullopt, processor = std::nullopt,
                               targetTitle = std::nullopt, lastTitle = std::nullopt;
    std::optional<std::vector<std::string>> telemetry = std::nullopt;
    std::optional<std::string> telemetryName = std::nullopt;
    std::optional<bool> telemetryLoading = std::nullopt;
    Settable<ksui::Color> telemetryColor = std::nullopt;
    std::optional<OrderedMap<Cell, double>> stats = std::nullopt;
    std::optional<OrderedMap<Cell, std::optional<std::string>>> prec = std::nullopt;
    std::optional<OrderedMap<std::string, std::string>> best = std::nullopt;
    std::optional<Ghost> ghost = std::nullopt;
    Settable<std::string> reportPath = std::nullopt, errorLog = std::nullopt, uploadNote = std::nullopt,
                          activeUnit = std::nullopt, progressText = std::nullopt;
    Settable<double> titleScore = std::nullopt;
    std::optional<bool> titlePartial = std::nullopt, boxLine = std::nullopt;
    Settable<std::string> boxNote = std::nullopt;
  };
  // showGhost is fixed for the life of the model and is not among the changes.
  HomeState copyWith(const Changes& c) const;

  // The kind of the unit with that id, absent when units has none.
  std::optional<std::string> kindOf(const std::string& unitId) const;
  // Its label without the model; "?" when there is none.
  std::string shortOf(const std::string& unitId) const;
  // "12.34", then " <precision>" unless it is fp16 or fp32.
  std::string valueText(const Cell& cell) const;

  bool operator==(const HomeState&) const = default;
};

// The three units shown before any plan: CPU, GPU, NPU.
std::vector<Unit> defaultUnits();

struct FlashBeat {
  std::string key;
  ksui::Color from, to;
  double seconds;
};
struct BurstBeat {
  ksui::Color color;
  int count;
  double speed;
};
struct ProgressBeat {
  double percent;
};
struct CountUpBeat {
  double value;
  std::vector<std::string> telemetry;
  std::string processor;
  bool newBest;
  bool partial;
};
struct TrendRiseBeat {};
using Beat = std::variant<FlashBeat, BurstBeat, ProgressBeat, CountUpBeat, TrendRiseBeat>;

}  // namespace ks::app
