// What runs over the backend libraries in tests stand on: a small pack the fake backend runs, and
// a backend library opened once per process.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/tensor/npz.h"
#include "engine/binding/ffi_backend.h"
#include "engine/native/native_library.h"

namespace kstest {

// A peak test and a network; the fake's outputs copy the first input, so the references are the
// inputs themselves.
inline void writeFakePack(const std::filesystem::path& dir, const std::string& suite) {
  std::filesystem::create_directories(dir);
  ks::NDArrayMap in, ref;
  in.set("x", ks::NDArray(ks::DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
  ref.set("y", ks::NDArray(ks::DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
  ks::writeNpz(dir / "in.npz", in);
  ks::writeNpz(dir / "ref.npz", ref);
  std::ofstream(dir / "peak.onnx") << "not a real model";
  std::ofstream(dir / "net.onnx") << "not a real model";
  std::ofstream(dir / "manifest.json") << R"({"suite": ")" << suite << R"(", "suite_version": "1.0", "workloads": [
    {"id": "peak_fp32", "name": "Peak FP32", "kind": "peak", "flops": 2000000000000.0, "inputs": "in.npz",
     "reference": "ref.npz", "output_kind": "dense",
     "variants": [{"format": "onnx", "precision": "fp32", "id": "peak-fp32", "path": "peak.onnx"}]},
    {"id": "net", "name": "Net", "inputs": "in.npz", "reference": "ref.npz", "output_kind": "dense",
     "flops": 8.0, "variants": [{"format": "onnx", "precision": "fp32", "id": "net-fp32", "path": "net.onnx"}]}]})";
}

// The library at `path`, opened once per process and kept loaded, as a host keeps it.
inline const ks::NativeLibrary& loadedLibrary(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, ks::NativeLibrary> open;
  std::lock_guard lock(mutex);
  auto it = open.find(path);
  if (it == open.end()) it = open.emplace(path, *ks::NativeLibrary::open(path)).first;
  return it->second;
}

// That library as a Backend of `engine` measuring ONNX variants; `configure` sends the ONNX Runtime
// library "{}" first.
inline std::shared_ptr<ks::Backend> libraryBackend(const std::string& path, const char* engine,
                                                   bool configure = false) {
  const ks::NativeLibrary& lib = loadedLibrary(path);
  if (configure) reinterpret_cast<void (*)(const char*)>(lib.symbol("ks_ort_configure"))("{}");
  return std::make_shared<ks::FfiBackend>(std::make_shared<ks::KestrumEngineBindings>(ks::bindingsFor(lib, engine)),
                                          "onnx");
}

}  // namespace kstest
