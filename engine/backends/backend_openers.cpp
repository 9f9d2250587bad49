/*
 * Locates the engines' native libraries, checks the interface version of the two built-in ones,
 * sends them their JSON configuration and hands the result to an installed binder that makes a
 * Backend. The register functions only file factories with the registry; opening happens when such
 * a factory runs. Two process-wide hooks, the binder and the NVIDIA folder source, sit behind one
 * mutex. The binder must be installed before a factory reaches bind(), which throws otherwise.
 */
#include "engine/backends/backend_openers.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "backends/common/ks_backend.h"
#include "core/components/slim_build.h"
#include "core/encoding/ascii_text.h"
#include "engine/backends/backend_registry.h"
#include "engine/platform/text_file.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// Function-local statics are built on first use, so a hook can be set even during static
// initialization of other code. This one lock covers both slots.
std::mutex& hooksMutex() {
  static std::mutex m;
  return m;
}
BackendBinder& binderSlot() {
  static BackendBinder b;
  return b;
}
NvidiaDirSource& nvidiaSlot() {
  static NvidiaDirSource s;
  return s;
}

// The hook is copied under the lock and called after it is released, so a slow source does not
// block other callers and one that calls a setter does not deadlock.
std::optional<std::string> nvidiaDir(const BuildConfig& config, const std::string& dataDir) {
  NvidiaDirSource source;
  {
    std::lock_guard<std::mutex> lock(hooksMutex());
    source = nvidiaSlot();
  }
  return source ? source(config, dataDir) : verifiedNvidiaDirFor(config, dataDir);
}

std::shared_ptr<Backend> bind(const BackendLibrary& lib) {
  BackendBinder binder;
  {
    std::lock_guard<std::mutex> lock(hooksMutex());
    binder = binderSlot();
  }
  if (!binder) throw std::logic_error(lib.engine + ": no backend binding installed");
  return binder(lib);
}

// The interface version, through the function table when the library exports one.
int abiVersionOf(const NativeLibrary& lib, const std::string& engine) {
  using GetApi = const ks_backend_api* (*)();
  // A missing getter, a null table or a null abi entry falls through to the plain ks_abi_version
  // symbol; when that is missing too, the lookup throws.
  if (auto get = reinterpret_cast<GetApi>(lib.symbol(("ks_get_api_" + engine).c_str()))) {
    const ks_backend_api* api = get();
    if (api != nullptr && api->abi != nullptr) return api->abi();
  }
  auto abi = reinterpret_cast<int (*)()>(lib.symbol("ks_abi_version"));
  if (abi == nullptr) throw NativeLookupError(lib.path() + ": missing function ks_abi_version");
  return abi();
}

std::string exeFolderOf() { return fs::path(bundleExecutable()).parent_path().string(); }

// File name and symbol differ for one engine: "onnxruntime" looks for kestrum_ort but still for
// ks_get_api_onnxruntime, while "cublaslt" is used unchanged in both.
std::optional<NativeLibrary> openBackendLibrary(const std::string& engine, const std::string& exeFolder) {
  auto lib = openNativeLibraryBeside(exeFolder, "kestrum_" + (engine == "onnxruntime" ? std::string("ort") : engine),
                                     "ks_abi_version", "ks_get_api_" + engine);
  // Another version is reported like an absent library, before any configuration is sent to it.
  if (!lib || abiVersionOf(*lib, engine) != 2) return std::nullopt;
  return lib;
}

}  // namespace

void setBackendBinder(BackendBinder binder) {
  std::lock_guard<std::mutex> lock(hooksMutex());
  binderSlot() = std::move(binder);
}

void setNvidiaDirSource(NvidiaDirSource source) {
  std::lock_guard<std::mutex> lock(hooksMutex());
  nvidiaSlot() = std::move(source);
}

// "a=/x; b=/y=z;;c" gives (a, /x) and (b, /y=z): the first "=" splits, so a path may contain more
// of them, and pieces that are empty or have no "=" are dropped silently. Absent text gives an
// empty list.
std::vector<std::pair<std::string, std::string>> parseEpLibs(const std::optional<std::string>& text) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string s = text.value_or("");
  size_t start = 0;
  for (;;) {
    size_t semi = s.find(';', start);
    std::string piece = trim(s.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    size_t eq = piece.find('=');
    if (!piece.empty() && eq != std::string::npos) {
      out.emplace_back(trim(piece.substr(0, eq)), trim(piece.substr(eq + 1)));
    }
    if (semi == std::string::npos) break;
    // After a trailing ";" start equals the length, where substr still yields an empty piece
    // instead of throwing.
    start = semi + 1;
  }
  return out;
}

Json ortBackendConfiguration(const BuildConfig& config, const std::string& dataDir, const std::string& exeFolder) {
  JsonObject c;
  c.set("bundled_dir", exeFolder);
  // This key is left out when no folder is known, whereas ep_libs is sent even as an empty array.
  if (auto nvidia = nvidiaDir(config, dataDir)) c.set("nvidia_dir", *nvidia);
  JsonArray eps;
  for (const auto& [name, path] : parseEpLibs(config.knob("KESTRUM_EP_LIBS"))) {
    eps.push_back(Json::object({{"name", name}, {"path", path}}));
  }
  c.set("ep_libs", Json(std::move(eps)));
  // The runtime's own log lines go to a file of the data folder, not to the user's terminal.
  c.set("log_file", (std::filesystem::path(dataDir) / "logs" / "onnxruntime.log").string());
  return Json(std::move(c));
}

// Both keys are optional, so the object can be empty; openCublasltLibrary() uses that to skip the
// configure call.
Json cublasltBackendConfiguration(const BuildConfig& config, const std::string& dataDir) {
  JsonObject c;
  if (auto fake = config.knob("KESTRUM_CUBLAS_FAKE")) c.set("fake_lib", *fake);
  if (auto nvidia = nvidiaDir(config, dataDir)) c.set("lib_dir", *nvidia);
  return Json(std::move(c));
}

std::optional<BackendLibrary> openOrtLibrary(const BuildConfig& config, const std::string& dataDir,
                                             const std::string& exeFolder) {
  auto lib = openBackendLibrary("onnxruntime", exeFolder);
  if (!lib) return std::nullopt;
  // The configure function is optional here: a library without it is used as it is.
  if (auto configure = reinterpret_cast<int (*)(const char*)>(lib->symbol("ks_ort_configure"))) {
    const std::string text = ortBackendConfiguration(config, dataDir, exeFolder).dump();
    configure(text.c_str());
  }
  JsonObject load{{"data_dir", dataDir}};
  if (auto key = config.cacheKey()) load.set("cache_key", *key);
  // Targets of these three providers need the compile step; a target with no provider, or with
  // another one, answers false.
  return BackendLibrary{*lib, "onnxruntime", "onnx", std::move(load), [](const Target& t) {
                          auto ep = t.ep();
                          return ep && (*ep == "QNNExecutionProvider" || *ep == "OpenVINOExecutionProvider" ||
                                        *ep == "VitisAIExecutionProvider");
                        }};
}

std::optional<BackendLibrary> openCublasltLibrary(const BuildConfig& config, const std::string& dataDir,
                                                  const std::string& exeFolder) {
  auto lib = openBackendLibrary("cublaslt", exeFolder);
  if (!lib) return std::nullopt;
  Json conf = cublasltBackendConfiguration(config, dataDir);
  if (conf.size() > 0) {
    auto configure = reinterpret_cast<void (*)(const char*)>(lib->symbol("ks_cublaslt_configure"));
    // Once there is something to configure, the function is mandatory, since the settings would
    // otherwise be lost without notice.
    if (configure == nullptr) throw NativeLookupError(lib->path() + ": missing function ks_cublaslt_configure");
    const std::string text = conf.dump();
    configure(text.c_str());
  }
  return BackendLibrary{*lib, "cublaslt", "cublaslt", JsonObject{{"data_dir", dataDir}},
                        [](const Target&) { return true; }};
}

std::shared_ptr<Backend> openOrtBackend(const BuildConfig& config, const std::string& dataDir) {
  auto lib = openOrtLibrary(config, dataDir, exeFolderOf());
  return lib ? bind(*lib) : nullptr;
}

std::shared_ptr<Backend> openCublasltBackend(const BuildConfig& config, const std::string& dataDir) {
  auto lib = openCublasltLibrary(config, dataDir, exeFolderOf());
  return lib ? bind(*lib) : nullptr;
}

// dataDir and config are captured by value because the factory runs after this call has returned.
// Without a config, BuildConfig::current() is read anew at each run.
void registerOrtBackend(const std::string& dataDir, std::optional<BuildConfig> config) {
  registerBackend("onnxruntime", [dataDir, config]() {
    auto backend = openOrtBackend(config ? *config : BuildConfig::current(), dataDir);
    if (!backend) throw std::logic_error("onnxruntime: backend library not found");
    return backend;
  });
}

void registerCublasltBackend(const std::string& dataDir, std::optional<BuildConfig> config) {
  registerBackend("cublaslt", [dataDir, config]() {
    auto backend = openCublasltBackend(config ? *config : BuildConfig::current(), dataDir);
    if (!backend) throw std::logic_error("cublaslt: backend library not found");
    return backend;
  });
}

void registerDesktopWorkerBackends(const std::string& dataDir, const Suite&,
                                   const std::vector<std::pair<std::string, std::string>>& extraLibraries) {
  registerOrtBackend(dataDir);
  registerCublasltBackend(dataDir);
  // Registered last, so an extra library named "cublaslt" replaces the factory filed just above.
  for (const auto& [name, path] : extraLibraries) {
    registerBackend(name, [name, path]() {
      auto lib = NativeLibrary::open(path);
      if (!lib) {
        // dlerror() reports the latest loader failure and may return null, so it is read before
        // any other loader call.
        const char* why = dlerror();
        throw std::invalid_argument("cannot open backend library " + path + ": " + (why ? why : "unknown error"));
      }
      return bind(BackendLibrary{*lib, name, "onnx", JsonObject{}, {}});
    });
  }
}

}  // namespace ks
