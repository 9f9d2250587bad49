/*
 * Derives a vendor name from a device, and from it the pool a target belongs to, and separately
 * reads a card number from a unit id. An unknown PCI vendor is no failure: the model text is tried
 * next, and an empty result means no vendor.
 */
#include "core/model/card_identity.h"

#include <algorithm>
#include <map>

#include "core/encoding/ascii_text.h"

namespace ks {

std::string vendorOf(const TargetDevice& device) {
  static const std::map<std::string, std::string> pci = {
      {"10de", "nvidia"}, {"1002", "amd"}, {"1022", "amd"}, {"8086", "intel"}};
  if (device.id.rfind("pci-", 0) == 0) {
    const size_t a = 4;
    const size_t b = device.id.find('-', a);
    // For "pci-10de-2684" b is 8, so substr(4, 4) gives "10de"; without a second dash the rest of
    // the id is taken.
    auto hit = pci.find(device.id.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (hit != pci.end()) return hit->second;
  }
  const std::string model = trim(device.model);
  if (model.empty()) return "";
  std::string word = model.substr(0, model.find_first_of(" \t\n\r\f\v"));
  for (size_t at; (at = word.find("(R)")) != std::string::npos;) word.erase(at, 3);
  return lower(word);
}

std::optional<std::string> boxPool(const std::string& role, const std::optional<TargetDevice>& device) {
  if (role == "cpu" || !device) return std::nullopt;
  if (role == "gpu" && device->kind != "dgpu") return std::nullopt;
  std::string vendor = vendorOf(*device);
  if (vendor.empty()) return std::nullopt;
  return vendor;
}

int64_t cardNo(const std::string& unit) {
  const size_t hash = unit.rfind('#');
  if (hash == std::string::npos) return 0;
  const std::string tail = unit.substr(hash + 1);
  // Eighteen digits fit in int64, so stoll below cannot overflow; "gpu#2" gives 2, "gpu#2a" gives
  // 0.
  if (tail.empty() || tail.size() > 18 || !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoll(tail);
}

}  // namespace ks
