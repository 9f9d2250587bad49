// The attempt harness over real backend libraries through the binding: the ONNX Runtime CPU path on
// a fixture pack, and the fake backend library with chosen targets and behaviour.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "core/measure/harness.h"
#include "core/measure/probes.h"
#include "core/model/suite.h"
#include "engine/binding/ffi_backend.h"
#include "engine/binding/kestrum_engine_bindings.h"
#include "engine/native/native_library.h"
#include "fakes/fake_backend_pack.h"
#include "tests/core/measure/stats_keys.h"
#include "tests/core/results/temp_dir.h"

namespace fs = std::filesystem;
using ks::DType;
using ks::Json;
using ks::NDArray;
using ks::Target;
using ks::Variant;
using ks::Workload;
using ks::test::statsKeys;

namespace {

// A key that the library does not offer throws, so a mistake in a behaviour text ends the test and
// no other target is measured in its place.
const Target& targetOf(ks::Backend& b, const std::string& key) {
  for (const Target& t : b.allTargets())
    if (t.key == key) return t;
  throw std::runtime_error("no target " + key);
}

// At 2 ms an iteration, 25 iterations would fill minSeconds, so minIters decides and the loop runs
// 30.
ks::MeasureConfig quickConfig(const char* probes) {
  ks::MeasureConfig c;
  c.minSeconds = 0.05;
  c.minIters = 30;
  c.maxIters = 400;
  c.warmupIters = 2;
  c.probes = probes;
  return c;
}

}  // namespace

TEST(HarnessOnOrt, MeasuresTheFixturePackOnTheCpu) {
  const ks::NativeLibrary& lib = kstest::loadedLibrary(KS_ORT_BACKEND_LIB);
  // The cast is the one place that states the signature of this export, and it must match the
  // library: one C string in, nothing out. The call comes before the bindings and the backend are
  // made, so they start from a configured library.
  reinterpret_cast<void (*)(const char*)>(lib.symbol("ks_ort_configure"))("{}");
  ks::FfiBackend backend(std::make_shared<ks::KestrumEngineBindings>(ks::bindingsFor(lib, "onnxruntime")), "onnx");
  ASSERT_TRUE(backend.available());
  const Target* cpu = nullptr;
  for (const Target& t : backend.targets())
    if (t.role == "cpu") cpu = &t;
  ASSERT_NE(cpu, nullptr);

  const ks::Suite suite = ks::loadSuite(fs::path(KS_SOURCE_DIR) / "tests/fixtures/fidelity/pack");
  const Workload& w = suite.get("linear");
  const ks::AttemptStats r = ks::measure(backend, *cpu, w, w.variants.at(0), quickConfig("standard"));
  const Json& s = r.stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  // The flags ask for the key list without the math mode note and with the probe figures.
  EXPECT_EQ(s.asObject().keys(), statsKeys(false, true));
  EXPECT_GE(s.at("iterations").asInt(), 30);
  EXPECT_GT(s.at("ips").asDouble(), 0.0);
  EXPECT_GE(s.at("fidelity_db").asDouble(), 100.0);  // float32 on the CPU against NumPy's float32
  EXPECT_EQ(s.at("fidelity_top1"), Json(true));
  EXPECT_EQ(s.at("eval").at("n").asInt(), 4);
  EXPECT_EQ(s.at("eval").at("flips").asInt(), 0);
  EXPECT_EQ(s.at("gate_pass"), Json(true));
  EXPECT_EQ(s.at("gate_pass_strict"), Json(true));
  EXPECT_EQ(s.at("timed_check"), Json(true));
  EXPECT_TRUE(s.at("placement").isObject() || s.at("placement").isNull());
  EXPECT_GT(s.at("probe_ips").asDouble(), 0.0);
  EXPECT_TRUE(s.at("wake_curve").isNull());  // not an NPU
  ASSERT_TRUE(r.rawOutput.has_value());
  EXPECT_EQ(r.rawOutput->at("y").shape(), (NDArray::Shape{1, 10}));
}

// Sets up a complete small workload on disk for the fake library. A test may change the workload
// or the eval reference, then calls backend() with a JSON text that describes the library's
// targets, timings and failures, and measures. With the files as first written, outputs and
// references are equal, so a lower fidelity comes from what the test changed.
class HarnessOnFake : public ::testing::Test {
 protected:
  HarnessOnFake() {
    // The fake's outputs copy the first input: reference = inputs gives identical outputs.
    const NDArray x(DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4});
    ks::writeNpz(dir / "in.npz", {{"x", x}});
    ks::writeNpz(dir / "ref.npz", {{"y", x}});
    ks::writeNpz(dir / "eval_in.npz", {{"x", NDArray(DType::float32, {3, 4}, std::vector<float>{1, 2, 3, 4, 5, 6,
                                                                                               7, 8, 9, 10, 11, 12})}});
    setEvalReference(1.0f);
    workload.id = "copy";
    workload.inputsPath = dir / "in.npz";
    workload.referencePath = dir / "ref.npz";
    workload.outputKind = "embedding";
    ks::EvalSpec spec;
    spec.inputs = dir / "eval_in.npz";
    spec.reference = dir / "eval_ref.npz";
    spec.n = 3;
    workload.eval = spec;
    workload.gate = {{"min_snr_db", 30.0}};
    variant.id = "copy-fp32";
    variant.format = "onnx";
    variant.precision = "fp32";
    // No file is written at this path; the fake opens its session all the same.
    variant.path = dir / "model.onnx";
  }
  // The variable belongs to the whole process, so it is removed here to keep one test's behaviour
  // out of the next.
  ~HarnessOnFake() override { ::unsetenv("KS_FAKE_BACKEND"); }

  // Overwrites the eval reference with the twelve eval inputs times scale. It has to run before
  // measure reads the file; a scale of 1 means a perfect match.
  void setEvalReference(float scale) {
    std::vector<float> y;
    for (int i = 1; i <= 12; ++i) y.push_back(static_cast<float>(i) * scale);
    ks::writeNpz(dir / "eval_ref.npz", {{"y", NDArray(DType::float32, {3, 4}, y)}});
  }

  // The variable is set first, so that the calls below find this behaviour whichever of them reads
  // it. A later call replaces the text for the process, which is why the tests finish with one
  // backend before they make the next.
  std::unique_ptr<ks::FfiBackend> backend(const std::string& behaviour) {
    ::setenv("KS_FAKE_BACKEND", behaviour.c_str(), 1);
    const ks::NativeLibrary& lib = kstest::loadedLibrary(KS_FAKE_BACKEND_LIB);
    return std::make_unique<ks::FfiBackend>(std::make_shared<ks::KestrumEngineBindings>(ks::bindingsFor(lib, "fake")),
                                            "onnx");
  }

  ks::test::TempDir dir;
  Workload workload;
  Variant variant;
};

TEST_F(HarnessOnFake, StandardOnACpuAndDeepOnTheNpu) {
  auto b = backend(R"({"targets": ["cpu", "npu", "dgpu2"], "latency_ms": 2.0, "contention_ips": [300, 700]})");
  Json s = ks::measure(*b, targetOf(*b, "cpu"), workload, variant, quickConfig("standard")).stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_EQ(s.asObject().keys(), statsKeys(false, true));
  EXPECT_EQ(s.at("iterations").asInt(), 30);  // 30 x 2 ms reach 0.05 s
  EXPECT_DOUBLE_EQ(s.at("median_ms").asDouble(), 2.0);
  EXPECT_EQ(s.at("timer"), Json("fake"));
  EXPECT_EQ(s.at("fidelity_db").asDouble(), 120.0);
  EXPECT_EQ(s.at("eval").at("snr_db").asDouble(), 120.0);
  EXPECT_EQ(s.at("gate_pass"), Json(true));
  EXPECT_EQ(s.at("timed_check"), Json(true));
  EXPECT_TRUE(s.at("wake_curve").isNull());

  ks::MeasureOptions o;
  // The contention probe needs a second model to run against the first. A copy under another id is
  // enough, since the fake answers with the two rates from its behaviour text: 300 for the
  // measured target and 700 for the rival.
  Variant rival = variant;
  rival.id = "copy-fp16";
  o.rivalVariant = rival;
  s = ks::measure(*b, targetOf(*b, "npu"), workload, variant, quickConfig("deep"), o).stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_EQ(s.asObject().keys(), statsKeys(false, true));
  ASSERT_TRUE(s.at("wake_curve").isArray());
  std::vector<double> gaps;
  for (const Json& e : s.at("wake_curve").asArray()) gaps.push_back(e.at("gap_s").asDouble());
  EXPECT_EQ(gaps, (std::vector<double>{0.05, 0.25, 0.75}));
  EXPECT_EQ(s.at("contended_ips").asDouble(), 300.0);
  EXPECT_EQ(s.at("rival_ips").asDouble(), 700.0);
  EXPECT_TRUE(s.at("reload_s").isNumber());
  EXPECT_TRUE(s.at("auto_ips").isNumber());
}

TEST_F(HarnessOnFake, Tf32NoteOnACudaTarget) {
  // The math mode note is given for peak workloads alone; with another kind the same figures would
  // pass without it.
  workload.kind = "peak";
  setEvalReference(1.001f);  // the outputs come back 60 dB off the reference
  auto b = backend(R"({"name": "onnxruntime", "targets": [{"key": "cuda-gpu", "role": "gpu", "name": "Fake CUDA",
                       "precisions": ["fp32", "tf32"], "options": {"ep": "CUDAExecutionProvider"}}]})");
  const Json s = ks::measure(*b, targetOf(*b, "cuda-gpu"), workload, variant, quickConfig("none")).stats;
  ASSERT_FALSE(s.contains("error")) << s.dump();
  EXPECT_EQ(s.asObject().keys(), statsKeys(true, false));
  // The reference is 1.001 times the output, so signal over noise is 1.001 / 0.001 = 1001, and 20
  // log10(1001) = 60.009 dB, just inside the tolerance.
  EXPECT_NEAR(s.at("eval").at("snr_db").asDouble(), 60.0, 0.01);
  EXPECT_EQ(s.at("math_mode"), Json("ran as TF32"));
  // 60 dB clears the gate's 30 dB, so this false comes from the math mode and not from the bound.
  EXPECT_EQ(s.at("gate_pass"), Json(false));
}

// Failures while opening, in the timed loop and in a single inference all end in the same form:
// one error key and no figures. The text begins with the error's type, and a path in the message
// is cut to its file name, so the stats do not carry the folders of the machine.
TEST_F(HarnessOnFake, FailuresOfTheLibraryBecomeTheErrorForm) {
  struct Case {
    const char* behaviour;
    const char* want;
  };
  const Case cases[] = {
      {R"({"open_error": "cannot read /home/u/packs/net.onnx"})", "NativeBackendError: cannot read net.onnx"},
      {R"({"fail": {"timed_loop": {"status": 1, "message": "device lost"}}})", "NativeBackendError: device lost"},
      {R"({"fail": {"predict": {"status": 1, "message": "bad input"}}})", "NativeBackendError: bad input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    auto b = backend(c.behaviour);
    const Json s = ks::measure(*b, targetOf(*b, "cpu"), workload, variant, quickConfig("none")).stats;
    EXPECT_EQ(s, Json::object({{"error", c.want}}));
  }
  auto b = backend("{}");
  ks::MeasureConfig prep = quickConfig("none");
  // Preparing stops after the load: no inference runs, so the result has the load time and the
  // mark, and none of the measured keys.
  prep.prepareOnly = true;
  const Json s = ks::measure(*b, targetOf(*b, "cpu"), workload, variant, prep).stats;
  EXPECT_EQ(s.asObject().keys(), (std::vector<std::string>{"load_s", "prepared"}));
}
