// What the app's tests build on: the environment of a build over a data folder, a whole file's text,
// and a set of missing files for the download's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/state/app_env.h"
#include "core/components/missing_set.h"
#include "core/config/build_config.h"

namespace kst {

inline ks::app::AppEnv appEnvAt(const std::filesystem::path& data, ks::BuildConfig::Environment knobs = {},
                                ks::BuildEnv build = ks::BuildEnv::dev) {
  ks::app::AppEnv e;
  e.dataDir = data.string();
  e.config = std::make_shared<const ks::BuildConfig>(false, build, std::move(knobs));
  return e;
}

// The file's bytes; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One object of gz bytes that unpacks to size bytes.
inline ks::MissingSet missingOf(int64_t gz, int64_t size, bool nvidia = false) {
  ks::MissingSet m;
  ks::MissingFile f;
  f.path = "/tmp/pack/model.onnx";
  f.component.sha = "cd";
  f.component.gzSha = "ab";
  f.component.gzSize = gz;
  f.component.size = size;
  m.files.push_back(f);
  m.nvidiaMissing = nvidia;
  return m;
}

}  // namespace kst
