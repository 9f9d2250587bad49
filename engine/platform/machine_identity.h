// A machine id that stays the same across runs and reinstalls but does not reveal the operating
// system's own id, and where a data folder keeps its install key.
#pragma once

#include <optional>
#include <string>

#include "core/json/json.h"
#include "engine/platform/install_key_store.h"

namespace ks {

inline constexpr const char* kSchemeOsMachineId = "hmac-sha256/os-machine-id/v1";
inline constexpr const char* kSchemeRandom = "random/v1";

struct MachineIdentity {
  std::string machineId;
  std::string scheme;

  // {"machine_id", "scheme"}.
  Json toJson() const;
  static MachineIdentity fromJson(const Json& j);
  bool operator==(const MachineIdentity&) const = default;
};

// Decided once per data folder per process: the keyed hash of the OS machine id, else a random id
// kept in <data folder>/machine_id.json. Never fails.
MachineIdentity machineIdentity(const std::string& dataDir);
// The same with /etc and /var read below `sysRoot` (test seam).
MachineIdentity machineIdentity(const std::string& dataDir, const std::string& sysRoot);

// The OS machine id in upper case, or nothing.
std::optional<std::string> osMachineId(const std::string& sysRoot = "/");
// The first 32 hex digits of HMAC-SHA256 of the id under the machine-id key.
std::string hashMachineId(const std::string& osId);

FileInstallKeyStore platformInstallKeyStore(const std::string& dataDir);
// "none yet (file)", "file", or "unreadable (<failure>)".
std::string describeInstallKeyStore(const InstallKeyStore& store);

}  // namespace ks
