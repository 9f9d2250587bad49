// Which card a target is: its vendor, the pool of identical cards it may join and its card number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/target.h"

namespace ks {

// The vendor from a PCI id ("pci-10de-…"), else the first word of the model without "(R)", lower case.
std::string vendorOf(const TargetDevice& device);
// None for CPUs, for GPUs that are not discrete and for an unknown vendor; NPUs pool by vendor.
std::optional<std::string> boxPool(const std::string& role, const std::optional<TargetDevice>& device);
// The whole number after the unit id's last "#"; 0 without one.
int64_t cardNo(const std::string& unit);

}  // namespace ks
