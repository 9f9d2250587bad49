// What a plan still needs from the component store, and how much that is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/components/component_table.h"
#include "core/model/step.h"

namespace ks {

struct MissingFile {
  std::filesystem::path path;  // absolute destination in the pack or NVIDIA folder
  Component component;
};

struct MissingSet {
  std::vector<MissingFile> files;     // plan files first, then NVIDIA libraries
  std::vector<std::string> unlisted;  // missing paths that no table row provides
  bool nvidiaMissing = false;

  int64_t unpackedBytes() const;  // per path
  int64_t downloadBytes() const;  // per distinct compressed object
  int64_t neededBytes() const;    // largest object + unpacked + 1 GiB
  bool isEmpty() const { return files.empty() && unlisted.empty(); }
  // What the user is asked to download: "test files", with the CUDA libraries when those are missing.
  const char* whatToDownload() const {
    return nvidiaMissing ? "test files and the CUDA libraries for your NVIDIA GPU" : "test files";
  }
};

struct SlimStatus {
  std::vector<Step> steps;
  MissingSet missing;
  bool cudaJustArrived = false;  // the NVIDIA libraries are here now but were not when the backends opened
};

}  // namespace ks
