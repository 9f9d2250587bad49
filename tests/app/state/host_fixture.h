// A data folder, a small pack the fake backend runs, and an engine host over them whose worker is
// kestrum-cli with the fake backend library added.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <iterator>
#include <set>
#include <string>

#include "app/state/engine_host.h"
#include "core/config/settings.h"
#include "core/model/suite.h"
#include "core/tensor/npz.h"
#include "core/worker/worker_test_util.h"
#include "engine/binding/ffi_backend.h"
#include "engine/native/native_library.h"

namespace kst {

namespace fs = std::filesystem;

// A CPU and an integrated GPU; every timed iteration takes 1 ms of the fake's own clock.
inline const char* kFakeTargets = R"({"targets": ["cpu", "igpu"], "placement": {"ep": "FakeEP", "accel_pct": 100.0}})";

// A peak test and a network; the fake's outputs copy the first input, so the references are the inputs.
inline void writeFakePack(const fs::path& dir) {
  fs::create_directories(dir);
  ks::NDArrayMap in, ref;
  in.set("x", ks::NDArray(ks::DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
  ref.set("y", ks::NDArray(ks::DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
  ks::writeNpz(dir / "in.npz", in);
  ks::writeNpz(dir / "ref.npz", ref);
  std::ofstream(dir / "peak.onnx") << "not a real model";
  std::ofstream(dir / "net.onnx") << "not a real model";
  std::ofstream(dir / "manifest.json") << R"({"suite": "app-host", "suite_version": "1.0", "workloads": [
    {"id": "peak_fp32", "name": "Peak FP32", "kind": "peak", "flops": 2000000000000.0, "inputs": "in.npz",
     "reference": "ref.npz", "output_kind": "dense",
     "variants": [{"format": "onnx", "precision": "fp32", "id": "peak-fp32", "path": "peak.onnx"}]},
    {"id": "net", "name": "Net", "inputs": "in.npz", "reference": "ref.npz", "output_kind": "dense",
     "flops": 8.0, "variants": [{"format": "onnx", "precision": "fp32", "id": "net-fp32", "path": "net.onnx"}]}]})";
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::shared_ptr<ks::Backend> fakeBackend() {
  static ks::NativeLibrary lib = *ks::NativeLibrary::open(KS_FAKE_BACKEND_LIB);
  return std::make_shared<ks::FfiBackend>(std::make_shared<ks::KestrumEngineBindings>(ks::bindingsFor(lib, "fake")),
                                          "onnx");
}

// A quick configuration of the fake backend: one attempt per step, short loops.
inline ks::RunConfig fakeConfig() {
  ks::RunConfig c;
  c.backends = std::vector<std::string>{"fake"};
  c.repeats = 1;
  c.measure.minSeconds = 0.01;
  c.measure.minIters = 5;
  c.measure.warmupIters = 1;
  c.repeatSeconds = 0.01;
  c.networkSeconds = 0.01;
  return c;
}

struct HostFixture {
  ks::testing::TempDir temp;
  fs::path pack = temp.path() / "pack";
  fs::path data = temp.path() / "data";
  fs::path worker = temp.path() / "worker.sh";
  int creations = 0;

  explicit HostFixture(bool withPack = true) {
    ::setenv("KS_FAKE_BACKEND", kFakeTargets, 1);
    if (withPack) writeFakePack(pack);
    fs::create_directories(data);
    std::ofstream(worker) << "#!/bin/sh\nexec " KS_BIN_DIR "/kestrum-cli \"$@\" --backend-lib fake=" KS_FAKE_BACKEND_LIB "\n";
    fs::permissions(worker, fs::perms::owner_all);
  }

  // Terms accepted and sharing on, so that a kept run is queued for sharing.
  void allowSharing() const {
    ks::setSetting("terms_accepted", ks::Json(ks::kTermsVersion), data);
    ks::setSetting("share_results", ks::Json(true), data);
  }

  ks::app::AppEnv env(std::map<std::string, std::string> knobs = {}) const {
    if (!knobs.count("KESTRUM_WORKER")) knobs["KESTRUM_WORKER"] = worker.string();
    ks::app::AppEnv e;
    e.dataDir = data.string();
    if (fs::exists(pack)) e.workloadsDir = pack.string();
    e.config = std::make_shared<const ks::BuildConfig>(false, ks::BuildEnv::dev, knobs);
    return e;
  }

  std::unique_ptr<ks::app::LocalEngineHost> host(std::map<std::string, std::string> knobs = {},
                                                 std::string exeDir = KS_BIN_DIR) {
    ks::app::HostSeams seams;
    seams.exeDir = std::move(exeDir);
    seams.createBackends = [this](const ks::app::AppEnv&, const ks::RunConfig&) {
      ++creations;
      return ks::app::CreatedSet{{fakeBackend()}, {"other: not installed"}};
    };
    return std::make_unique<ks::app::LocalEngineHost>(env(std::move(knobs)), ks::app::appInstallKeyStore,
                                                      std::make_shared<ks::NoAttestation>(),
                                                      std::vector<std::string>{}, seams);
  }
};

}  // namespace kst
