// The same binding over the real ONNX Runtime backend library, on its CPU target.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/model/stopped.h"
#include "engine/binding/ffi_backend.h"
#include "engine/binding/ffi_session.h"
#include "engine/binding/native_backend_error.h"
#include "engine/native/native_library.h"

namespace {

using ks::DType;
using ks::NDArray;

// Shares one loaded library among the tests, while each test builds its own backend and bindings
// on it.
class OrtBinding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static optional keeps the library loaded until the process ends, so lib_ and the
    // function pointers bound from it stay valid through the suite.
    static const std::optional<ks::NativeLibrary> lib = ks::NativeLibrary::open(KS_ORT_BACKEND_LIB);
    ASSERT_TRUE(lib) << KS_ORT_BACKEND_LIB;
    lib_ = &*lib;
    // What the openers send right after the version check.
    reinterpret_cast<void (*)(const char*)>(lib_->symbol("ks_ort_configure"))("{}");
  }

  std::unique_ptr<ks::FfiBackend> backend() const {
    return std::make_unique<ks::FfiBackend>(
        std::make_shared<ks::KestrumEngineBindings>(ks::bindingsFor(*lib_, "onnxruntime")), "onnx");
  }

  // Searches the usable targets only, and throws instead of falling back to another kind of
  // device, as the tests expect results from the CPU.
  static ks::Target cpuTarget(ks::FfiBackend& b) {
    for (const ks::Target& t : b.targets())
      if (t.role == "cpu") return t;
    throw std::runtime_error("no CPU target");
  }

  // Opens a fixture model; skips the test while this build of the library has no sessions.
  std::unique_ptr<ks::Session> open(ks::FfiBackend& b, const std::string& model) {
    ks::Variant v;
    v.id = model;
    v.format = "onnx";
    v.precision = "fp32";
    // The model name is also the file stem: "add_one_f32" loads
    // tests/fixtures/binding/add_one_f32.onnx.
    v.path = std::filesystem::path(KS_SOURCE_DIR) / "tests/fixtures/binding" / (model + ".onnx");
    try {
      return b.load(v, cpuTarget(b));
    } catch (const ks::NativeBackendError& e) {
      // Only this message turns into null, which a caller must check before using the session.
      // Other load errors go on and fail the test.
      if (e.message().find("not available in this build") != std::string::npos) return nullptr;
      throw;
    }
  }

  static const ks::NativeLibrary* lib_;
};

const ks::NativeLibrary* OrtBinding::lib_ = nullptr;

TEST_F(OrtBinding, BindsThroughTheTableAndListsTheCpu) {
  auto b = backend();
  EXPECT_EQ(b->name(), "onnxruntime");
  EXPECT_EQ(b->bindings().ks_abi_version(), 2);
  EXPECT_TRUE(b->available());
  const ks::Target cpu = cpuTarget(*b);
  EXPECT_EQ(cpu.backend, "onnxruntime");
  EXPECT_EQ(cpu.device.kind, "cpu");
  EXPECT_FALSE(b->versions().empty());
}

TEST_F(OrtBinding, PredictsFloat16BitsScalarsAndKeepsLoopOutputs) {
  auto b = backend();
  auto half = open(*b, "identity_f16");
  // Only the first open is checked; the later ones in this test rely on the same library having
  // sessions.
  if (!half) GTEST_SKIP() << "this build of libkestrum_ort has no sessions yet";
  // The result is compared as raw words because 0x8000 is negative zero, which as a number equals
  // plain zero and would hide a lost sign.
  const NDArray words(DType::float16, {2, 3}, std::vector<uint16_t>{0x3C00, 0x8000, 0x0001, 0x7BFF, 0xFC00, 0x3555});
  const NDArray y16 = half->predict({{"x", words}}).at("y");
  const auto back = y16.data<uint16_t>();
  EXPECT_EQ(std::vector<uint16_t>(back.begin(), back.end()),
            (std::vector<uint16_t>{0x3C00, 0x8000, 0x0001, 0x7BFF, 0xFC00, 0x3555}));
  half->close();
  // The second close must do nothing.
  half->close();

  auto scalar = open(*b, "identity_scalar");
  const NDArray y = scalar->predict({{"x", NDArray(DType::float32, {}, std::vector<float>{2.5f})}}).at("y");
  EXPECT_TRUE(y.shape().empty());
  EXPECT_EQ(y.getDouble(0), 2.5);
  scalar->close();

  auto add = open(*b, "add_one_f32");
  const NDArray a(DType::float32, {1, 4}, std::vector<float>{1, 2, 3, 4});
  const NDArray c(DType::float32, {1, 4}, std::vector<float>{10, 20, 30, 40});
  // Six iterations over two sets: iteration 0 runs the first set and iteration 3 the second (3 mod
  // 2 = 1), hence 10 + 1 = 11 at the front of its output. Index 50 never runs and is left out. The
  // one warmup iteration does not appear among the latencies.
  ks::TimedLoopResult r = add->timedLoop({{{"x", a}}, {{"x", c}}}, {0, 3, 50}, 6, 6, {}, 0.0, {}, 1);
  EXPECT_EQ(r.latencies.size(), 6u);
  ASSERT_EQ(r.kept.size(), 2u);
  EXPECT_EQ(r.kept.at(0).at("y").toFloat64List(), (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(r.kept.at(3).at("y").toFloat64List(), (std::vector<double>{11, 21, 31, 41}));
  EXPECT_THROW(add->timedLoop({{{"x", a}}}, {}, 5, 5, {}, 0.0, [] { return true; }, 0), ks::Stopped);
  EXPECT_TRUE(b->placement(*add));
  add->close();
  // As with the fake, placement is gone once the session is closed.
  EXPECT_FALSE(b->placement(*add));
}

TEST_F(OrtBinding, LoadOfAMissingModelFailsWithTheLibraryMessage) {
  auto b = backend();
  ks::Variant v;
  v.id = "missing";
  v.format = "onnx";
  v.precision = "fp32";
  v.path = "/nonexistent/model.onnx";
  // Calls load() directly, because open() builds a fixture path and may turn a failure into null.
  EXPECT_THROW(b->load(v, cpuTarget(*b)), ks::NativeBackendError);
}

}  // namespace
