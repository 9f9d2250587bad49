/*
 * Decides how a session is configured for a target and then applies that decision to the runtime.
 * plan_session_options works out a plain SessionOptionsPlan from the target, the variant and the
 * caller's options without calling the runtime, and session_options turns it into API calls. The
 * provider is appended through its device if the target has one, otherwise by short name; the CPU
 * provider is not appended at all.
 */
#include "backends/ort/session_options.h"

#include "backends/ort/env.h"
#include "backends/ort/interop.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

namespace ks_ort {
namespace {

// Returns null for a provider that cannot be appended by name; the plan then fails unless the
// target has a device.
const char* shortProviderName(const std::string& ep) {
  static const std::map<std::string, const char*> kNames = {{"QNNExecutionProvider", "QNN"},
                                                            {"OpenVINOExecutionProvider", "OpenVINO"},
                                                            {"VitisAIExecutionProvider", "VitisAI"},
                                                            {"CoreMLExecutionProvider", "CoreML"},
                                                            {"XnnpackExecutionProvider", "XNNPACK"}};
  auto it = kNames.find(ep);
  return it == kNames.end() ? nullptr : it->second;
}

}  // namespace

SessionOptionsPlan plan_session_options(const TargetDef& target, const ksjson::Value& variant,
                                        const ksjson::Value& options, bool preoptimized) {
  SessionOptionsPlan plan;
  const std::string& ep = target.ep;
  // A preoptimized model has already been through the graph optimiser, so it is loaded as it
  // stands, whatever the provider. ORT_ENABLE_EXTENDED leaves out the layout optimisations that
  // ORT_ENABLE_ALL includes.
  plan.level = preoptimized ? ORT_DISABLE_ALL : ep == "CPUExecutionProvider" ? ORT_ENABLE_EXTENDED : ORT_ENABLE_ALL;
  plan.log_severity = 3;
  plan.profile_prefix = options.str("profile_prefix", "");
  // The runtime has the CPU provider in every session by default, so append stays kNone.
  if (ep == "CPUExecutionProvider") return plan;

  // XNNPACK brings its own thread pool. One runtime thread that does not spin keeps the two pools
  // from competing for the cores.
  if (ep == "XnnpackExecutionProvider") {
    plan.intra_op_threads = 1;
    plan.config_entries.emplace_back("session.intra_op.allow_spinning", "0");
  }
  OptionList po = target.provider_options;
  // A variant without "act" counts as fp32. The pair is added behind the target's own options, so
  // when appending by name a value the target already gives for this key wins.
  if (ep == "QNNExecutionProvider" && target.role == "npu" && variant.str("act", "fp32") == "fp32")
    po.emplace_back("enable_htp_fp16_precision", "1");
  if (ep == "CUDAExecutionProvider") {
    const std::string precision = variant.str("precision", "");
    // "tf32" gives "1" and "fp32" gives "0". Any other precision, or none, gives null, and no
    // entry is written, which leaves the provider's default in force.
    const char* value = precision == "tf32" ? "1" : precision == "fp32" ? "0" : nullptr;
    if (value) {
      plan.config_entries.emplace_back("ep.cuda.use_tf32", value);
      plan.config_entries.emplace_back("ep.cudaexecutionprovider.use_tf32", value);
    }
  }
  if (ep == "CoreMLExecutionProvider") {
    const std::string dir = options.str("data_dir", "");
    if (!dir.empty()) {
      // A data_dir of /data gives /data/ep_cache/coreml-ep. If the folder cannot be made, the
      // option is left out and the session opens without it, since a cache is not worth a failure.
      std::filesystem::path folder = std::filesystem::path(dir) / "ep_cache" / "coreml-ep";
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (!ec && std::filesystem::is_directory(folder, ec)) po.emplace_back("ModelCacheDirectory", folder.string());
    }
  }

  // Tested before the short names, so a provider that has both is appended by device. This way
  // keeps repeated keys, unlike the one below.
  if (target.ep_device) {
    plan.append = SessionOptionsPlan::Append::kDevice;
    plan.provider = ep;
    plan.provider_options = po;
    return plan;
  }
  if (const char* short_name = shortProviderName(ep)) {
    plan.append = SessionOptionsPlan::Append::kShortName;
    plan.provider = short_name;
    // First value of a key wins; the runtime gets the keys in sorted order.
    std::map<std::string, std::string> unique;
    for (const auto& [k, v] : po) unique.emplace(k, v);
    for (const auto& kv : unique) plan.provider_options.push_back(kv);
    return plan;
  }
  // A CUDA target without a device ends here, for example, because the short-name table has no
  // entry for it.
  throw std::runtime_error("execution provider " + ep + " needs the device API");
}

SessionOptionsPtr session_options(const TargetDef& target, const ksjson::Value& variant,
                                  const ksjson::Value& options, bool preoptimized) {
  const SessionOptionsPlan plan = plan_session_options(target, variant, options, preoptimized);
  const OrtApi& api = ort();
  SessionOptionsPtr so;
  check(api.CreateSessionOptions(so.out()));
  check(api.SetSessionGraphOptimizationLevel(so.get(), plan.level));
  check(api.SetSessionLogSeverityLevel(so.get(), plan.log_severity));
  if (!plan.profile_prefix.empty()) check(api.EnableProfiling(so.get(), ort_path(plan.profile_prefix).c_str()));
  if (plan.intra_op_threads > 0) check(api.SetIntraOpNumThreads(so.get(), plan.intra_op_threads));
  for (const auto& [k, v] : plan.config_entries) check(api.AddSessionConfigEntry(so.get(), k.c_str(), v.c_str()));

  // These hold pointers into the strings of plan, so plan must stay alive and unmodified until the
  // provider has been appended.
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : plan.provider_options) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  if (plan.append == SessionOptionsPlan::Append::kDevice) {
    const OrtEpDevice* device = target.ep_device;
    check(api.SessionOptionsAppendExecutionProvider_V2(so.get(), env(), &device, 1, keys.data(), values.data(),
                                                       keys.size()));
  } else if (plan.append == SessionOptionsPlan::Append::kShortName) {
    check(api.SessionOptionsAppendExecutionProvider(so.get(), plan.provider.c_str(), keys.data(), values.data(),
                                                    keys.size()));
  }
  return so;
}

}  // namespace ks_ort
