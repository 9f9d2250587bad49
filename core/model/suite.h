// A workload pack as read from its manifest.json.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/model/workload.h"

namespace ks {

using WorkloadPtr = std::shared_ptr<const Workload>;

struct Suite {
  std::string name = "unknown";
  std::string version = "0";
  std::filesystem::path dir;
  std::vector<WorkloadPtr> workloads;  // manifest order
  std::string manifestSha256;          // of the raw bytes of manifest.json
  std::optional<std::string> peakVersion;
  JsonObject exporters;  // text values

  // The first workload with that id; throws std::runtime_error "no workload <id>".
  const Workload& get(const std::string& id) const;
  // Peak tests of the standard tier, large-tier peak tests, scored workloads; manifest order.
  std::vector<WorkloadPtr> peak() const;
  std::vector<WorkloadPtr> largePeak() const;
  std::vector<WorkloadPtr> scored() const;
};

// Decides per variant whether a build may run it; sees the raw manifest objects.
using LoadPolicy = std::function<bool(const Json& workload, const Json& variant)>;

struct LoadOptions {
  LoadPolicy policy;  // empty: every variant whose file exists may run
};

// Reads <dir>/manifest.json. File-system failures pass through; any fault of the manifest's content
// is a ManifestError naming the manifest, the workload or variant and the key.
Suite loadSuite(const std::filesystem::path& dir, const LoadOptions& options = {});

}  // namespace ks
