/*
 * Gathers what the runtime and its providers say about themselves into one JSON object, in a fixed
 * key order. A failed device listing or an empty plugin report drops just its own key, so readers
 * must accept an object without either.
 */
#include "backends/ort/versions.h"

#include "backends/common/ksjson.h"
#include "backends/ort/discovery.h"
#include "backends/ort/env.h"
#include "backends/ort/ort_api.h"
#include "backends/ort/plugin_eps.h"

#include <set>

namespace ks_ort {

std::string versions_json() {
  const OrtApi& api = ort();
  OrtEnv* e = env();
  ksjson::Writer w('{');
  w.key("onnxruntime");
  w.str(runtime_version());
  w.key("providers");
  w.open('[');
  for (const auto& p : available_providers()) {
    w.str(p);
  }
  w.close(']');

  const OrtEpDevice* const* devices = nullptr;
  size_t count = 0;
  if (OrtStatus* st = api.GetEpDevices(e, &devices, &count)) {
    api.ReleaseStatus(st);
  } else {
    // The set sorts the lines and folds duplicates: two GPUs offered by the same provider at the
    // same version give one line.
    std::set<std::string> descriptions;
    for (size_t i = 0; i < count; ++i) {
      const OrtEpDevice* d = devices[i];
      const OrtHardwareDevice* hw = api.EpDevice_Device(d);
      // A device without hardware details gets -1, which is labelled CPU below, as is any type
      // other than 1 and 2.
      int type = hw ? static_cast<int>(api.HardwareDevice_Type(hw)) : -1;
      const char* name = api.EpDevice_EpName(d);
      std::string version;
      if (const OrtKeyValuePairs* kv = api.EpDevice_EpMetadata(d))
        if (const char* v = api.GetKeyValue(kv, "version")) version = v;
      descriptions.insert(std::string(name ? name : "") + ":" + (type == 1 ? "GPU" : type == 2 ? "NPU" : "CPU") +
                          ":" + version);
    }
    w.key("ep_devices");
    w.open('[');
    for (const auto& d : descriptions) {
      w.str(d);
    }
    w.close(']');
  }

  const std::string plugin = plugin_eps_json();
  if (!plugin.empty()) {
    w.key("plugin_eps");
    w.raw(plugin);
  }
  w.close('}');
  return w.out;
}

}  // namespace ks_ort
