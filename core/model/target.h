// A measurable device path of one backend, and the physical device under it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace ks {

struct TargetDevice {
  std::string kind;  // "cpu", "igpu", "gpu", "dgpu" or "npu"
  std::string model;
  std::string id;

  Json toJson() const;
  // A device only for an object whose "kind" is one of the five kinds; model and id may be missing or null.
  static std::optional<TargetDevice> fromJson(const Json& value);
  bool operator==(const TargetDevice&) const = default;
};

// The unit id that groups the targets of one physical processor.
std::string unitOf(const std::string& role, const std::optional<TargetDevice>& device);

// "CPU", "GPU" or "NPU" of a target role; none for any other value.
std::optional<std::string> roleLabel(const Json& role);

struct Target {
  std::string backend;
  std::string key;
  std::string role;  // "cpu", "gpu" or "npu"
  std::string name;  // display name
  std::vector<std::string> precisions;  // in the target's order of preference
  std::string vendor;
  JsonObject options;  // "ep": execution provider; "auto": true marks automatic selection
  TargetDevice device;

  // Backend and key joined by ":": the name a target goes by everywhere.
  std::string id() const { return backend + ":" + key; }
  std::string unit() const { return unitOf(role, device); }
  bool isAuto() const;
  // The "ep" option when it is a text.
  std::optional<std::string> ep() const;
  std::string toString() const { return "Target(" + id() + ")"; }

  // One item of a backend's target list: "key", "role", "name", "precisions" required (std::runtime_error
  // naming the key otherwise), "vendor" and "options" optional, "device" through TargetDevice::fromJson.
  static Target fromListItem(const std::string& backend, const Json& item);

  bool operator==(const Target& other) const { return backend == other.backend && key == other.key; }
};

}  // namespace ks

template <>
struct std::hash<ks::Target> {
  size_t operator()(const ks::Target& t) const noexcept { return std::hash<std::string>{}(t.id()); }
};
