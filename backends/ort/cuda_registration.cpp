/*
 * Loads the CUDA libraries into the process with global symbols before the provider plugin is
 * registered. Each library is looked for beside the plugin first, then through the system loader,
 * and the math libraries also in the search folders. Failures gather in one list: if it stays
 * empty the plugin is registered, otherwise a single error naming the entries is recorded. Without
 * a driver nothing is done or reported.
 */
#include "backends/ort/cuda_registration.h"

#include "backends/common/quiet_fs.h"
#include "backends/ort/plugin_eps.h"
#include "backends/ort/plugin_search.h"

#include <dlfcn.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace ks_ort {
namespace {

enum class Load { kAbsent, kLoaded, kFailed };

// Handles are dropped on purpose: the libraries stay loaded for the life of the process.
bool load(const std::string& file) { return dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr; }

// Tells a missing file from one that is there but will not load. Only the second adds to the
// missing list, with the loader's reason when dlerror gives one.
Load loadFromPluginFolder(const fs::path& folder, const std::string& name, std::vector<std::string>& missing) {
  fs::path p = folder / name;
  if (!ksfs::exists_quietly(p)) return Load::kAbsent;
  if (load(p.string())) return Load::kLoaded;
  const char* why = dlerror();
  if (why && *why)
    missing.push_back(name + " (" + basenames_only(why, p) + ")");
  else
    missing.push_back(name);
  return Load::kFailed;
}

void loadCudnnCompanions(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string f = it->path().filename().string();
    // The prefix has 9 characters and the suffix 5, so a minimum of 14 keeps them from
    // overlapping. libcudnn_x.so.9 matches; libcudnn.so.9 does not, as it lacks the underscore.
    // Load failures are ignored.
    if (f.size() >= 14 && f.rfind("libcudnn_", 0) == 0 && f.compare(f.size() - 5, 5, ".so.9") == 0)
      load(it->path().string());
  }
}

}  // namespace

std::vector<fs::path> cuda_search_folders(const fs::path& usr_local) {
  std::vector<fs::path> out;
  for (const char* var : {"CUDA_PATH", "CUDNN_PATH", "CUDA_HOME"})
    if (const char* v = std::getenv(var)) out.emplace_back(v);
  auto cudas = glob_dirs(usr_local, "cuda");
  // Taken in reverse so that later names come first, since register_cuda stops at the first folder
  // with a hit.
  out.insert(out.end(), cudas.rbegin(), cudas.rend());
  for (const char* d : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"})
    out.emplace_back(d);
  return out;
}

void register_cuda(const fs::path& plugin) {
  if (!load("libcuda.so.1")) return;  // no driver: nothing to say

  const std::vector<fs::path> folders = cuda_search_folders();
  const fs::path plugin_dir = plugin.parent_path();
  std::vector<std::string> missing;

  // A copy beside the plugin that fails to load blocks registration, while a failure of the
  // fallback by bare name is not recorded.
  for (const char* name : {"libcudart.so.13", "libnvrtc.so.13"})
    if (loadFromPluginFolder(plugin_dir, name, missing) == Load::kAbsent) load(name);

  for (const std::string name : {"libcublasLt.so.13", "libcublas.so.13", "libcudnn.so.9"}) {
    fs::path file;
    Load r = loadFromPluginFolder(plugin_dir, name, missing);
    // A broken copy beside the plugin is already listed as missing, so no other copy is tried in
    // its place.
    if (r == Load::kFailed) continue;
    if (r == Load::kLoaded) {
      file = plugin_dir / name;
    } else {
      // The loader found it by itself, so no path is known here and the companion step below is
      // skipped.
      if (load(name)) continue;
      fs::path hit;
      for (const auto& folder : folders) {
        hit = find_file(folder, name, 4);
        if (!hit.empty()) break;
      }
      if (hit.empty() || !load(hit.string())) {
        missing.push_back(name);
        continue;
      }
      file = hit;
    }
    if (name == "libcudnn.so.9") loadCudnnCompanions(file.parent_path());
  }

  if (missing.empty()) {
    register_lib("CUDAExecutionProvider", plugin, {});
    return;
  }
  std::string list;
  for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
  record_plugin_error("CUDAExecutionProvider: needs the CUDA 13 toolkit and cuDNN 9 (not found: " + list + ")");
}

}  // namespace ks_ort
