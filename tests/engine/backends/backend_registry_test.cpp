/*
 * Checks that backend factories registered by name are listed in registration order, created by
 * name or alias, and that bulk creation turns failures into notes instead of exceptions. The
 * registry is shared by the whole process, so the fixture empties it before and after each test. A
 * factory hands out a FakeBackend whose own name may differ from the name it is registered under;
 * the tests use that difference to spot a replaced factory and to make two entries yield the same
 * engine.
 */
#include "engine/backends/backend_registry.h"

#include <gtest/gtest.h>

#include "engine/backends/fake_backend.h"

namespace {

using kstest::FakeBackend;

class BackendRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ks::clearBackendRegistry(); }
  void TearDown() override { ks::clearBackendRegistry(); }
  static ks::BackendFactory makes(const std::string& own) {
    return [own] { return std::make_shared<FakeBackend>(own); };
  }
};

std::vector<std::string> names(const ks::CreatedBackends& c) {
  std::vector<std::string> out;
  for (const auto& b : c.backends) out.push_back(b->name());
  return out;
}

TEST_F(BackendRegistry, RegistersInOrderAndReplacesInPlace) {
  // This factory's backend calls itself "x", so getting "onnxruntime" back below proves the second
  // registration replaced it while keeping its first place in the list.
  ks::registerBackend("onnxruntime", makes("x"));
  ks::registerBackend("cublaslt", makes("cublaslt"));
  ks::registerBackend("onnxruntime", makes("onnxruntime"));
  EXPECT_EQ(ks::registeredBackendNames(), (std::vector<std::string>{"onnxruntime", "cublaslt"}));
  EXPECT_EQ(ks::createBackend("ort")->name(), "onnxruntime");
  EXPECT_EQ(ks::defaultBackendNames(), (std::vector<std::string>{"onnxruntime", "cublaslt"}));
  try {
    ks::createBackend("tpu");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown backend 'tpu' (choose from onnxruntime, cublaslt)");
  }
}

TEST_F(BackendRegistry, CreateBackendsGivesBackendsAndNotes) {
  ks::registerBackend("onnxruntime", makes("onnxruntime"));
  ks::registerBackend("cublaslt", [] () -> std::shared_ptr<ks::Backend> {
    throw std::logic_error("cublaslt: backend library not found");
  });
  ks::registerBackend("extra", makes("onnxruntime"));
  ks::registerBackend("broken", []() -> std::shared_ptr<ks::Backend> { throw std::runtime_error("boom"); });

  auto all = ks::createBackends();
  EXPECT_EQ(names(all), (std::vector<std::string>{"onnxruntime"}));
  // Neither extra nor broken is mentioned here, though both leave a note when asked for by name
  // below. A std::logic_error is noted with a "StateError: " prefix, a std::runtime_error with its
  // text alone.
  EXPECT_EQ(all.notes, (std::vector<std::string>{"cublaslt: StateError: cublaslt: backend library not found"}));

  // The alias "ort" already yields the onnxruntime engine, so the next two requests are
  // duplicates, judged by the name of the created backend. Notes keep the order of the requests.
  auto twice = ks::createBackends(std::vector<std::string>{"ort", "onnxruntime", "extra", "tpu", "broken"});
  EXPECT_EQ(names(twice), (std::vector<std::string>{"onnxruntime"}));
  EXPECT_EQ(twice.notes, (std::vector<std::string>{
                             "onnxruntime: its library is the onnxruntime engine's",
                             "extra: its library is the onnxruntime engine's",
                             "unknown backend 'tpu' (choose from onnxruntime, cublaslt, extra, broken)",
                             "broken: boom",
                         }));

  // An empty list is not the same as no list: it creates nothing and falls back to no defaults.
  auto none = ks::createBackends(std::vector<std::string>{});
  EXPECT_TRUE(none.backends.empty());
  EXPECT_TRUE(none.notes.empty());
}

}  // namespace
