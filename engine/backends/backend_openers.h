// Finding, checking and configuring the two backend libraries, and registering them by name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/build_config.h"
#include "core/json/json.h"
#include "core/model/backend.h"
#include "core/model/suite.h"
#include "engine/native/native_library.h"

namespace ks {

// A backend library that has been found, checked and configured, and what every session of it gets.
struct BackendLibrary {
  NativeLibrary library;
  std::string engine;  // the name its function-table getter is named after: ks_get_api_<engine>
  std::string format;  // "onnx" or "cublaslt"
  JsonObject loadOptions;
  // Whether a target's model must be compiled before it is timed; empty: never.
  std::function<bool(const Target&)> compiles;
};

// Turns a backend library into a Backend over the common C interface. The binding installs it.
using BackendBinder = std::function<std::shared_ptr<Backend>(const BackendLibrary&)>;
void setBackendBinder(BackendBinder binder);

// The verified folder of pinned NVIDIA libraries for a build and data folder, when there is one.
// Without a source installed (tests install one) it is verifiedNvidiaDirFor of the component store.
using NvidiaDirSource = std::function<std::optional<std::string>(const BuildConfig&, const std::string& dataDir)>;
void setNvidiaDirSource(NvidiaDirSource source);

// KESTRUM_EP_LIBS: "name=path" pairs separated by ";".
std::vector<std::pair<std::string, std::string>> parseEpLibs(const std::optional<std::string>& text);

// The JSON objects sent to ks_ort_configure and ks_cublaslt_configure.
Json ortBackendConfiguration(const BuildConfig& config, const std::string& dataDir, const std::string& exeFolder);
Json cublasltBackendConfiguration(const BuildConfig& config, const std::string& dataDir);

// Finds libkestrum_ort / libkestrum_cublaslt (the process, beside the executable, the loader's search),
// insists on interface version 2 and configures it; nothing when none is found or the version differs.
std::optional<BackendLibrary> openOrtLibrary(const BuildConfig& config, const std::string& dataDir,
                                             const std::string& exeFolder);
std::optional<BackendLibrary> openCublasltLibrary(const BuildConfig& config, const std::string& dataDir,
                                                  const std::string& exeFolder);

// The libraries above bound as backends; nullptr when the library is not found.
std::shared_ptr<Backend> openOrtBackend(const BuildConfig& config, const std::string& dataDir);
std::shared_ptr<Backend> openCublasltBackend(const BuildConfig& config, const std::string& dataDir);

// Registers "onnxruntime" / "cublaslt"; the factory throws a state error "<engine>: backend library
// not found" when the opener gives nothing. Without a configuration the factory reads
// BuildConfig::current() when it runs.
void registerOrtBackend(const std::string& dataDir, std::optional<BuildConfig> config = std::nullopt);
void registerCublasltBackend(const std::string& dataDir, std::optional<BuildConfig> config = std::nullopt);

// The worker's registration: both libraries, then each extra library (name -> path) as an "onnx"
// backend, unchecked and unconfigured. The suite is not used.
void registerDesktopWorkerBackends(const std::string& dataDir, const Suite& suite,
                                   const std::vector<std::pair<std::string, std::string>>& extraLibraries);

}  // namespace ks
