/*
 * Checks how the helper library is found, bound and used. openNativeLibraryBeside tries the given
 * folder, then the loader's own search, and accepts a library only if it has the check symbol;
 * NativeHelpers::bind then looks at the version and the functions. Most tests do this inside the
 * test process, with the real library and with variants that differ in one point. The last one
 * starts a copied probe program for each case, because the process-wide choice is made once per
 * process.
 */
#include "engine/native/native_helpers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "engine/engine_test_util.h"
#include "engine/native/native_library.h"

namespace {

namespace fs = std::filesystem;
using kstest::ScratchDir;

const std::string kBin = KS_BIN_DIR;
const std::string kFakes = KS_FAKE_NATIVE_DIR;
const std::string kProbe = std::string(KS_TEST_BIN_DIR) + "/ks_hash_probe";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A newline at the end of the text adds no empty entry, so the size checks count printed lines
// only.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(NativeLibraryLocation, NamesAndBundleExecutable) {
  EXPECT_EQ(ks::libraryFileName("kestrum_native"), "libkestrum_native.so");
  // The path through the helper app is cut out and the file name kept, which leads from Aux.app to
  // the executable of the same name in Main.app.
  EXPECT_EQ(ks::bundleExecutableFor("/A/Main.app/Contents/Helpers/Aux.app/Contents/MacOS/aux"),
            "/A/Main.app/Contents/MacOS/aux");
  // These come back unchanged: one outside a bundle, one already in the outer app, and one a
  // folder too deep below the inner MacOS.
  for (const char* same : {"/usr/bin/kestrum", "/A/Main.app/Contents/MacOS/aux",
                           "/A/Main.app/Contents/Helpers/Aux.app/Contents/MacOS/sub/aux"}) {
    EXPECT_EQ(ks::bundleExecutableFor(same), same);
  }
  EXPECT_EQ(fs::path(ks::bundleExecutable()).filename(), "engine_tests");
}

TEST(NativeLibraryLocation, FindsTheLibraryBesideTheExecutableOrPassesOverAFileWithoutTheCheckSymbol) {
  // The test program's loader search does not reach build/bin, so only the folder finds it there.
  auto lib = ks::openNativeLibraryBeside(kBin, "kestrum_native", "ksn_abi_version");
  ASSERT_TRUE(lib);
  EXPECT_FALSE(lib->isProcess());
  EXPECT_EQ(lib->path(), kBin + "/libkestrum_native.so");
  // Elsewhere the loader's own search answers; here it finds the library this process already holds.
  for (const std::string& folder : {kFakes + "/no_abi", std::string("/nonexistent")}) {
    auto other = ks::openNativeLibraryBeside(folder, "kestrum_native", "ksn_abi_version");
    ASSERT_TRUE(other);
    // A bare file name shows that the loader's search answered; a find in the folder gives the
    // full path, as above.
    EXPECT_EQ(other->path(), "libkestrum_native.so");
  }
  // Neither the file in the folder nor the library the loader finds has this symbol, so there is
  // no result.
  EXPECT_FALSE(ks::openNativeLibraryBeside(kFakes + "/no_abi", "kestrum_native", "ksn_no_such_symbol"));
}

TEST(NativeLibraryLocation, TheRunningProcessAnswersForALinkedSymbolItProvides) {
  // The C library is part of the process; ks_abi_version is never asked of the process.
  auto self = ks::openNativeLibraryBeside("/nonexistent", "gtest_like", "ks_abi_version", std::string("getpid"));
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->isProcess());
  EXPECT_FALSE(ks::openNativeLibraryBeside("/nonexistent", "gtest_like", "ks_abi_version"));
}

TEST(NativeHelpersBinding, RealLibraryHashesAndGivesFreeSpaceAndKey) {
  auto lib = ks::openNativeLibraryBeside(kBin, "kestrum_native", "ksn_abi_version");
  ASSERT_TRUE(lib);
  auto h = ks::NativeHelpers::bind(*lib);
  ASSERT_TRUE(h);
  ScratchDir d;
  kstest::writeFile(d / "empty", "");
  EXPECT_EQ(h->sha256File((d / "empty").string()), kEmpty);
  // A missing file gives an empty result, not an exception; the same holds for free space.
  EXPECT_EQ(h->sha256File((d / "missing").string()), std::nullopt);
  EXPECT_EQ(h->freeBytes((d / "missing").string()), std::nullopt);
  auto free = h->freeBytes(d.path().string());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  auto k1 = h->buildKey(), k2 = h->buildKey();
  ASSERT_TRUE(k1 && k2);
  EXPECT_TRUE(*k1 == *k2);
}

TEST(NativeHelpersBinding, VersionOptionalAndRequiredFunctions) {
  // Opens one variant of the fake library; each has its own folder under kFakes, with the same
  // file name in it.
  auto open = [](const std::string& v) {
    auto lib = ks::openNativeLibraryBeside(kFakes + "/" + v, "kestrum_native", "ksn_abi_version");
    EXPECT_TRUE(lib) << v;
    return *lib;
  };
  // Another version is turned down with an empty result, whereas a missing required function,
  // further down, throws.
  EXPECT_FALSE(ks::NativeHelpers::bind(open("version2")));

  auto bare = ks::NativeHelpers::bind(open("no_optional"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->freeBytes("/"), std::nullopt);
  EXPECT_EQ(bare->buildKey(), std::nullopt);
  // The fake answers with a fixed digest without opening the path, so this only shows that the
  // function was bound.
  EXPECT_TRUE(bare->sha256File("/anything"));

  try {
    ks::NativeHelpers::bind(open("no_required"));
    FAIL() << "a library without ksn_monotonic_ns was bound";
  } catch (const ks::NativeLookupError& e) {
    EXPECT_NE(std::string(e.what()).find("missing function ksn_monotonic_ns"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(kFakes + "/no_required/libkestrum_native.so"), std::string::npos);
  }
}

// The process-wide instance, in fresh processes: the probe copied next to a helper library or not.
TEST(NativeHelpersInstance, DecidedPerProcessFromTheExecutablesFolder) {
  // The probe prints two lines: way says which side does the hashing, and key whether a build key
  // is available.
  struct Case {
    const char* name;
    std::string library;  // copied next to the probe; "" for none
    std::string ldPath;   // LD_LIBRARY_PATH for the probe
    const char* way;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"beside", kBin + "/libkestrum_native.so", "", "native", "key"},
      {"absent", "", "", "host", "nokey"},
      {"version2 beside", kFakes + "/version2/libkestrum_native.so", "", "host", "nokey"},
      {"no abi beside, loader finds the real one", kFakes + "/no_abi/libkestrum_native.so", kBin, "native", "key"},
      {"no abi beside, nothing on the loader's path", kFakes + "/no_abi/libkestrum_native.so", "", "host", "nokey"},
      {"not a library beside", "", "", "host", "nokey"},
      {"a required function missing", kFakes + "/no_required/libkestrum_native.so", "", "host", "nokey"},
      {"no optional functions", kFakes + "/no_optional/libkestrum_native.so", "", "native", "nokey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since the probe starts its search in the folder it lies in.
    ScratchDir d;
    fs::copy_file(kProbe, d / "probe");
    if (!c.library.empty()) fs::copy_file(c.library, d / "libkestrum_native.so");
    if (std::string(c.name) == "not a library beside") kstest::writeFile(d / "libkestrum_native.so", "text");
    // An inherited LD_LIBRARY_PATH could lead the loader to the real library, so it is removed
    // unless the case sets its own.
    std::string env = c.ldPath.empty() ? "env -u LD_LIBRARY_PATH " : "LD_LIBRARY_PATH=" + kstest::shellQuote(c.ldPath) + " ";
    auto out = lines(kstest::run(env + kstest::shellQuote((d / "probe").string())));
    // The first request reports a missing function; later ones quietly answer nothing.
    if (std::string(c.name) == "a required function missing") {
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out[0], "lookup error " + (d / "libkestrum_native.so").string() + ": missing function ksn_monotonic_ns");
      // With the error line gone, the two lines left are checked as in the other cases.
      out.erase(out.begin());
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], c.way);
    EXPECT_EQ(out[1], c.key);
  }
}

}  // namespace
