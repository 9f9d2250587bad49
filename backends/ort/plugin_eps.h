// Provider plugins (CUDA, QNN, OpenVINO, host-named) registered once per process, and the backend configuration.
#pragma once

#include "backends/ort/target_def.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ks_ort {

// Replaces the stored backend configuration (JSON object text; anything else stores null).
void configure(const char* config_json);

// Runs the registration pass the first time; later calls only take and release the module lock.
void register_plugin_eps();

// Provider options stored per registration name by the pass; read after the pass has returned.
const std::map<std::string, OptionList>& plugin_provider_options();

// {"registered":[...],"error":null|"..."} or the empty text when nothing was registered or refused.
std::string plugin_eps_json();

// Platform hook for a provider catalogue of the system's own; nothing on Linux.
void register_windows_ml_eps(std::vector<std::string>& registered, std::vector<std::string>& errors);

// Used by the CUDA step, with the module lock held by the pass.
void register_lib(const std::string& name, const std::filesystem::path& path, const OptionList& options);
void record_plugin_error(const std::string& text);

}  // namespace ks_ort
