#include "backends/common/ks_backend.h"
#include "backends/ort/discovery.h"
#include "backends/ort/model_cache.h"
#include "backends/ort/sha256.h"
#include "backends/ort/stamp.h"
#include "child_process.h"
#include "tensor_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison in the caller.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ksjson::Value json(const std::string& text) {
  bool ok = false;
  ksjson::Value v = ksjson::parse(text.c_str(), &ok);
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions work only in functions that
  // return void.
  EXPECT_TRUE(ok) << text;
  return v;
}

// Gives each test a private data folder with its own copy of tiny.onnx, a zeroed compile count and
// a compile step whose outcome the test picks through compile_mode. The step is set through a
// reference shared by the process and captures this fixture, so SetUp installs it anew for each
// test.
struct Cache : testing::Test {
  fs::path data;
  fs::path model;
  std::string sha;
  const ks_ort::TargetDef* cpu = nullptr;
  int compiles = 0;
  std::string compile_mode = "copy";  // copy, junk, throw, nothing

  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders.
    data = fs::path(testing::TempDir()) / ("ks_cache_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data);
    fs::create_directories(data);
    model = data / "tiny.onnx";
    fs::copy_file(ks_test::modelPath("tiny.onnx"), model);
    sha = kssha::file_hex(model.c_str());
    cpu = ks_ort::find_target("cpu");
    ASSERT_NE(cpu, nullptr);
    // A provider block lasts for the whole process, so one set by an earlier test would otherwise
    // stop this test from compiling.
    ks_ort::reset_cache_blocks();
    // The compiling providers are not on this machine; the compile step copies the source instead.
    ks_ort::compile_step() = [this](const ks_ort::TargetDef&, const ksjson::Value&, const ksjson::Value&,
                                    const std::string& in, const std::string& out) {
      // Counted before the mode is looked at, so failed attempts count as well. In mode "nothing"
      // the step reports success without having written a file.
      ++compiles;
      if (compile_mode == "throw") throw std::runtime_error("compile failed");
      if (compile_mode == "junk") std::ofstream(out) << "not a model";
      if (compile_mode == "copy") fs::copy_file(in, out);
      return true;
    };
  }
  void TearDown() override { fs::remove_all(data); }

  std::string variant(const std::string& sha256) {
    return "{\"path\":\"" + model.string() + "\",\"sha256\":\"" + sha256 + "\",\"precision\":\"fp32\"}";
  }
  std::string options(const std::string& extra) {
    // The extra text is appended right after the run value, so it must be empty or begin with a
    // comma.
    return "{\"data_dir\":\"" + data.string() + "\",\"run\":\"run-" + std::to_string(getpid()) + "\"" + extra + "}";
  }
  // Opens through the cache and returns the model file the session came from.
  std::string open(const std::string& v, const std::string& o, bool* preoptimized = nullptr) {
    std::unique_ptr<ks_ort::Session> s(ks_ort::load_with_cache(*cpu, json(v), json(o)));
    if (preoptimized) *preoptimized = s->preoptimized;
    // The path tells which way the open went: the source path means that no cached model was used,
    // a path under ep_cache that one was.
    return s->model_path;
  }
  // The name carries the first 16 hex digits of the source digest, so a different source model
  // gets a different entry instead of overwriting this one.
  fs::path ctx() { return data / "ep_cache" / "cpu" / ("tiny_" + sha.substr(0, 16) + "_ctx.onnx"); }
  fs::path opt() { return data / "ep_cache" / "cpu" / ("tiny_" + sha.substr(0, 16) + "_opt.onnx"); }
};

TEST_F(Cache, NothingWithoutDataDirOrWithoutACachingProvider) {
  // Both caches are forced here, but without a data_dir there is nowhere to keep them. The next
  // open has the folder but no force option, and the cpu target does not cache by itself.
  EXPECT_EQ(open(variant(sha), "{\"force_ctx_cache\":true,\"force_opt_cache\":true}"), model.string());
  EXPECT_EQ(open(variant(sha), options("")), model.string());
  EXPECT_FALSE(fs::exists(data / "ep_cache"));
  EXPECT_EQ(compiles, 0);
}

TEST_F(Cache, ContextModelBuiltOnceThenHit) {
  const std::string key(64, 'c');
  const std::string o = options(",\"force_ctx_cache\":true,\"cache_key\":\"" + key + "\"");
  EXPECT_EQ(open(variant(sha), o), ctx().string());
  EXPECT_EQ(compiles, 1);
  const std::string digest = kssha::file_hex(ctx().c_str());
  // The stamp must be exactly these four parts: digest of the cached file, digest of the source,
  // runtime tag and cache key.
  EXPECT_EQ(slurp(ctx().string() + ".sha256"),
            ksstamp::text(digest, sha, ks_ort::runtime_tag(*cpu), key));
  EXPECT_EQ(ks_ort::runtime_tag(*cpu).rfind("onnxruntime 1.31.1 CPUExecutionProvider", 0), 0u);
  EXPECT_EQ(open(variant(sha), o), ctx().string());
  EXPECT_EQ(compiles, 1);
  char* memo = ks_ort_cache_memo(("run-" + std::to_string(getpid())).c_str());
  // Two opens, but one count: the open that built the entry is neither a hit nor a miss, and the
  // second one is the hit.
  EXPECT_STREQ(memo, "{\"hits\":1,\"misses\":0}");
  ks_free(memo);
  // A null or unknown run still yields a string with zero counts, which the caller has to free.
  for (const char* run : {static_cast<const char*>(nullptr), "unknown-run"}) {
    memo = ks_ort_cache_memo(run);
    EXPECT_STREQ(memo, "{\"hits\":0,\"misses\":0}");
    ks_free(memo);
  }
  // No partial file is left behind.
  for (const auto& e : fs::directory_iterator(ctx().parent_path()))
    EXPECT_EQ(e.path().string().find(".partial."), std::string::npos) << e.path();
}

TEST_F(Cache, ChangedOrStaleEntriesAreRebuiltNeverUsed) {
  const std::string key(64, 'c');
  const std::string o = options(",\"force_ctx_cache\":true,\"cache_key\":\"" + key + "\"");
  open(variant(sha), o);
  ASSERT_EQ(compiles, 1);
  const std::string good = slurp(ctx());

  // One byte changed (a new run, so no memo).
  {
    // Opening for both reading and writing keeps the content, so just the byte at offset 10
    // changes and the file size stays the same. A check of the size alone would miss it.
    std::fstream io(ctx(), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(10);
    io.put('\x7f');
  }
  EXPECT_EQ(open(variant(sha), options(",\"run\":\"r2\",\"force_ctx_cache\":true,\"cache_key\":\"" + key + "\"")),
            ctx().string());
  EXPECT_EQ(compiles, 2);
  // The compile step copies the source, so a rebuild restores the exact bytes of the first build.
  EXPECT_EQ(slurp(ctx()), good);

  // Another runtime tag in the stamp, another key, no key: each rebuilds once.
  std::string stamp = slurp(ctx().string() + ".sha256");
  std::string stale = stamp;
  // 18 is the length of "onnxruntime 1.31.1"; the rest of the runtime tag stays, so the version is
  // the sole difference.
  stale.replace(stale.find("onnxruntime 1.31.1"), 18, "onnxruntime 1.30.0");
  std::ofstream(ctx().string() + ".sha256", std::ios::binary | std::ios::trunc) << stale;
  // These are the options of the first open in this test, so what the process remembers about that
  // run must not outlive a changed stamp.
  open(variant(sha), o);
  EXPECT_EQ(compiles, 3);
  open(variant(sha), options(",\"force_ctx_cache\":true,\"cache_key\":\"" + std::string(64, 'd') + "\""));
  EXPECT_EQ(compiles, 4);
  open(variant(sha), options(",\"force_ctx_cache\":true"));
  EXPECT_EQ(compiles, 5);
  // Having no key is a valid state of its own: the stamp written by the previous open matches, and
  // the count stays at 5.
  open(variant(sha), options(",\"force_ctx_cache\":true"));
  EXPECT_EQ(compiles, 5);

  // A malformed key never yields a usable stamp: every open rebuilds and the session still opens.
  const std::string bad = options(",\"force_ctx_cache\":true,\"cache_key\":\"not-hex\"");
  EXPECT_EQ(open(variant(sha), bad), ctx().string());
  EXPECT_EQ(open(variant(sha), bad), ctx().string());
  // Two opens with the malformed key raise the count from 5 to 7.
  EXPECT_EQ(compiles, 7);
  EXPECT_FALSE(fs::exists(ctx().string() + ".sha256"));

  // A stamp without its model is ignored and replaced by the next build.
  fs::remove(ctx());
  // The stamp is written after the model was removed, so it stands alone in the folder.
  ksstamp::write(ctx().string() + ".sha256", "00", sha, "x", "");
  open(variant(sha), o);
  EXPECT_EQ(compiles, 8);
  EXPECT_TRUE(fs::exists(ctx()));
}

TEST_F(Cache, FailedCompileAndBrokenOutput) {
  const std::string o = options(",\"force_ctx_cache\":true");
  compile_mode = "throw";
  // A failed compile does not fail the open; the session comes from the source model instead.
  EXPECT_EQ(open(variant(sha), o), model.string());
  EXPECT_EQ(open(variant(sha), o), model.string());
  EXPECT_EQ(compiles, 2);  // not blocked: each session tries again
  compile_mode = "nothing";
  EXPECT_EQ(open(variant(sha), o), model.string());
  // Success without an output file is handled like a failed compile and blocks nothing, which is
  // why the junk compile below is still attempted.
  EXPECT_EQ(compiles, 3);
  // A freshly compiled file the runtime refuses blocks the provider for the process.
  compile_mode = "junk";
  EXPECT_EQ(open(variant(sha), o), model.string());
  // The refused file is removed, so a later process does not find it.
  EXPECT_FALSE(fs::exists(ctx()));
  EXPECT_EQ(open(variant(sha), o), model.string());
  // Two throws, one empty result and one junk file make 4; the last open is blocked and adds none.
  EXPECT_EQ(compiles, 4);
  // Blocked, it goes to the optimized-model cache when asked for.
  EXPECT_EQ(open(variant(sha), options(",\"force_ctx_cache\":true,\"force_opt_cache\":true")), model.string());
  // The session above still came from the source. Its open leaves the optimized file behind for
  // the next one.
  EXPECT_TRUE(fs::exists(opt()));
}

TEST_F(Cache, LeftoverPartialOfADeadBuilderIsRemoved) {
  fs::create_directories(ctx().parent_path());
  // The number after the model name is the process id of the builder; with no such process
  // running, the file can be removed without disturbing a build in progress.
  const fs::path leftover = ctx().string() + ".4194399.7.partial.onnx";  // beyond any pid
  // This form of the name carries no process id, and it is removed as well.
  const fs::path legacy = ctx().string() + ".partial.onnx";
  std::ofstream(leftover) << "half";
  std::ofstream(legacy) << "half";
  open(variant(sha), options(",\"force_ctx_cache\":true"));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(Cache, ConcurrentBuildersBothGetSessionsAndOneValidEntry) {
  const std::string o = options(",\"force_ctx_cache\":true,\"cache_key\":\"" + std::string(64, 'e') + "\"");
  EXPECT_NE(ks_ort::partial_path(ctx()), fs::path());
  fs::path other;
  std::thread t([&] { other = ks_ort::partial_path(ctx()); });
  // Joining first makes it valid to read the other thread's result. The two names must differ, or
  // two builders in one process would write into the same partial file.
  t.join();
  EXPECT_NE(other, ks_ort::partial_path(ctx()));
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      std::unique_ptr<ks_ort::Session> s(ks_ort::load_with_cache(*cpu, json(variant(sha)), json(o)));
      if (s) ++opened;
    });
  // After the joins no builder is running, so the compile count read below is final for this
  // round.
  for (auto& th : threads) th.join();
  EXPECT_EQ(opened.load(), 4);
  const int built = compiles;
  // Whatever the interleaving, the entry left behind is accepted as it stands or rebuilt once.
  open(variant(sha), o);
  EXPECT_LE(compiles, built + 1);
  open(variant(sha), o);
  // The limit covers both opens together: if the first had to rebuild, the second must find that
  // entry valid.
  EXPECT_LE(compiles, built + 1);
  EXPECT_TRUE(ksstamp::matches(ctx().string() + ".sha256", kssha::file_hex(ctx().c_str()), sha,
                               ks_ort::runtime_tag(*cpu), std::string(64, 'e')));
}

TEST_F(Cache, NamesWithoutADigest) {
  const std::string o = options(",\"force_ctx_cache\":true");
  // With an empty digest the name takes the file's modification time in place of the 16 digits.
  const std::string path = open(variant(""), o);
  const std::string name = fs::path(path).filename().string();
  EXPECT_EQ(name.rfind("tiny_-", 0), 0u) << name;  // a present-day time before 2174 is negative
  EXPECT_EQ(name.substr(name.size() - 9), "_ctx.onnx");
  // The source line of the stamp stays empty when no digest was given.
  EXPECT_NE(slurp(path + ".sha256").find("\nsource \n"), std::string::npos);
  // A digest that is not hex cannot steer the file name out of the cache folder.
  const std::string sneaky = open(variant("../../../../escape"), o);
  EXPECT_EQ(fs::path(sneaky).parent_path(), data / "ep_cache" / "cpu");
  EXPECT_FALSE(fs::exists(data / "escape_ctx.onnx"));
}

TEST_F(Cache, OptimizedModelOnRequest) {
  const std::string o = options(",\"force_opt_cache\":true");
  // Starts as true so that the first open has to set it to false.
  bool pre = true;
  EXPECT_EQ(open(variant(sha), o, &pre), model.string());
  EXPECT_FALSE(pre);
  ASSERT_TRUE(fs::exists(opt()));
  const std::string stamp = slurp(opt().string() + ".sha256");
  // The suffix in the stamp marks the file as an optimized model and records the optimization
  // level.
  EXPECT_NE(stamp.find(" optimized extended\n"), std::string::npos) << stamp;
  EXPECT_EQ(open(variant(sha), o, &pre), opt().string());
  EXPECT_TRUE(pre);
  // The runtime writes this file itself, so the compile step is not involved.
  EXPECT_EQ(compiles, 0);
}

// The memo lives in one process: a second process checks the cached file once, then hits.
TEST_F(Cache, TwoProcesses) {
  const std::string v = variant(sha);
  auto run = [&](const std::string& run_id) {
    const std::string o = "{\"data_dir\":\"" + data.string() + "\",\"run\":\"" + run_id +
                          "\",\"force_opt_cache\":true}";
    // The probe opens the same model twice and then prints the memo of the run, so both opens
    // share one process.
    auto r = ks_test::runChild({KS_ORT_PROBE, "-s", v, o, "-s", v, o, "-M", run_id}, {});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
  };
  EXPECT_EQ(run("first"), "{\"hits\":1,\"misses\":0}\n");
  ASSERT_TRUE(fs::exists(opt()));
  // The entry is an hour old by the time the next run starts.
  fs::last_write_time(opt(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The first open of the new process has no memo and checks the file, one miss; the second open
  // relies on that check, one hit. In the process that built the file there was no miss.
  EXPECT_EQ(run("second"), "{\"hits\":1,\"misses\":1}\n");
}

}  // namespace
