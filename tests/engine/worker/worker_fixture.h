// A one-workload pack that the fake backend can run, and the kestrum-worker command over it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tensor/npz.h"
#include "core/worker/job.h"
#include "core/worker/worker_test_util.h"
#include "tests/core/worker/stub_job.h"

namespace ks::testing {

#ifdef KS_FAKE_BACKEND_LIB
// The build can name the library's location itself; otherwise it is looked for under the test
// binaries.
inline const char* kFakeBackendLib = KS_FAKE_BACKEND_LIB;
#else
inline const char* kFakeBackendLib = KS_TEST_BIN_DIR "/fakes/libkestrum_fake.so";
#endif
inline const char* kWorkerProgram = KS_BIN_DIR "/kestrum-worker";

class WorkerFixture {
 public:
  // `fake`: the fake backend's behaviour (a JSON object) for every worker started afterwards.
  explicit WorkerFixture(const std::string& fake = "{}") {
    ::setenv("KS_FAKE_BACKEND", fake.c_str(), 1);
    const auto pack = packDir();
    std::filesystem::create_directories(pack);
    NDArrayMap in, ref;
    in.set("x", NDArray(DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
    // The reference holds the same four values as the input, under the output's name y.
    ref.set("y", NDArray(DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4}));
    writeNpz(pack / "in.npz", in);
    writeNpz(pack / "ref.npz", ref);
    std::ofstream(pack / "net.onnx") << "not a real model";
    // Both variants point to the same file and differ in precision and id, so a job can name
    // net-fp16 as the rival of net-fp32 without a second model.
    std::ofstream(pack / "manifest.json") << R"({"suite": "worker-test", "workloads": [{"id": "net",
      "inputs": "in.npz", "reference": "ref.npz", "output_kind": "dense", "flops": 8.0,
      "variants": [{"format": "onnx", "precision": "fp32", "id": "net-fp32", "path": "net.onnx"},
                   {"format": "onnx", "precision": "fp16", "id": "net-fp16", "path": "net.onnx"}]}]})";
  }

  // Only a path: the constructor does not create this folder. The path also appears on each
  // worker's command line, which lets tests find leftover processes by it.
  std::filesystem::path dataDir() const { return temp.path() / "data"; }
  std::filesystem::path packDir() const { return temp.path() / "pack"; }

  std::vector<std::string> command(const std::filesystem::path& pack) const {
    // The backend library is passed as name=path, and the name is the part before the colon in a
    // target such as fake:cpu.
    return {kWorkerProgram, "--workloads", pack.string(), "--data", dataDir().string(), "--backend-lib",
            std::string("fake=") + kFakeBackendLib};
  }
  std::vector<std::string> command() const { return command(packDir()); }

  static Job job(const std::string& target = "fake:cpu") {
    // Starts from the shared stub job and cuts the measuring down to 0.01 s, 30 iterations and 2
    // warm-up rounds, so that a test takes little time.
    Job j = stubJob(target);
    j.cfg.minSeconds = 0.01;
    j.cfg.minIters = 30;
    j.cfg.warmupIters = 2;
    return j;
  }

  TempDir temp;
};

}  // namespace ks::testing
