// What whole runs over the fake backend library stand on: a small pack it runs, and a backend
// library opened once per process as a host Backend.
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

// The library at `path` as a Backend of `engine` measuring ONNX variants. Each library is opened
// once and stays loaded, as a host keeps it; `configure` sends the ONNX Runtime library "{}" first.
inline std::shared_ptr<ks::Backend> libraryBackend(const std::string& path, const char* engine,
                                                   bool configure = false) {
  static std::mutex mutex;
  static std::map<std::string, ks::NativeLibrary> open;
  std::lock_guard lock(mutex);
  auto it = open.find(path);
  if (it == open.end()) it = open.emplace(path, *ks::NativeLibrary::open(path)).first;
  if (configure) reinterpret_cast<void (*)(const char*)>(it->second.symbol("ks_ort_configure"))("{}");
  return std::make_shared<ks::FfiBackend>(
      std::make_shared<ks::KestrumEngineBindings>(ks::bindingsFor(it->second, engine)), "onnx");
}

}  // namespace kstest
