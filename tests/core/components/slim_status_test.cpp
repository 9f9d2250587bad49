#include "core/components/slim_status.h"

#include <gtest/gtest.h>

#include "components_test_support.h"
#include "core/components/slim_build.h"

namespace fs = std::filesystem;
using kstest::ListBackend;

namespace {

ks::Target target(const std::string& backend, const std::string& key, const std::string& role, ks::JsonObject options = {}) {
  ks::Target t;
  t.backend = backend;
  t.key = key;
  t.role = role;
  t.name = key;
  t.precisions = {"fp32"};
  t.options = std::move(options);
  t.device = {"dgpu", "RTX 9090", "pci:1"};
  return t;
}

// The backends are declared before the pairs because the pairs' initializers copy those pointers.
// Both GPU pairs share one backend object.
struct Pairs {
  std::shared_ptr<ListBackend> ort = std::make_shared<ListBackend>("onnxruntime", "onnx", std::vector<ks::Target>{});
  std::shared_ptr<ListBackend> lt = std::make_shared<ListBackend>("cublaslt", "cublaslt", std::vector<ks::Target>{});
  ks::BackendTarget cpu{ort, target("onnxruntime", "cpu", "cpu")};
  ks::BackendTarget gpu0{lt, target("cublaslt", "gpu0", "gpu")};
  ks::BackendTarget gpu1{lt, target("cublaslt", "gpu1", "gpu")};
};

TEST(SlimStatus, CudaStandIns) {
  Pairs p;
  auto out = ks::withCudaStandIns({p.cpu, p.gpu0, p.gpu1});
  ASSERT_EQ(out.size(), 5u);
  const ks::Target& t = out[3].target;
  EXPECT_EQ(out[3].backend, p.ort);
  EXPECT_EQ(t.id(), "onnxruntime:cuda-gpu0");
  EXPECT_EQ(t.role, "gpu");
  EXPECT_EQ(t.name, "RTX 9090 (CUDA)");
  EXPECT_EQ(t.precisions, (std::vector<std::string>{"fp16", "fp32", "tf32"}));
  EXPECT_EQ(t.vendor, "nvidia");
  EXPECT_EQ(t.ep(), "CUDAExecutionProvider");
  EXPECT_EQ(t.device, p.gpu0.target.device);
  EXPECT_EQ(out[4].target.key, "cuda-gpu1");
  // Unchanged without an ONNX Runtime pair, or with its CUDA target present.
  EXPECT_EQ(ks::withCudaStandIns({p.gpu0}).size(), 1u);
  ks::BackendTarget cuda{p.ort, target("onnxruntime", "cuda-gpu", "gpu", {{"ep", "CUDAExecutionProvider"}})};
  EXPECT_EQ(ks::withCudaStandIns({p.cpu, cuda, p.gpu0}).size(), 3u);
  EXPECT_TRUE(ks::wantsNvidiaFiles({p.cpu, p.gpu0}));
  EXPECT_FALSE(ks::wantsNvidiaFiles({p.cpu}));
}

TEST(SlimStatus, NvidiaWantedMissingAndJustArrived) {
  kstest::ScratchDir d;
  Pairs p;
  const ks::ComponentTable table = kstest::tableOf({}, {{"libcublasLt.so.13", "lt"}}, "{\"suite\":\"s\",\"workloads\":[]}");
  ks::ComponentStore store(d.path(), table);
  ks::RunConfig config;
  const ks::Suite suite = store.loadSlimSuite();
  ks::SlimStatus before = ks::slimStatus(store, config, suite, {p.cpu, p.gpu0});
  EXPECT_TRUE(before.missing.nvidiaMissing);
  EXPECT_FALSE(before.cudaJustArrived);
  // The libraries land after this process opened its backends: a restart is needed.
  kstest::writeText(*store.nvidiaDir() / "libcublasLt.so.13", "lt");
  ks::SlimStatus after = ks::slimStatus(store, config, suite, {p.cpu, p.gpu0});
  EXPECT_TRUE(after.missing.isEmpty());
  EXPECT_TRUE(after.cudaJustArrived);
  // Not wanted without a cuBLASLt target.
  ks::SlimStatus cpuOnly = ks::slimStatus(store, config, suite, {p.cpu});
  EXPECT_FALSE(cpuOnly.cudaJustArrived);
  // Verified when the backends opened: nothing just arrived.
  const ks::BuildConfig slim = ks::BuildConfig::compiledAs(ks::BuildEnv::dev, {{"KESTRUM_SLIM", "1"}});
  // Called for its lasting effect: after it, the same status call reports nothing as just arrived.
  // It must therefore come after the check that expects true.
  ASSERT_TRUE(ks::verifiedNvidiaDirFor(slim, d.path().string(), [&] { return table; }));
  EXPECT_FALSE(ks::slimStatus(store, config, suite, {p.cpu, p.gpu0}).cudaJustArrived);
}

}  // namespace
