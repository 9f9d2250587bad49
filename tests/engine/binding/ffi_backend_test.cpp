/*
 * Runs FfiBackend against the fake library, covering targets, availability, versions, loading and
 * the binding of an opened library. A test hands a JSON text to backend() or behave(), which puts
 * it in an environment variable and resets the library, so the behaviour can change under a
 * backend that already exists. What crossed the C boundary is read back through hooks().last() and
 * hooks().counter(). The inherited TearDown demands that no block and no session is left over, so
 * a test that gets a session closes it.
 */
#include "engine/binding/ffi_backend.h"

#include <gtest/gtest.h>

#include <regex>

#include "engine/binding/ffi_backend_binder.h"
#include "engine/binding/ffi_session.h"
#include "engine/binding/native_backend_error.h"
#include "tests/engine/binding/fake_backend_fixture.h"

namespace {

using ks::Json;
using kstest::FakeBackendTest;

// Adds nothing to the fixture; the separate type gives these tests a suite name of their own.
class FfiBackendTest : public FakeBackendTest {};

TEST_F(FfiBackendTest, NameAndFreshRunId) {
  auto b = backend(R"({"name": "fakeish"})");
  EXPECT_EQ(b->name(), "fakeish");
  EXPECT_EQ(b->format(), "onnx");
  // The pattern is that of a random (version 4) UUID: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(b->run(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(b->run(), backend()->run());
}

TEST_F(FfiBackendTest, PresetTargetsCpuNpuWithAutoAndTwoCards) {
  // The three presets become five targets, since "npu" also brings an auto target and "dgpu2"
  // stands for two cards. The auto target is left out of targets() and is reached through
  // autoTarget() of the NPU.
  auto b = backend(R"({"targets": ["cpu", "npu", "dgpu2"]})");
  std::vector<std::string> all, usable;
  for (const ks::Target& t : b->allTargets()) all.push_back(t.id());
  for (const ks::Target& t : b->targets()) usable.push_back(t.id());
  EXPECT_EQ(all, (std::vector<std::string>{"fake:cpu", "fake:npu", "fake:auto", "fake:gpu0", "fake:gpu1"}));
  EXPECT_EQ(usable, (std::vector<std::string>{"fake:cpu", "fake:npu", "fake:gpu0", "fake:gpu1"}));
  const ks::Target& npu = b->targets()[1];
  ASSERT_TRUE(b->autoTarget(npu));
  EXPECT_EQ(b->autoTarget(npu)->key, "auto");
  // Index 2 is fake:gpu0, which has no auto counterpart.
  EXPECT_FALSE(b->autoTarget(b->targets()[2]));
  // Two identical cards: same kind and model, told apart by their ids.
  EXPECT_EQ(b->targets()[2].device.kind, "dgpu");
  EXPECT_EQ(b->targets()[3].device.kind, "dgpu");
  EXPECT_EQ(b->targets()[2].device.model, b->targets()[3].device.model);
  EXPECT_NE(b->targets()[2].unit(), b->targets()[3].unit());
  EXPECT_TRUE(b->available());
}

TEST_F(FfiBackendTest, SparseAndUnknownDeviceTargets) {
  // The first entry leaves out vendor, options and device; the second sets the first two to null
  // and names a device kind that is not known. In both the device falls back to the role as its
  // kind, and the second loses its model "m" and id "i" as well.
  auto b = backend(R"({"targets": [{"key": "c", "role": "cpu", "name": "C", "precisions": ["fp32"]},
                                   {"key": "t", "role": "gpu", "name": "T", "precisions": [],
                                    "vendor": null, "options": null, "device": {"kind": "tpu", "model": "m", "id": "i"}}]})");
  const auto& all = b->allTargets();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].vendor, "");
  EXPECT_TRUE(all[0].options.empty());
  EXPECT_EQ(all[0].device, (ks::TargetDevice{"cpu", "", ""}));
  EXPECT_EQ(all[1].device, (ks::TargetDevice{"gpu", "", ""}));
}

TEST_F(FfiBackendTest, MalformedTargetListFailsAndIsReadAgain) {
  // The key is a number where a string is needed, so the text is valid JSON but not a valid
  // target.
  auto b = backend(R"({"targets_text": "[{\"key\": 1}]"})");
  EXPECT_THROW(b->allTargets(), std::runtime_error);
  behave(R"({"targets": ["cpu"]})");
  EXPECT_EQ(b->allTargets().size(), 1u);  // nothing was cached by the failed read
}

TEST_F(FfiBackendTest, AvailabilityAndItsReason) {
  struct Case {
    const char* config;
    bool available;
    std::optional<std::string> reason;
  };
  // A reason is unwrapped only from a JSON object holding a string under "reason". Text that is
  // not JSON, or an object whose reason is a number, comes back whole, while an object without
  // that key gives no reason. The last case reports unavailable merely because the target list is
  // empty.
  const Case cases[] = {
      {R"({})", true, std::nullopt},
      {R"({"available": 0, "reason": "{\"reason\": \"no driver\"}"})", false, "no driver"},
      {R"({"available": 0, "reason": "driver too old"})", false, "driver too old"},
      {R"({"available": 0, "reason": "{\"reason\": 3}"})", false, "{\"reason\": 3}"},
      {R"({"available": 0, "reason": "{\"other\": 1}"})", false, std::nullopt},
      {R"({"available": 0})", false, std::nullopt},
      {R"({"targets": []})", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto b = backend(c.config);
    EXPECT_EQ(b->available(), c.available) << c.config;
    EXPECT_EQ(b->reason(), c.reason) << c.config;
  }
}

TEST_F(FfiBackendTest, VersionsMustBeAnObject) {
  EXPECT_EQ(Json(backend(R"({"versions": {"fake": "2.1", "driver": 7}})")->versions()).dump(),
            R"({"fake":"2.1","driver":7})");
  // Valid JSON of the wrong shape and text that is not JSON fail with different exception types.
  EXPECT_THROW(backend(R"({"versions_text": "[1]"})")->versions(), ks::JsonTypeError);
  EXPECT_THROW(backend(R"({"versions_text": "nope"})")->versions(), ks::JsonParseError);
}

// Sets only the one precision; the description sent to the library then shows it for act and
// weights too, with null for the unset quant and sha256.
ks::Variant sampleVariant() {
  ks::Variant v;
  v.id = "net-fp32";
  v.path = "/packs/net.onnx";
  v.format = "onnx";
  v.precision = "fp32";
  v.inputs = {"x"};
  return v;
}

TEST_F(FfiBackendTest, LoadSendsDescriptionAndOptionsInOrder) {
  auto b = backend("{}", ks::JsonObject{{"data_dir", "/d"}, {"ep", "Override"}});
  ks::Target t = b->allTargets()[0];
  // Merging starts from the target's options: ep keeps its first place but takes the load option's
  // value, the old run gives way to this backend's run id, and data_dir, which is new, goes last.
  t.options = ks::JsonObject{{"ep", "FakeCPU"}, {"run", "old"}};
  auto s = b->load(sampleVariant(), t);
  EXPECT_EQ(hooks().last("target_key"), "cpu");
  EXPECT_EQ(hooks().last("variant_json"),
            R"({"id":"net-fp32","path":"/packs/net.onnx","format":"onnx","precision":"fp32","act":"fp32",)"
            R"("weights":"fp32","quant":null,"sha256":null,"inputs":["x"],"outputs":[]})");
  EXPECT_EQ(hooks().last("options_json"), R"({"ep":"Override","run":")" + b->run() + R"(","data_dir":"/d"})");
  EXPECT_EQ(Json(*b->placement(*s)).dump(), R"({"ep":"FakeEP"})");
  s->close();
  // Placement can be asked only while the session is open; afterwards the answer is empty, not an
  // exception.
  EXPECT_FALSE(b->placement(*s));
}

TEST_F(FfiBackendTest, LoadFailures) {
  // The library returns no session and no message, so the host supplies its own text.
  auto b = backend(R"({"open_null": true})");
  const ks::Target t = b->allTargets()[0];
  try {
    b->load(sampleVariant(), t);
    FAIL();
  } catch (const ks::NativeBackendError& e) {
    EXPECT_STREQ(e.what(), "NativeBackendError: failed to load");
  }
  behave(R"({"open_error": "model file missing"})");
  try {
    b->load(sampleVariant(), t);
    FAIL();
  } catch (const ks::NativeBackendError& e) {
    // message() is the bare text; what() puts the "NativeBackendError: " prefix before it, as
    // checked above.
    EXPECT_EQ(e.message(), "model file missing");
  }
  // A description that is not an object fails the load, and the session it came with is closed.
  behave(R"({"io": "[1, 2]"})");
  EXPECT_THROW(b->load(sampleVariant(), t), ks::JsonTypeError);
  EXPECT_EQ(hooks().counter("closes"), 1);
}

TEST_F(FfiBackendTest, IoSpecFailureGivesAnEmptyDescription) {
  // Unlike a malformed description, a failing status from the description call does not fail the
  // load. The session then answers with defaults: concurrency yes, batch no, timer "native".
  auto b = backend(R"({"io_status": 1})");
  auto s = b->load(sampleVariant(), b->allTargets()[0]);
  auto& ffi = dynamic_cast<ks::FfiSession&>(*s);
  EXPECT_TRUE(ffi.io().empty());
  EXPECT_TRUE(ffi.supportsConcurrency());
  EXPECT_FALSE(ffi.supportsBatch());
  EXPECT_EQ(ffi.timer(), "native");
  s->close();
}

TEST_F(FfiBackendTest, CompilePredicate) {
  // These backends are built by hand, not through backend(), so the behaviour has to be set first.
  behave("{}");
  ks::FfiBackend b(bindings(), "onnx", [](const ks::Target& t) { return t.ep() == std::optional<std::string>("FakeCPU"); });
  EXPECT_TRUE(b.compiles(b.allTargets()[0]));
  // Without a predicate compiles() answers false.
  ks::FfiBackend never(bindings(), "onnx");
  EXPECT_FALSE(never.compiles(never.allTargets()[0]));
}

TEST_F(FfiBackendTest, OpenersBindALibraryAsAnFfiBackend) {
  behave("{}");
  ks::BackendLibrary lib{kstest::fakeLibrary(), "fake", "cublaslt", ks::JsonObject{{"data_dir", "/d"}},
                         [](const ks::Target&) { return true; }};
  std::shared_ptr<ks::Backend> b = ks::bindBackendLibrary(lib);
  auto* ffi = dynamic_cast<ks::FfiBackend*>(b.get());
  ASSERT_NE(ffi, nullptr);
  EXPECT_EQ(ffi->name(), "fake");
  EXPECT_EQ(ffi->format(), "cublaslt");
  EXPECT_EQ(Json(ffi->loadOptions()).dump(), R"({"data_dir":"/d"})");
  EXPECT_TRUE(ffi->compiles(ffi->allTargets()[0]));
  // Earlier calls may already have freed blocks through the table, so only the difference counts.
  const long before = hooks().counter("table_frees");
  ffi->bindings().ks_free(ffi->bindings().ks_backend_versions());
  EXPECT_EQ(hooks().counter("table_frees"), before + 1);  // bound through the table
  EXPECT_EQ(hooks().counter("frees"), 0);
}

}  // namespace
