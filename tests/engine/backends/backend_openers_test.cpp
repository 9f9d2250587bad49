/*
 * Opens backend libraries from folders of fakes and checks what each opener sends them, what it
 * returns and how failures surface. The fakes record their configuration, which the helpers read
 * back through exported symbols. Later tests go through the registry instead, where factories run
 * in createBackends and failures become notes. Registry, binder and NVIDIA folder source are
 * shared by the whole process, so the fixture resets them around each test.
 */
#include "engine/backends/backend_openers.h"

#include <gtest/gtest.h>

#include "engine/backends/backend_registry.h"
#include "engine/backends/fake_backend.h"
#include "engine/engine_test_util.h"

namespace {

namespace fs = std::filesystem;
using Env = ks::BuildConfig::Environment;

const std::string kFakes = KS_FAKE_BACKEND_DIR;

// Both helpers take the environment as an argument and differ only in BuildEnv, so the same knobs
// can be given to each to show that prod ignores them.
ks::BuildConfig dev(Env env = {}) { return ks::BuildConfig(false, ks::BuildEnv::dev, std::move(env)); }
ks::BuildConfig prod(Env env = {}) { return ks::BuildConfig(false, ks::BuildEnv::prod, std::move(env)); }

std::string lastConfig(const ks::BackendLibrary& lib) {
  auto f = reinterpret_cast<const char* (*)()>(lib.library.symbol("fake_last_config"));
  return f ? f() : "(no recorder)";
}
// Returns -1 when the library exports no counter, which keeps that case apart from a real count of
// 0.
int configureCalls(const ks::BackendLibrary& lib) {
  auto f = reinterpret_cast<int (*)()>(lib.library.symbol("fake_configure_calls"));
  return f ? f() : -1;
}

ks::Target targetWithEp(const std::string& ep) {
  ks::Target t;
  t.backend = "onnxruntime";
  t.key = "k";
  t.options.set("ep", ep);
  return t;
}

class BackendOpeners : public ::testing::Test {
 protected:
  // Clears the shared state first, so a test starts from nothing whatever ran before it.
  void SetUp() override {
    ks::clearBackendRegistry();
    ks::setNvidiaDirSource({});
    // Binds a library as a backend named by its own ks_backend_name.
    ks::setBackendBinder([this](const ks::BackendLibrary& lib) {
      // Records the name the library was opened under. The backend made below carries the
      // library's own name, and the two can differ.
      bound.push_back(lib.engine);
      auto name = reinterpret_cast<const char* (*)()>(lib.library.symbol("ks_backend_name"));
      return std::make_shared<kstest::FakeBackend>(name ? name() : "?", lib.format);
    });
  }
  // The binder captures this fixture, so it must be removed before the fixture is destroyed, or a
  // later call would use a dangling pointer.
  void TearDown() override {
    ks::clearBackendRegistry();
    ks::setBackendBinder({});
    ks::setNvidiaDirSource({});
  }
  std::vector<std::string> bound;
};

TEST(ParseEpLibs, TrimsDropsAndKeepsFurtherEquals) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ks::parseEpLibs(std::nullopt), Pairs{});
  // Names and paths are trimmed, and entries that are blank or have no equals sign vanish. One
  // empty side is allowed: "b=" gives an empty path and "=c" an empty name. Only the first equals
  // sign splits, so "d=/p=q" keeps "/p=q".
  EXPECT_EQ(ks::parseEpLibs(" qnn = /a/libqnn.so ; ;b=;=c; noeq ; d=/p=q "),
            (Pairs{{"qnn", "/a/libqnn.so"}, {"b", ""}, {"", "c"}, {"d", "/p=q"}}));
}

TEST_F(BackendOpeners, OrtLibraryIsCheckedConfiguredOnEveryOpeningAndGivenLoadOptions) {
  const std::string folder = kFakes + "/ort_v2";
  auto config = dev({{"KESTRUM_EP_LIBS", "qnn=/opt/qnn.so; vitis = /v.so"}});
  auto lib = ks::openOrtLibrary(config, "/data", folder);
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->engine, "onnxruntime");
  EXPECT_EQ(lib->format, "onnx");
  // Compared as exact text, so key order and the absence of nvidia_dir count too. The log path is
  // built from the data folder.
  EXPECT_EQ(lastConfig(*lib), "{\"bundled_dir\":\"" + folder +
                                  "\",\"ep_libs\":[{\"name\":\"qnn\",\"path\":\"/opt/qnn.so\"},"
                                  "{\"name\":\"vitis\",\"path\":\"/v.so\"}],"
                                  "\"log_file\":\"/data/logs/onnxruntime.log\"}");
  EXPECT_EQ(ks::Json(lib->loadOptions).dump(), "{\"data_dir\":\"/data\"}");
  EXPECT_TRUE(lib->compiles(targetWithEp("QNNExecutionProvider")));
  EXPECT_TRUE(lib->compiles(targetWithEp("VitisAIExecutionProvider")));
  EXPECT_TRUE(lib->compiles(targetWithEp("OpenVINOExecutionProvider")));
  EXPECT_FALSE(lib->compiles(targetWithEp("CPUExecutionProvider")));
  // A target with no "ep" option at all counts as not compiling.
  EXPECT_FALSE(lib->compiles(ks::Target{}));

  // A prod build reads no knobs; a verified NVIDIA folder comes between the two keys.
  ks::setNvidiaDirSource([](const ks::BuildConfig&, const std::string& data) { return data + "/store/nvidia"; });
  auto again = ks::openOrtLibrary(prod({{"KESTRUM_EP_LIBS", "qnn=/opt/qnn.so"}}), "/data", folder);
  ASSERT_TRUE(again);
  // The count includes the first opening, whose library is still held: the same folder is
  // configured again, not skipped.
  EXPECT_EQ(configureCalls(*again), 2);
  EXPECT_EQ(lastConfig(*again),
            "{\"bundled_dir\":\"" + folder +
                "\",\"nvidia_dir\":\"/data/store/nvidia\",\"ep_libs\":[],\"log_file\":\"/data/logs/onnxruntime.log\"}");
}

TEST_F(BackendOpeners, OrtVersionOtherThanTwoOrNoLibraryGivesNothing) {
  // An unsupported version and an empty folder both give an empty result, not an exception.
  EXPECT_FALSE(ks::openOrtLibrary(dev(), "/data", kFakes + "/ort_v3"));
  kstest::ScratchDir empty;
  EXPECT_FALSE(ks::openOrtLibrary(dev(), "/data", empty.path().string()));
  // Without ks_ort_configure the library is still taken.
  EXPECT_TRUE(ks::openOrtLibrary(dev(), "/data", kFakes + "/ort_noconf"));
}

TEST_F(BackendOpeners, CublasltIsConfiguredOnlyWithAFakeLibraryOrNvidiaFolder) {
  const std::string folder = kFakes + "/cublaslt_v2";
  auto plain = ks::openCublasltLibrary(dev(), "/data", folder);
  ASSERT_TRUE(plain);
  // With no fake library and no NVIDIA folder there is nothing to send, so the configure function
  // is not called.
  EXPECT_EQ(configureCalls(*plain), 0);
  EXPECT_EQ(plain->format, "cublaslt");
  EXPECT_EQ(ks::Json(plain->loadOptions).dump(), "{\"data_dir\":\"/data\"}");
  EXPECT_TRUE(plain->compiles(ks::Target{}));

  auto faked = ks::openCublasltLibrary(dev({{"KESTRUM_CUBLAS_FAKE", "/f/libfake.so"}}), "/data", folder);
  EXPECT_EQ(lastConfig(*faked), "{\"fake_lib\":\"/f/libfake.so\"}");
  // Prod ignores the knob, so nothing is sent.
  EXPECT_EQ(configureCalls(*ks::openCublasltLibrary(prod({{"KESTRUM_CUBLAS_FAKE", "/f.so"}}), "/data", folder)), 1);

  ks::setNvidiaDirSource([](const ks::BuildConfig&, const std::string&) { return std::string("/nv"); });
  auto both = ks::openCublasltLibrary(dev({{"KESTRUM_CUBLAS_FAKE", "/f.so"}}), "/data", folder);
  // The fake library does not replace the NVIDIA folder: both are sent, fake_lib first.
  EXPECT_EQ(lastConfig(*both), "{\"fake_lib\":\"/f.so\",\"lib_dir\":\"/nv\"}");

  // Something to send but nothing to send it to: the loader's lookup error.
  EXPECT_THROW(ks::openCublasltLibrary(dev({{"KESTRUM_CUBLAS_FAKE", "/f.so"}}), "/data", kFakes + "/cublaslt_noconf"),
               ks::NativeLookupError);
  // With the folder source removed and no knob set, nothing needs sending, so the same library
  // that just threw now opens.
  ks::setNvidiaDirSource({});
  EXPECT_TRUE(ks::openCublasltLibrary(dev(), "/data", kFakes + "/cublaslt_noconf"));
}

TEST_F(BackendOpeners, RegisteredFactoriesTurnAMissingLibraryIntoANote) {
  // The test program's folder holds no backend library and the loader's search finds none.
  ks::registerOrtBackend("/data", dev());
  ks::registerCublasltBackend("/data", dev());
  // One failing factory does not stop the next, so both notes arrive, in registration order.
  auto created = ks::createBackends();
  EXPECT_TRUE(created.backends.empty());
  EXPECT_EQ(created.notes, (std::vector<std::string>{
                               "onnxruntime: StateError: onnxruntime: backend library not found",
                               "cublaslt: StateError: cublaslt: backend library not found"}));
}

TEST_F(BackendOpeners, WorkerRegistersExtraLibrariesUncheckedUnderTheirNames) {
  ks::Suite suite;
  ks::registerDesktopWorkerBackends(
      "/data", suite,
      {{"mine", kFakes + "/ort_v3/libkestrum_ort.so"}, {"other", kFakes + "/ort_v2/libkestrum_ort.so"},
       {"gone", "/no/such/lib.so"}});
  // Registering does not require the file to exist: "gone" is listed here and fails only on
  // creation.
  EXPECT_EQ(ks::registeredBackendNames(),
            (std::vector<std::string>{"onnxruntime", "cublaslt", "mine", "other", "gone"}));
  // Asking for three names leaves the two built-in backends out, so their notes do not add to the
  // count below.
  auto created = ks::createBackends(std::vector<std::string>{"mine", "other", "gone"});
  // Version 3 is not checked for an extra library; its own name decides.
  EXPECT_TRUE(created.backends.empty());
  // The first two libraries load and reach the binder, and are turned down only afterwards for the
  // name mismatch. "gone" fails before binding.
  EXPECT_EQ(bound, (std::vector<std::string>{"mine", "other"}));
  ASSERT_EQ(created.notes.size(), 3u);
  EXPECT_EQ(created.notes[0], "mine: its library is the onnxruntime engine's");
  EXPECT_EQ(created.notes[1], "other: its library is the onnxruntime engine's");
  // Only the start is compared, because the rest is the system loader's own wording.
  EXPECT_EQ(created.notes[2].rfind("cannot open backend library /no/such/lib.so: ", 0), 0u) << created.notes[2];
}

TEST_F(BackendOpeners, TheRealOrtLibraryOpensAndTakesItsConfiguration) {
  const std::string bin = KS_BIN_DIR;
  // Skips when the real library is absent, so a build without it still passes.
  if (!fs::exists(bin + "/libkestrum_ort.so")) GTEST_SKIP() << "libkestrum_ort.so is not built";
  auto lib = ks::openOrtLibrary(dev(), "/data", bin);
  ASSERT_TRUE(lib);
  EXPECT_FALSE(lib->library.isProcess());
  EXPECT_NE(lib->library.symbol("ks_get_api_onnxruntime"), nullptr);
}

}  // namespace
