// The registration pass runs once per process, so every case runs the probe program in a fresh child.
#include "backends/common/ksjson.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Ends inside an open bracket, so a case appends the comma-separated library names and the closing
// bracket. A library found nowhere is listed by its bare name, while one that was found but would
// not load is followed by the loader's own message in a further pair of brackets.
const std::string kCudaMissing = "CUDAExecutionProvider: needs the CUDA 13 toolkit and cuDNN 9 (not found: ";

// One probe run, parsed from the JSON that the child printed. The summary is itself JSON text
// inside that JSON, so cases that look into it parse it a second time; it is the empty string when
// the pass registered nothing and had nothing to report.
struct Probe {
  std::string summary;
  ksjson::Value options;
  std::vector<std::string> loaded;
  ksjson::Value versions;

  // Compares the whole path, which tells apart copies of one library in different folders.
  // loadedName looks at the last component alone and suits checks that no copy was loaded from
  // anywhere.
  bool loadedPath(const fs::path& p) const {
    for (const auto& l : loaded)
      if (l == p.string()) return true;
    return false;
  }
  bool loadedName(const std::string& file) const {
    for (const auto& l : loaded)
      if (fs::path(l).filename() == file) return true;
    return false;
  }
};

// Gives each case its own folder tree and its own environment for the child. The listed variables
// start without a value and a case fills in the ones it needs before calling run, which hands the
// map to every child it starts.
struct PluginPass : testing::Test {
  fs::path root;
  std::map<std::string, std::optional<std::string>> env = {
      {"LD_LIBRARY_PATH", std::nullopt}, {"CUDA_PATH", std::nullopt},         {"CUDNN_PATH", std::nullopt},
      {"CUDA_HOME", std::nullopt},       {"INTEL_OPENVINO_DIR", std::nullopt},
  };

  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's trees. Process ids get reused, so a tree left by an earlier run is removed before
    // the folder is made.
    root = fs::path(testing::TempDir()) /
           ("ks_plugins_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // kind: "lib" (loads, no entry points), "plugin" (a plugin the runtime accepts), "broken" (not an ELF file).
  fs::path put(const std::string& kind, const fs::path& rel) {
    // The file name and the content are chosen separately: a "lib" stored under a provider's name
    // loads well but is refused by the runtime, which is how the cases provoke a refusal.
    fs::path dest = root / rel;
    fs::create_directories(dest.parent_path());
    if (kind == "broken") {
      // These 13 bytes are fewer than an ELF header needs, so the loader answers "file too short".
      // CudaBrokenCopiesInThePluginFolder expects that very text, and a longer filler would change
      // it.
      std::ofstream(dest) << "not a library";
    } else {
      fs::copy_file(fs::path(KS_ORT_STUB_DIR) / (kind == "plugin" ? "libks_stub_plugin.so" : "libks_stub_library.so"),
                    dest, fs::copy_options::overwrite_existing);
    }
    return dest;
  }
  // The NVIDIA driver stand-in, found by bare name through LD_LIBRARY_PATH.
  void driver() {
    put("lib", "driver/libcuda.so.1");
    // Replaces the whole variable. A case that needs more folders on the path has to set it again
    // after this call and repeat the driver folder.
    env["LD_LIBRARY_PATH"] = (root / "driver").string();
  }

  // Starts a new child for each call, so one case can run several passes that know nothing of each
  // other. The checks are the non-fatal kind, because the fatal ones cannot be used in a function
  // that returns a value; after a failure the caller goes on with whatever fields could be filled.
  Probe run(const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {KS_ORT_PROBE};
    argv.insert(argv.end(), steps.begin(), steps.end());
    auto r = ks_test::runChild(argv, env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    bool ok = false;
    ksjson::Value v = ksjson::parse(r.out.c_str(), &ok);
    EXPECT_TRUE(ok) << r.out;
    Probe p;
    p.summary = v.str("summary", "");
    // A member missing from the output leaves its field default-constructed, so the cases can
    // query it without a check of their own.
    if (const ksjson::Value* o = v.get("options")) p.options = *o;
    if (const ksjson::Value* l = v.get("loaded"))
      for (const auto& item : l->items) p.loaded.push_back(item.text);
    if (const ksjson::Value* ver = v.get("versions")) p.versions = *ver;
    return p;
  }
  // The order matters: the configuration has to be in place before the pass, since a later one has
  // no effect on it.
  Probe runWith(const std::string& config) { return run({"-c", config, "-r", "-p"}); }

  std::string cfg(const std::string& members) { return "{" + members + "}"; }
  // Adds the quotes without escaping anything, so a path must hold no quote or backslash.
  std::string q(const fs::path& p) { return "\"" + p.string() + "\""; }
  // The two fallback texts differ, so a failed comparison shows whether the provider has no
  // options at all or just lacks this key.
  std::string optionOf(const Probe& p, const std::string& name, const std::string& key) {
    const ksjson::Value* o = p.options.get(name);
    return o ? o->str(key, "<none>") : "<no entry>";
  }
};

TEST_F(PluginPass, NothingConfiguredNothingFound) {
  put("plugin", "bundled/libonnxruntime_providers_cuda.so");
  driver();
  // No configuration, an empty text, JSON cut off in the middle and JSON that is not an object
  // must all act alike. The CUDA plugin and the driver are on disk each time, so an empty summary
  // shows that nobody looked there unasked.
  for (const auto& steps : std::vector<std::vector<std::string>>{
           {"-r", "-p"}, {"-c", "", "-r", "-p"}, {"-c", "{\"bundled_dir\":", "-r", "-p"}, {"-c", "[1]", "-r", "-p"}}) {
    Probe p = run(steps);
    EXPECT_EQ(p.summary, "");
    EXPECT_FALSE(p.loadedName("libcuda.so.1"));  // no CUDA attempt without a program plugin folder
    // With an empty summary the version report leaves the member out altogether instead of
    // carrying an empty one.
    EXPECT_EQ(p.versions.get("plugin_eps"), nullptr);
  }
}

TEST_F(PluginPass, QnnFromProgramFolderAlwaysCarriesBackendPath) {
  put("plugin", "bundled/libonnxruntime_providers_qnn.so");
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled")));
  EXPECT_EQ(p.summary, "{\"registered\":[\"QNNExecutionProvider\"],\"error\":null}");
  // No libQnnHtp.so was put in the folder. For the program folder the path is composed without
  // looking for the file, unlike for a search root, where the option appears only if the library
  // is found.
  EXPECT_EQ(optionOf(p, "QNNExecutionProvider", "backend_path"), (root / "bundled/libQnnHtp.so").string());
  // The version report after the pass carries the summary.
  ASSERT_NE(p.versions.get("plugin_eps"), nullptr);
  EXPECT_EQ(p.versions.members.back().first, "plugin_eps");
}

TEST_F(PluginPass, SearchRoots) {
  // Root a: OpenVINO refused; root b: OpenVINO accepted and QNN with its HTP library deeper down;
  // root c: both OpenVINO names (skipped, already registered) and QNN without HTP.
  put("lib", "a/x/libonnxruntime_providers_openvino.so");
  put("plugin", "b/1/2/libonnxruntime_providers_openvino.so");
  put("plugin", "b/q/libonnxruntime_providers_qnn.so");
  put("lib", "b/h/1/2/3/libQnnHtp.so");
  put("plugin", "c/libonnxruntime_providers_openvino.so");
  put("plugin", "c/libonnxruntime_providers_qnn.so");
  // The number between the roots is passed over: the roots after it still count, and the check for
  // a single refusal below shows that it leaves no error text.
  Probe p = runWith(cfg("\"search_roots\":[" + q(root / "a") + ",7," + q(root / "b") + "," + q(root / "c") + "]"));
  bool ok = false;
  ksjson::Value s = ksjson::parse(p.summary.c_str(), &ok);
  ASSERT_TRUE(ok) << p.summary;
  ASSERT_EQ(s.get("registered")->items.size(), 2u);
  EXPECT_EQ(s.get("registered")->items[0].text, "OpenVINOExecutionProvider");
  // OpenVINO is refused in root a and accepted in root b, so a refusal in one root does not end
  // the attempts for that provider.
  EXPECT_EQ(s.get("registered")->items[1].text, "QNNExecutionProvider");
  const std::string err = s.str("error", "");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind("OpenVINOExecutionProvider: ", 0), 0u) << err;
  EXPECT_EQ(err.find(root.string()), std::string::npos) << "paths cut to their last component: " << err;
  EXPECT_NE(err.find("libonnxruntime_providers_openvino.so"), std::string::npos) << err;
  // Error texts are joined with "; ", so a text without a semicolon holds one refusal. A second
  // try of OpenVINO in root c would not show here, but it would break the count of two registered
  // names above.
  EXPECT_EQ(err.find(';'), std::string::npos) << "one refusal only: " << err;
  // The HTP library lies in another branch of root b than the plugin, so it is looked for through
  // the whole root and not just beside the plugin.
  EXPECT_EQ(optionOf(p, "QNNExecutionProvider", "backend_path"), (root / "b/h/1/2/3/libQnnHtp.so").string());
}

TEST_F(PluginPass, SearchRootDetails) {
  // One root with both OpenVINO names: only the first name is tried, even when refused.
  put("lib", "r/libonnxruntime_providers_openvino.so");
  // This copy would be accepted if it were tried, so the single registered name checked below
  // proves that it was not.
  put("plugin", "r/libonnxruntime_providers_openvino_plugin.so");
  put("plugin", "r/libonnxruntime_providers_qnn.so");  // no HTP in this root: no options
  put("plugin", "deep/1/2/3/4/5/6/libonnxruntime_providers_qnn.so");  // depth 7: out of reach
  Probe p = runWith(cfg("\"search_roots\":[" + q(root / "deep") + "," + q(root / "r") + "]"));
  bool ok = false;
  ksjson::Value s = ksjson::parse(p.summary.c_str(), &ok);
  ASSERT_TRUE(ok) << p.summary;
  ASSERT_EQ(s.get("registered")->items.size(), 1u);
  EXPECT_EQ(s.get("registered")->items[0].text, "QNNExecutionProvider");
  EXPECT_EQ(s.str("error", "").rfind("OpenVINOExecutionProvider: ", 0), 0u);
  EXPECT_EQ(p.options.get("QNNExecutionProvider"), nullptr);
}

TEST_F(PluginPass, DefaultRootsAndEmptyRoots) {
  put("plugin", "ov/runtime/lib/libonnxruntime_providers_openvino.so");
  env["INTEL_OPENVINO_DIR"] = (root / "ov").string();
  // Without a configuration the default roots apply, and one of them comes from
  // INTEL_OPENVINO_DIR.
  EXPECT_EQ(run({"-r", "-p"}).summary, "{\"registered\":[\"OpenVINOExecutionProvider\"],\"error\":null}");
  // The variable is still set here. A search_roots member that is present but empty, or not an
  // array, means no roots at all and does not fall back to the defaults.
  EXPECT_EQ(runWith("{\"search_roots\":[]}").summary, "");
  EXPECT_EQ(runWith("{\"search_roots\":\"not an array\"}").summary, "");
}

TEST_F(PluginPass, EpLibs) {
  fs::path ok_lib = put("plugin", "extra/libmine.so");
  put("plugin", "bundled/libonnxruntime_providers_qnn.so");
  fs::path bad = root / "no such dir/libgone.so";
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled") + ",\"ep_libs\":[{\"name\":\"Mine\",\"path\":" +
                        q(ok_lib) + "},{\"name\":\"QNNExecutionProvider\",\"path\":" + q(bad) +
                        "},{\"name\":\"Gone\",\"path\":" + q(bad) + "},5]"));
  bool ok = false;
  ksjson::Value s = ksjson::parse(p.summary.c_str(), &ok);
  ASSERT_TRUE(ok) << p.summary;
  ASSERT_EQ(s.get("registered")->items.size(), 2u);
  // The program folder is handled before ep_libs, so QNN holds index 0 and Mine follows. That
  // order is also why the QNN item in ep_libs counts as already registered.
  EXPECT_EQ(s.get("registered")->items[1].text, "Mine");
  const std::string err = s.str("error", "");
  // The already registered name is skipped without a trace; the missing library leaves one text; the item that is
  // not an object goes to the runtime with an empty name and path.
  EXPECT_EQ(err.rfind("Gone: ", 0), 0u) << err;
  EXPECT_NE(err.find("libgone.so"), std::string::npos) << err;
  EXPECT_EQ(err.find(root.string()), std::string::npos) << err;
  // The folder name has spaces on purpose: a cut that treated a space as the end of the path would
  // leave part of the folder in the text.
  EXPECT_EQ(err.find("no such dir"), std::string::npos) << err;
  // This is the separator "; " followed by an empty name and ": ", the trace of the item 5.
  EXPECT_NE(err.find("; : "), std::string::npos) << err;
}

TEST_F(PluginPass, ConfigurationAfterTheFirstPassChangesNothing) {
  put("plugin", "bundled/libonnxruntime_providers_qnn.so");
  // Discovery runs the pass by itself, here with no roots to search. The second configuration
  // names a folder with a good plugin, yet the second discovery registers nothing, because the
  // pass is already done.
  Probe p = run({"-c", "{\"search_roots\":[]}", "-d", "-c", cfg("\"bundled_dir\":" + q(root / "bundled")), "-d", "-p"});
  EXPECT_EQ(p.summary, "");
  // The last configuration replaces the earlier one whole.
  p = run({"-c", cfg("\"bundled_dir\":" + q(root / "bundled")), "-c", "{\"search_roots\":[]}", "-r", "-p"});
  EXPECT_EQ(p.summary, "");
}

TEST_F(PluginPass, CudaWithoutDriverIsSilent) {
  put("plugin", "bundled/libonnxruntime_providers_cuda.so");
  // A missing driver ends the CUDA attempt with neither a registered name nor an error, whereas
  // missing toolkit libraries are reported once a driver is there.
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled")));
  EXPECT_EQ(p.summary, "");
}

TEST_F(PluginPass, CudaAllLibrariesInThePluginFolder) {
  driver();
  fs::path nv = root / "nvidia";
  put("plugin", "nvidia/libonnxruntime_providers_cuda.so");
  for (const char* lib : {"libcudart.so.13", "libnvrtc.so.13", "libcublasLt.so.13", "libcublas.so.13", "libcudnn.so.9",
                          "libcudnn_ops.so.9", "libcudnn_graph.so.9"})
    put("lib", fs::path("nvidia") / lib);
  // Companions are picked by version as well as by prefix: libcudnn_ops.so.9 qualifies, this one
  // ends in .so.8 and must stay unloaded.
  put("lib", "nvidia/libcudnn_other.so.8");
  put("broken", "bundled/libonnxruntime_providers_cuda.so");  // nvidia_dir wins over the program folder
  // Both folders are given. If the broken plugin in the program folder were tried, its failure
  // would turn up as an error in the summary.
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled") + ",\"nvidia_dir\":" + q(nv)));
  EXPECT_EQ(p.summary, "{\"registered\":[\"CUDAExecutionProvider\"],\"error\":null}");
  for (const char* lib : {"libcudart.so.13", "libnvrtc.so.13", "libcublasLt.so.13", "libcublas.so.13", "libcudnn.so.9",
                          "libcudnn_ops.so.9", "libcudnn_graph.so.9"})
    EXPECT_TRUE(p.loadedPath(nv / lib)) << lib;
  EXPECT_FALSE(p.loadedName("libcudnn_other.so.8"));
  EXPECT_TRUE(p.loadedPath(root / "driver/libcuda.so.1"));
  EXPECT_EQ(p.options.members.size(), 0u);
}

TEST_F(PluginPass, CudaNvidiaDirWithoutProgramFolderIsNotTried) {
  driver();
  put("plugin", "nvidia/libonnxruntime_providers_cuda.so");
  // nvidia_dir only says where to look once bundled_dir is set. On its own it does not even get
  // the driver loaded, although both the driver and a good plugin are available.
  Probe p = runWith(cfg("\"nvidia_dir\":" + q(root / "nvidia")));
  EXPECT_EQ(p.summary, "");
  EXPECT_FALSE(p.loadedName("libcuda.so.1"));
}

TEST_F(PluginPass, CudaBrokenCopiesInThePluginFolder) {
  driver();
  put("plugin", "bundled/libonnxruntime_providers_cuda.so");
  for (const char* lib : {"libcublasLt.so.13", "libcublas.so.13", "libcudnn.so.9"}) put("broken", fs::path("bundled") / lib);
  put("lib", "elsewhere/libcublas.so.13");  // never tried: the plugin folder's broken copy decides
  // Offers a loadable libcublas through a search folder, so the case can show that a broken copy
  // beside the plugin is final and does not send the search further.
  env["CUDA_PATH"] = (root / "elsewhere").string();
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled")));
  bool ok = false;
  ksjson::Value s = ksjson::parse(p.summary.c_str(), &ok);
  ASSERT_TRUE(ok) << p.summary;
  EXPECT_TRUE(s.get("registered")->items.empty());
  const std::string err = s.str("error", "");
  // All three failures are collected before the attempt gives up, in the order libcublasLt,
  // libcublas, libcudnn.
  EXPECT_EQ(err, kCudaMissing + "libcublasLt.so.13 (libcublasLt.so.13: file too short), libcublas.so.13 "
                                "(libcublas.so.13: file too short), libcudnn.so.9 (libcudnn.so.9: file too short))");
  EXPECT_FALSE(p.loadedPath(root / "elsewhere/libcublas.so.13"));
  EXPECT_FALSE(p.loadedName("libcublas.so.13"));
  // The version report carries the same text.
  ASSERT_NE(p.versions.get("plugin_eps"), nullptr);
  EXPECT_EQ(p.versions.get("plugin_eps")->str("error", ""), err);
}

// True when the loader finds the library by bare name on this machine (a CUDA toolkit in its cache).
bool systemResolves(const std::string& lib) {
  // Succeeds only if the first column of a cache line equals the name exactly: f stays unset
  // otherwise and awk exits with 1. The name is pasted into the shell command, so it has to be a
  // plain file name.
  auto r = ks_test::runChild({"/bin/sh", "-c", "/sbin/ldconfig -p 2>/dev/null | awk -v n=" + lib + " '$1 == n { f = 1 } END { exit !f }'"},
                             {{"LD_LIBRARY_PATH", std::nullopt}});
  return r.exit_code == 0;
}

TEST_F(PluginPass, CudaMissingEverywhere) {
  // A copy in the loader's cache would be found by bare name, and the text expected below would no
  // longer list that library.
  if (systemResolves("libcublasLt.so.13") || systemResolves("libcudnn.so.9"))
    GTEST_SKIP() << "this machine has CUDA libraries in the loader's cache";
  driver();
  put("plugin", "bundled/libonnxruntime_providers_cuda.so");
  put("lib", "bundled/libcublas.so.13");
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled")));
  // libcublas lies beside the plugin and is therefore not listed. The CUDA runtime libraries are
  // absent too, but they are not reported.
  EXPECT_EQ(ksjson::parse(p.summary.c_str()).str("error", ""),
            kCudaMissing + "libcublasLt.so.13, libcudnn.so.9)");
}

TEST_F(PluginPass, CudaFromSearchFolders) {
  if (systemResolves("libcudnn.so.9")) GTEST_SKIP() << "this machine has cuDNN in the loader's cache";
  driver();
  put("plugin", "bundled/libonnxruntime_providers_cuda.so");
  put("lib", "bundled/libcublasLt.so.13");
  put("lib", "bundled/libcublas.so.13");
  // cuDNN 4 levels below CUDNN_PATH, with a companion; the runtime libraries are nowhere (not reported).
  put("lib", "cudnn/a/b/c/d/libcudnn.so.9");
  put("lib", "cudnn/a/b/c/d/libcudnn_adv.so.9");
  env["CUDNN_PATH"] = (root / "cudnn").string();
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled")));
  EXPECT_EQ(p.summary, "{\"registered\":[\"CUDAExecutionProvider\"],\"error\":null}");
  EXPECT_TRUE(p.loadedPath(root / "cudnn/a/b/c/d/libcudnn.so.9"));
  // Once the search finds libcudnn in a folder, the companions beside it are loaded as well.
  EXPECT_TRUE(p.loadedPath(root / "cudnn/a/b/c/d/libcudnn_adv.so.9"));

  // Five levels down is out of reach.
  fs::remove_all(root / "cudnn");
  put("lib", "cudnn/a/b/c/d/e/libcudnn.so.9");
  // A fresh child runs the pass again, with the same environment but the deeper tree.
  p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled")));
  EXPECT_EQ(ksjson::parse(p.summary.c_str()).str("error", ""), kCudaMissing + "libcudnn.so.9)");
}

TEST_F(PluginPass, CudaByBareName) {
  driver();
  put("plugin", "bundled/libonnxruntime_providers_cuda.so");
  put("lib", "bundled/libcublasLt.so.13");
  put("lib", "bundled/libcublas.so.13");
  // Reachable by bare name through the loader's search: loaded that way, and no companions.
  put("lib", "ldpath/libcudnn.so.9");
  put("lib", "ldpath/libcudnn_ops.so.9");
  // Overrides what driver() set, so the driver folder is listed again; without it the attempt
  // would end silently.
  env["LD_LIBRARY_PATH"] = (root / "driver").string() + ":" + (root / "ldpath").string();
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled")));
  EXPECT_EQ(p.summary, "{\"registered\":[\"CUDAExecutionProvider\"],\"error\":null}");
  EXPECT_TRUE(p.loadedPath(root / "ldpath/libcudnn.so.9"));
  // The companion lies right next to the library, but a library resolved by bare name does not
  // bring its companions along.
  EXPECT_FALSE(p.loadedName("libcudnn_ops.so.9"));
}

TEST_F(PluginPass, CudaPluginRefusedByTheRuntime) {
  driver();
  put("lib", "bundled/libonnxruntime_providers_cuda.so");  // loads, but is no provider plugin
  // With all the required libraries loadable, the attempt gets as far as handing the plugin to the
  // runtime, and the error must be the runtime's refusal, not the missing-library text.
  for (const char* lib : {"libcublasLt.so.13", "libcublas.so.13", "libcudnn.so.9"}) put("lib", fs::path("bundled") / lib);
  Probe p = runWith(cfg("\"bundled_dir\":" + q(root / "bundled")));
  const std::string err = ksjson::parse(p.summary.c_str()).str("error", "");
  EXPECT_EQ(err.rfind("CUDAExecutionProvider: ", 0), 0u) << err;
  EXPECT_EQ(err.find(kCudaMissing), std::string::npos) << err;
  EXPECT_EQ(err.find(root.string()), std::string::npos) << err;
}

}  // namespace
