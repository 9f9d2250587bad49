// Loads the NVIDIA driver, CUDA 13 and cuDNN 9 with global symbols, then registers the CUDA provider plugin.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ks_ort {

// Called by the registration pass, under its lock, once the plugin file is known to exist.
void register_cuda(const std::filesystem::path& plugin);

// Folders searched for the math libraries: CUDA_PATH, CUDNN_PATH, CUDA_HOME, <usr_local>/cuda* (descending),
// then the system library folders.
std::vector<std::filesystem::path> cuda_search_folders(const std::filesystem::path& usr_local = "/usr/local");

}  // namespace ks_ort
