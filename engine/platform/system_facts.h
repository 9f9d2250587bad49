// What a result record says about the machine, read from the Linux pseudo-file systems alone.
#pragma once

#include <string>

#include "core/json/json.h"

namespace ks {

// {"os", "arch", "python": null, then the Linux facts that could be read: "os_version", "cpu",
// "device_model", "ram_gb", "cpu_cores", "npu", "on_ac_power"}. /proc, /sys and /etc are read
// below `sysRoot` (a test seam; "/" in the programs). `gathered`, when given, replaces the Linux
// facts with its non-null entries. Never fails.
Json collectSystem(const std::string& sysRoot = "/", const JsonObject* gathered = nullptr);

// The processor architecture this program was built for.
std::string archName();

// "cpu", else "device_model", else "arch", else "Unknown".
std::string chipLabel(const Json& facts);

}  // namespace ks
