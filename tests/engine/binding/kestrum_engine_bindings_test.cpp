/*
 * Checks how KestrumEngineBindings finds a backend library's C functions, through an API table or
 * by symbol name, and how NativeStopFlag treats memory it owns or merely wraps. fakeLibrary()
 * supplies one library with a table and one without, and their counters tell which free function
 * was really reached. The BindingLookup tests bring their own lookup or table and set no
 * behaviour, so they need no fixture.
 */
#include "engine/binding/kestrum_engine_bindings.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/binding/native_stop_flag.h"
#include "tests/engine/binding/fake_backend_fixture.h"

namespace {

using kstest::FakeBackendTest;

class BindingLibrary : public FakeBackendTest {};

TEST_F(BindingLibrary, TableIsUsedEvenWhereASymbolOfTheSameNameExists) {
  behave("{}");
  ks::KestrumEngineBindings b = ks::bindingsFor(kstest::fakeLibrary(), "fake");
  EXPECT_EQ(b.ks_abi_version(), 2);
  char* text = b.ks_backend_versions();
  b.ks_free(text);
  EXPECT_EQ(hooks().counter("table_frees"), 1);
  EXPECT_EQ(hooks().counter("frees"), 0);  // the exported ks_free was not called
}

TEST_F(BindingLibrary, WithoutATableItBindsBySymbolName) {
  behave("{}");
  kstest::FakeHooks plain = hooks(false);
  // behave() resets only the library with the table, so this one needs its own reset. TearDown
  // does not look at it either, which is why its live blocks are checked here.
  plain.reset();
  ks::KestrumEngineBindings b = ks::bindingsFor(kstest::fakeLibrary(false), "fake");
  EXPECT_STREQ(b.ks_backend_name(), "fake");
  b.ks_free(b.ks_backend_targets());
  EXPECT_EQ(plain.counter("frees"), 1);
  EXPECT_EQ(plain.counter("live"), 0);
}

TEST(BindingLookup, EachMemberIsLookedUpOnceAtItsFirstCall) {
  std::map<std::string, int> asked;
  const ks::NativeLibrary& lib = kstest::fakeLibrary(false);
  // Holds asked and lib by reference and runs long after construction, so both must outlive the
  // bindings.
  ks::KestrumEngineBindings b([&](const std::string& name) -> void* {
    ++asked[name];
    if (name == "ks_backend_versions") throw std::invalid_argument("undefined symbol " + name);
    return lib.symbol(name.c_str());
  });
  EXPECT_TRUE(asked.empty());  // nothing at construction
  EXPECT_EQ(b.ks_abi_version(), 2);
  EXPECT_EQ(b.ks_abi_version(), 2);
  EXPECT_EQ(asked["ks_abi_version"], 1);
  // A missing function fails at its own first call; the others keep working.
  EXPECT_THROW(b.ks_backend_versions(), std::invalid_argument);
  EXPECT_STREQ(b.ks_backend_name(), "fake");
}

TEST(BindingLookup, TableLookupRefusesOtherNamesAndReadsSlotsLate) {
  ks_backend_api table{};
  ks::SymbolLookup lookup = ks::tableLookup(&table);
  try {
    lookup("ks_get_api_fake");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "no table entry for ks_get_api_fake");
  }
  // The slot is read when asked, not when the lookup was made.
  table.free = reinterpret_cast<void (*)(void*)>(&::free);
  // Only a recognisable address to compare with; it must not be called.
  table.tensors_free = reinterpret_cast<void (*)(ks_tensors*, int)>(0x1234);
  EXPECT_EQ(lookup("ks_free"), reinterpret_cast<void*>(&::free));
  EXPECT_EQ(lookup("ks_tensors_free"), reinterpret_cast<void*>(0x1234));
  // Most slots are still null here, yet their names are accepted: an empty slot is not an unknown
  // name.
  for (int i = 0; i < ks::KestrumEngineBindings::kFunctions; ++i) {
    EXPECT_NO_THROW(lookup(ks::KestrumEngineBindings::symbolNames()[i]));
  }
}

TEST(BindingStopFlag, OwnedIsFreedOnceWrappedNever) {
  ks::NativeStopFlag owned = ks::NativeStopFlag::allocate();
  ASSERT_NE(owned.pointer(), nullptr);
  EXPECT_TRUE(owned.owned());
  EXPECT_EQ(owned.get(), 0);
  owned.set(1);
  EXPECT_EQ(*owned.pointer(), 1);
  owned.dispose();
  owned.dispose();  // the sanitizers and valgrind would see a second free
  EXPECT_EQ(owned.pointer(), nullptr);

  int32_t mine = 0;
  {
    ks::NativeStopFlag wrapped = ks::NativeStopFlag::wrap(&mine);
    EXPECT_FALSE(wrapped.owned());
    wrapped.set(1);
    // The wrapped flag is a local variable, so freeing it here or at the end of the scope would be
    // an error.
    wrapped.dispose();
  }
  EXPECT_EQ(mine, 1);  // still ours, still writable
}

}  // namespace
