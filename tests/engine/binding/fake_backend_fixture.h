// Opens the fake backend library once per process and sets its behaviour per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/binding/ffi_backend.h"
#include "engine/binding/kestrum_engine_bindings.h"
#include "engine/native/native_library.h"

namespace kstest {

inline const ks::NativeLibrary& fakeLibrary(bool withTable = true) {
  static const ks::NativeLibrary table = *ks::NativeLibrary::open(KS_FAKE_BACKEND_LIB);
  static const ks::NativeLibrary plain = *ks::NativeLibrary::open(KS_FAKE_BACKEND_PLAIN_LIB);
  return withTable ? table : plain;
}

// The fake's test hooks, taken by name from the library.
struct FakeHooks {
  const ks::NativeLibrary& lib;
  long counter(const char* name) const {
    auto f = reinterpret_cast<long (*)(const char*)>(lib.symbol("ks_fake_counter"));
    return f(name);
  }
  std::string last(const char* key) const {
    auto f = reinterpret_cast<const char* (*)(const char*)>(lib.symbol("ks_fake_last"));
    return f(key);
  }
  void reset() const { reinterpret_cast<void (*)()>(lib.symbol("ks_fake_reset"))(); }
};

// Gives the fake its behaviour (a JSON object) for one test and checks at the end that the host
// freed every block the library handed out.
class FakeBackendTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(hooks().counter("live"), 0) << "blocks of the library left unfreed";
    EXPECT_EQ(hooks().counter("sessions"), 0) << "sessions left open";
    ::unsetenv("KS_FAKE_BACKEND");
  }

  void behave(const std::string& json) {
    ::setenv("KS_FAKE_BACKEND", json.c_str(), 1);
    hooks().reset();
  }
  FakeHooks hooks(bool withTable = true) const { return FakeHooks{fakeLibrary(withTable)}; }

  std::shared_ptr<ks::KestrumEngineBindings> bindings(bool withTable = true) const {
    return std::make_shared<ks::KestrumEngineBindings>(ks::bindingsFor(fakeLibrary(withTable), "fake"));
  }
  std::unique_ptr<ks::FfiBackend> backend(const std::string& json = "{}", ks::JsonObject loadOptions = {}) {
    behave(json);
    return std::make_unique<ks::FfiBackend>(bindings(), "onnx", nullptr, std::move(loadOptions));
  }
};

}  // namespace kstest
