/*
 * Registers execution provider libraries with the runtime in a single pass per process and
 * remembers what was registered, what was refused and which options belong to each provider.
 * configure must run before register_plugin_eps, since the pass reads the stored configuration and
 * is not repeated when that changes. Candidates are tried in a fixed order: the configured
 * folders, then the search roots, then the libraries listed in ep_libs. The first successful
 * registration of a name wins. One mutex guards the shared state, and the helpers called from
 * within the pass rely on it being held already.
 */
#include "backends/ort/plugin_eps.h"

#include "backends/common/ksjson.h"
#include "backends/common/quiet_fs.h"
#include "backends/ort/cuda_registration.h"
#include "backends/ort/env.h"
#include "backends/ort/interop.h"
#include "backends/ort/ort_api.h"
#include "backends/ort/plugin_search.h"
#include "backends/ort/runtime_log.h"

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace ks_ort {
namespace {

// Module state lives on the heap and is never destroyed.
std::mutex& g_mu = *new std::mutex;
bool g_attempted = false;
ksjson::Value& g_config = *new ksjson::Value;
std::vector<std::string>& g_registered = *new std::vector<std::string>;
std::vector<std::string>& g_errors = *new std::vector<std::string>;
std::map<std::string, OptionList>& g_plugin_options = *new std::map<std::string, OptionList>;
const std::vector<std::string> kOpenVinoPlugins = {"libonnxruntime_providers_openvino.so",
                                                   "libonnxruntime_providers_openvino_plugin.so"};

const char* kQnnPlugin = "libonnxruntime_providers_qnn.so";
const char* kQnnHtp = "libQnnHtp.so";
const char* kCudaPlugin = "libonnxruntime_providers_cuda.so";

// Empty text stands for a missing key as well as for a value that is not a string.
std::string configText(const char* key) {
  const ksjson::Value* v = g_config.get(key);
  return v && v->kind == ksjson::Value::kString ? v->text : std::string();
}

// A search_roots entry in the configuration replaces the default places entirely: an empty array,
// or a value that is not an array, turns the search off. An item that is not text becomes an empty
// path, in which find_file finds nothing.
std::vector<fs::path> searchRoots() {
  std::vector<fs::path> roots;
  if (const ksjson::Value* v = g_config.get("search_roots")) {
    if (v->kind != ksjson::Value::kArray) return roots;
    for (const auto& item : v->items) roots.emplace_back(item.kind == ksjson::Value::kString ? item.text : "");
    return roots;
  }
  if (const char* ov = std::getenv("INTEL_OPENVINO_DIR")) roots.emplace_back(ov);
  for (auto& p : glob_dirs("/opt/intel", "openvino")) roots.push_back(p);
  for (auto& p : glob_dirs("/opt/qcom", "aistack")) roots.push_back(p);
  return roots;
}

}  // namespace

void configure(const char* config_json) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_config = ksjson::parse(config_json);
  set_runtime_log(configText("log_file"));
}

void register_windows_ml_eps(std::vector<std::string>&, std::vector<std::string>&) {}

// Takes no lock: the pass already holds g_mu, which is not recursive.
void record_plugin_error(const std::string& text) { g_errors.push_back(text); }

void register_lib(const std::string& name, const fs::path& path, const OptionList& options) {
  // A second library for a registered name is ignored together with its options. A refused name is
  // not in the list, so a later candidate may still succeed, though the earlier error stays
  // recorded.
  if (std::find(g_registered.begin(), g_registered.end(), name) != g_registered.end()) return;
  const OrtApi& api = ort();
  const std::string lib = ort_path(path.string());
  OrtStatus* st = api.RegisterExecutionProviderLibrary(env(), name.c_str(), lib.c_str());
  if (st) {
    const char* msg = api.GetErrorMessage(st);
    // The message belongs to the status, so it is copied before the status is released. Folder
    // names are stripped from it because the text ends up in plugin_eps_json.
    g_errors.push_back(name + ": " + basenames_only(msg ? msg : "", path));
    api.ReleaseStatus(st);
    return;
  }
  g_registered.push_back(name);
  if (!options.empty()) g_plugin_options[name] = options;
}

void register_plugin_eps() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_attempted) return;
  // Set before the work starts, so a pass that fails or throws halfway is not tried again.
  g_attempted = true;

  register_windows_ml_eps(g_registered, g_errors);
  const std::string nvidia_dir = configText("nvidia_dir");
  const std::string bundled_dir = configText("bundled_dir");

  if (!bundled_dir.empty()) {
    fs::path qnn = fs::path(bundled_dir) / kQnnPlugin;
    if (ksfs::exists_quietly(qnn))
      register_lib("QNNExecutionProvider", qnn, {{"backend_path", (fs::path(bundled_dir) / kQnnHtp).string()}});
    // nvidia_dir only replaces the folder for the CUDA library; without bundled_dir this whole
    // block is skipped.
    fs::path cuda = fs::path(nvidia_dir.empty() ? bundled_dir : nvidia_dir) / kCudaPlugin;
    if (ksfs::exists_quietly(cuda)) register_cuda(cuda);
  }

  for (const fs::path& root : searchRoots()) {
    for (const std::string& file : kOpenVinoPlugins) {
      fs::path hit = find_file(root, file, 6);
      if (hit.empty()) continue;
      register_lib("OpenVINOExecutionProvider", hit, {});
      // One OpenVINO library per root is enough. The second file name is tried only when the first
      // is not found, not when its registration is refused.
      break;
    }
    fs::path qnn = find_file(root, kQnnPlugin, 6);
    if (!qnn.empty()) {
      fs::path htp = find_file(root, kQnnHtp, 6);
      OptionList opts;
      // Without the HTP library the plugin is registered with no options, and no entry is stored
      // for it.
      if (!htp.empty()) opts.emplace_back("backend_path", htp.string());
      register_lib("QNNExecutionProvider", qnn, opts);
    }
  }

  if (const ksjson::Value* libs = g_config.get("ep_libs"); libs && libs->kind == ksjson::Value::kArray) {
    for (const auto& item : libs->items)
      register_lib(item.str("name", ""), fs::path(item.str("path", "")), {});
  }
}

const std::map<std::string, OptionList>& plugin_provider_options() { return g_plugin_options; }

std::string plugin_eps_json() {
  // The version report may run while another thread's discovery is in the middle of the pass.
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_registered.empty() && g_errors.empty()) return "";
  ksjson::Writer w('{');
  w.key("registered");
  w.open('[');
  for (const auto& name : g_registered) {
    w.str(name);
  }
  w.close(']');
  w.key("error");
  if (g_errors.empty()) {
    w.null();
  } else {
    std::string joined;
    // Two errors "a" and "b" are reported as "a; b".
    for (size_t i = 0; i < g_errors.size(); ++i) joined += (i ? "; " : "") + g_errors[i];
    w.str(joined);
  }
  w.close('}');
  return w.out;
}

}  // namespace ks_ort
