// Sessions against the CUDA test double, one process per case: the open's checks, predictions for every
// precision, the algorithm choice and its cache, the timed loop and the placement report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backends/common/ksjson.h"
#include "backends/ort/child_process.h"
#include "tests/swept_folder.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kGemm = std::string(KS_LT_FIXTURES) + "/gemm";
const std::string kSha = std::string(64, 'a');
const std::vector<std::string> kPrecisions = {"fp16", "bf16", "tf32", "fp8", "a8w8"};

std::string fake(const std::string& variant = "") {
  return std::string(KS_FAKES_DIR) + "/libksfake_cuda" + (variant.empty() ? "" : "_" + variant) + ".so";
}

std::string variant(const std::string& precision, const std::string& path = "", const std::string& sha = "") {
  return R"({"precision":")" + precision + R"(","path":")" + (path.empty() ? kGemm + "/" + precision + ".gemm" : path) +
         R"(","sha256":")" + sha + R"("})";
}

std::string input(const std::string& precision) { return kGemm + "/x_" + precision + ".f32"; }

struct Probe {
  ksjson::Value v;
  std::string text;
  int code = -1;
  const ksjson::Value& operator[](const std::string& k) const {
    static const ksjson::Value null;
    const ksjson::Value* m = v.get(k);
    return m ? *m : null;
  }
};

Probe session(const std::vector<std::string>& args, Env env = {}, const std::string& lib = fake()) {
  std::vector<std::string> argv = {KS_LT_PROBE, KS_LT_LIB, "{\"fake_lib\":\"" + lib + "\"}", "session"};
  argv.insert(argv.end(), args.begin(), args.end());
  for (const char* knob : {"KSFAKE_DEVICES", "KSFAKE_DRIVER_VERSION", "KSFAKE_LT_VERSION", "KSFAKE_FAIL",
                           "KSFAKE_ALGOS", "KSFAKE_LOG", "KSFAKE_NO_ERROR_STRINGS", "KSFAKE_MATMUL_SLEEP_US"})
    env.emplace(knob, std::nullopt);
  env["KSFAKE_CHECK_LEAKS"] = "1";
  ks_test::ChildResult r = ks_test::runChild(argv, env);
  Probe p;
  p.text = r.out;
  p.code = r.exit_code;
  bool ok = false;
  p.v = ksjson::parse(r.out.c_str(), &ok);
  EXPECT_TRUE(ok) << r.out;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return p;
}

std::vector<double> read_doubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> out(b.size() / 8);
  std::memcpy(out.data(), b.data(), out.size() * 8);
  return out;
}

std::vector<float> read_output(const std::string& path, bool half) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  if (!half) {
    out.resize(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
  }
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const uint16_t h = static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
    out.push_back(static_cast<float>(std::ldexp((h & 0x3FF) + ((h >> 10 & 0x1F) ? 1024 : 0),
                                                std::max(1, h >> 10 & 0x1F) - 25)) *
                  ((h & 0x8000) ? -1.0f : 1.0f));
  }
  return out;
}

double snr_db(const std::vector<double>& ref, const std::vector<float>& got) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
    signal += ref[i] * ref[i];
    noise += (ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

fs::path fresh(const std::string& tag) {
  fs::path d = fs::temp_directory_path() / ("ks-lt-" + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return kst::sweptAfterTest(d);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CublasltOpen, ChecksInOrderAndTearsDownWhatItBuilt) {
  struct Case {
    std::string name, variant, options;
    Env env;
    std::string lib, want;
  };
  const std::string missing = "/nonexistent/x.gemm";
  const std::vector<Case> cases = {
      {"malformed options", variant("fp16"), "{x", {}, fake(), "cublaslt: malformed JSON"},
      {"capital label", variant("FP16"), "{}", {}, fake(), "unsupported precision FP16"},
      {"missing file", variant("fp16", missing), "{}", {}, fake(), "cannot read " + missing},
      {"label differs", variant("bf16", kGemm + "/fp16.gemm"), "{}", {}, fake(), "gemm: label is not bf16"},
      {"context fails", variant("fp16"), "{}", {{"KSFAKE_FAIL", "cuDevicePrimaryCtxRetain:1:101"}}, fake(),
       "context: invalid device ordinal"},
      {"cuBLASLt handle fails", variant("fp16"), "{}", {{"KSFAKE_FAIL", "cublasLtCreate:1:1"}}, fake(),
       "cublasLtCreate: CUBLAS_STATUS_NOT_INITIALIZED"},
      {"second buffer fails", variant("fp16"), "{}", {{"KSFAKE_FAIL", "cuMemAlloc_v2:2:2"}}, fake(),
       "device memory: out of memory"},
      {"no error text", variant("fp16"), "{}", {{"KSFAKE_FAIL", "cuStreamCreate:1:2"}, {"KSFAKE_NO_ERROR_STRINGS", "1"}},
       fake(), "stream: 2"},
      {"scales fail to upload", variant("fp8"), "{}", {{"KSFAKE_FAIL", "cuMemcpyHtoDAsync_v2:1:1"}}, fake(),
       "upload scales: invalid argument"},
  };
  for (const auto& c : cases) {
    Probe p = session({"gpu", c.variant, c.options}, c.env, c.lib);
    EXPECT_FALSE(p["opened"].boolean) << c.name;
    EXPECT_EQ(p["open_err"].text, c.want) << c.name;
    EXPECT_EQ(p["live"].number, 0) << c.name << ": " << p.text;
    EXPECT_EQ(p["bad_frees"].number, 0) << c.name;
  }
}

TEST(CublasltPredict, EveryPrecisionAgreesWithTheRequantisedChain) {
  for (const auto& prec : kPrecisions) {
    const fs::path out = fresh("predict-" + prec) / "y.bin";
    Probe p = session({"gpu", variant(prec), "{}", "io", "predict|" + input(prec) + "|0|" + out.string(), "placement"});
    ASSERT_TRUE(p["opened"].boolean) << prec << ": " << p.text;
    EXPECT_EQ(p["1_answer"].number, 0) << p.text;
    EXPECT_EQ(p["1_name"].text, "y");
    EXPECT_EQ(p["1_dtype"].number, prec == "fp16" ? 1 : 0) << prec;
    const double db = snr_db(read_doubles(kGemm + "/y_" + prec + ".f64"), read_output(out.string(), prec == "fp16"));
    EXPECT_GE(db, 15.0) << prec;
    const std::string dtype = prec == "fp16" ? "float16" : "float32";
    EXPECT_EQ(p.v.get("0_io") ? "" : "missing", "");
    const std::string want_io = R"({"inputs":[{"name":"x","dtype":")" + dtype +
                                R"(","shape":[6,16]}],"outputs":[{"name":"y","dtype":")" + dtype +
                                R"(","shape":[6,16]}],"supports_batch":false,"supports_concurrency":false,"timer":"cublaslt"})";
    EXPECT_NE(p.text.find(want_io), std::string::npos) << p.text;
    EXPECT_EQ(p["live"].number, 0) << p.text;
  }
}

TEST(CublasltPredict, InputsItCannotTake) {
  const fs::path dir = fresh("short");
  { std::ofstream(dir / "short.f32", std::ios::binary) << "abcd"; }
  Probe p = session({"gpu", variant("bf16"), "{}", "predict|" + input("bf16") + "|3",
                     "predict|" + input("bf16") + "|1", "predict|" + (dir / "short.f32").string() + "|0",
                     "predict|" + input("fp16") + "|1"});
  EXPECT_EQ(p["0_err"].text, "cublaslt: input must be float32");
  EXPECT_EQ(p["1_err"].text, "cublaslt: input must be float32");
  EXPECT_EQ(p["2_err"].text, "cublaslt: input holds fewer than 96 float32 values");
  EXPECT_EQ(p["2_count"].number, 0);
  Probe half = session({"gpu", variant("fp16"), "{}", "predict|" + input("fp16") + "|1"});
  EXPECT_EQ(half["0_answer"].number, 0) << half.text;  // raw binary16 bytes are taken as they are
}

std::string placement_member(const Probe& p, const std::string& tag, const std::string& key) {
  const ksjson::Value* pl = p.v.get(tag + "placement");
  if (!pl || !pl->get(key)) return "<none>";
  ksjson::Writer w('[');
  const ksjson::Value& v = *pl->get(key);
  if (v.kind == ksjson::Value::kString) return v.text;
  if (v.kind == ksjson::Value::kNumber) return std::to_string(static_cast<long long>(v.number));
  if (v.kind == ksjson::Value::kBool) return v.boolean ? "true" : "false";
  return "<value>";
}

std::string candidate_paths(const Probe& p) {
  const ksjson::Value* pl = p.v.get("0_placement");
  std::string out;
  if (pl && pl->get("candidates"))
    for (const auto& c : pl->get("candidates")->items) out += (out.empty() ? "" : " ") + c.str("path", "?") + ":" +
                                                              std::to_string(static_cast<int>(c.num("id", -9)));
  return out;
}

TEST(CublasltChoice, ByAgreementThenSpeed) {
  struct Case {
    std::string name, precision, algos, lib, path;
    int algo_id;
    std::string tried;
  };
  const std::vector<Case> cases = {
      {"wrong results are rejected by their row SNR", "fp16", R"({"3-relu":[{"id":1,"wrong":true},{"id":2}],"0-relu":[]})",
       fake(), "tn-swap-relu", 2, "tn-swap-relu:1 tn-swap-relu:2"},
      {"NaN results never agree", "bf16", R"({"3-relu":[{"id":1,"nan":true}],"0-relu":[{"id":4}]})", fake(),
       "nn-row-relu", 4, "tn-swap-relu:1 nn-row-relu:4"},
      {"the fastest agreeing proposal wins", "tf32",
       R"({"*":[{"id":1,"sleep_us":3000},{"id":2}],"3-relu":[{"id":1,"sleep_us":3000},{"id":3,"sleep_us":1500}]})",
       fake(), "nn-row-relu", 2, "tn-swap-relu:1 tn-swap-relu:3 nn-row-relu:1 nn-row-relu:2"},
      {"host paths only while nothing agrees", "a8w8", R"({"3":[{"id":1}],"1":[{"id":2,"sleep_us":2000}],"*":[{"id":9}]})",
       fake(), "tn-swap-gpu-relu", 1, "tn-swap-gpu-relu:1 tn-mixed-gpu-relu:2"},
      {"without kernels the host paths decide", "a8w8", R"({"2":[{"id":5,"wrong":true}],"*":[{"id":6}]})",
       fake("nokernels"), "tn-mixed-host-relu", 6, "tn-mixed-host-relu:6"},
      {"fp8 stops before the host paths once the first path agrees", "fp8",
       R"({"3-relu":[{"id":1}],"3":[{"id":2,"sleep_us":2000}],"1-relu":[{"id":3,"sleep_us":2000}],"*":[{"id":9}]})",
       fake(), "tn-swap-relu", 1, "tn-swap-relu:1 tn-swap-gpu-relu:2 tn-mixed-relu:3"},
      {"a failing proposal becomes an error entry", "fp16", R"({"3-relu":[{"id":1,"fails":true}],"0-relu":[{"id":2}]})",
       fake(), "nn-row-relu", 2, "tn-swap-relu:1 nn-row-relu:2"},
  };
  for (const auto& c : cases) {
    Probe p = session({"gpu", variant(c.precision), "{}", "placement"}, {{"KSFAKE_ALGOS", c.algos}}, c.lib);
    ASSERT_TRUE(p["opened"].boolean) << c.name << ": " << p.text;
    EXPECT_EQ(placement_member(p, "0_", "path"), c.path) << c.name;
    EXPECT_EQ(placement_member(p, "0_", "algo_id"), std::to_string(c.algo_id)) << c.name;
    EXPECT_EQ(candidate_paths(p), c.tried) << c.name << ": " << p.text;
    EXPECT_EQ(p["live"].number, 0) << c.name;
  }
  Probe failing = session({"gpu", variant("fp16"), "{}", "placement"},
                          {{"KSFAKE_ALGOS", R"({"3-relu":[{"id":1,"fails":true}],"0-relu":[{"id":2}]})"}});
  EXPECT_NE(failing.text.find(R"({"path":"tn-swap-relu","id":1,"error":"cublasLtMatmul: CUBLAS_STATUS_EXECUTION_FAILED"})"),
            std::string::npos)
      << failing.text;
  Probe nan = session({"gpu", variant("bf16"), "{}", "placement"},
                      {{"KSFAKE_ALGOS", R"({"3-relu":[{"id":1,"nan":true}],"0-relu":[{"id":4}]})"}});
  EXPECT_NE(nan.text.find(R"("ref_db":-200,"agrees":false)"), std::string::npos) << nan.text;
}

TEST(CublasltChoice, FailuresNameWhatWasTried) {
  Probe none = session({"gpu", variant("a8w8"), "{}"}, {{"KSFAKE_ALGOS", R"({"*":[]})"}}, fake("nokernels"));
  EXPECT_EQ(none["open_err"].text,
            "cuBLASLt offers no algorithm for a8w8 (tn-swap-gpu-relu (no ReLU kernel), tn-mixed-gpu-relu (no ReLU "
            "kernel), tn-mixed-host-relu, tn-col-host-relu, nn-row-host-relu)");
  Probe wrong = session({"gpu", variant("fp16"), "{}"}, {{"KSFAKE_ALGOS", R"({"*":[{"id":7,"wrong":true}]})"}});
  const std::string text = wrong["open_err"].text;
  EXPECT_EQ(text.rfind(R"(no cuBLASLt path computed fp16 correctly: [{"path":"tn-swap-relu","id":7,"s":)", 0), 0u) << text;
  EXPECT_NE(text.find(R"({"path":"nn-row-relu","id":7,"s":)"), std::string::npos) << text;
  EXPECT_EQ(wrong["live"].number, 0);
}

TEST(CublasltCache, WrittenOnceThenConfirmedByOneChain) {
  const fs::path data = fresh("cache");
  const std::string options = R"({"data_dir":")" + data.string() + R"("})";
  const std::string v = variant("fp16", "", kSha);
  const fs::path file = data / ("cublaslt-" + kSha + ".00112233445566778899aabbccddeeff.130800.13000.json");
  const Env algos = {{"KSFAKE_ALGOS", R"({"3-relu":[{"id":0},{"id":1}],"0-relu":[{"id":0,"sleep_us":3000}]})"}};
  Probe first = session({"gpu", v, options}, algos);
  ASSERT_TRUE(first["opened"].boolean) << first.text;
  const std::string written = slurp(file);
  bool ok = false;
  const ksjson::Value c = ksjson::parse(written.c_str(), &ok);
  ASSERT_TRUE(ok) << written;
  EXPECT_EQ(written.rfind(R"({"path":"tn-swap-relu","algo_id":)", 0), 0u) << written;
  EXPECT_EQ(c.str("algo", "").size(), 128u);
  EXPECT_EQ(c.get("candidates")->kind, ksjson::Value::kString);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

  const fs::path log = data / "calls.log";
  Env logged = algos;
  logged["KSFAKE_LOG"] = log.string();
  Probe second = session({"gpu", v, options, "placement"}, logged);
  ASSERT_TRUE(second["opened"].boolean);
  int matmuls = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) matmuls += line.rfind("cublasLtMatmul ", 0) == 0;
  EXPECT_EQ(matmuls, 3 + 3 * 3);  // the confirming chain, then the placement's three chains
  EXPECT_EQ(slurp(file), written);
  EXPECT_EQ(placement_member(second, "0_", "candidates"), "<value>");

  struct Damage {
    std::string name, content;
    Env env;
  };
  // Candidates as the file holds them, inside its JSON string.
  auto with_candidates = [&c](const std::string& candidates) {
    return R"({"path":"tn-swap-relu","algo_id":0,"algo":")" + c.str("algo", "") + R"(","candidates":")" + candidates +
           R"("})";
  };
  const std::vector<Damage> damages = {
      {"broken JSON", "{\"path\":", {}},
      {"candidates that are not JSON", with_candidates("[{oops"), {}},
      // Read by the backend's lenient parser, refused by the host's strict one.
      {"a hex number", with_candidates("[0x10]"), {}},
      {"nan", with_candidates("[nan]"), {}},
      {"a raw line feed in a string", with_candidates(R"([\"a\nb\"])"), {}},
      {"a lone surrogate", with_candidates(R"([\"\\ud800\"])"), {}},
      {"an algorithm no longer offered", written, {{"KSFAKE_ALGOS", R"({"*":[{"id":5}]})"}}},
      // Offered still, but its confirming chain no longer matches the reference: searched again.
      {"an algorithm that no longer agrees", written,
       {{"KSFAKE_ALGOS", R"({"3-relu":[{"id":0,"wrong":true},{"id":1,"wrong":true}],"0-relu":[{"id":0}]})"}}},
  };
  for (const auto& d : damages) {
    { std::ofstream(file, std::ios::binary) << d.content; }
    Probe again = session({"gpu", v, options, "placement"}, d.env);
    ASSERT_TRUE(again["opened"].boolean) << d.name;
    const std::string rebuilt = slurp(file);
    EXPECT_NE(rebuilt, d.content) << d.name << ": the entry was used, not replaced";
    bool parsed = false;
    const ksjson::Value r = ksjson::parse(rebuilt.c_str(), &parsed);
    EXPECT_TRUE(parsed) << d.name;
    bool inner = false;
    ksjson::parse(r.str("candidates", "").c_str(), &inner);
    EXPECT_TRUE(inner) << d.name << ": " << rebuilt;
    EXPECT_EQ(r.str("candidates", "").rfind(R"([{"path":")", 0), 0u) << d.name << ": " << rebuilt;
    EXPECT_NE(again.text.find("\"candidates\":[{"), std::string::npos) << d.name;
  }
}

TEST(CublasltCache, OnlyAWellFormedDigestNamesAFile) {
  // Without the digest check, "/../../escape" would write <data>/escape.<...>.json outside <data>/a.
  const fs::path data = fresh("digest");
  fs::create_directories(data / "a" / "cublaslt-");
  for (const std::string& sha : {std::string("/../../escape"), std::string(64, 'A'), std::string("")}) {
    Probe p = session({"gpu", variant("fp16", "", sha), R"({"data_dir":")" + (data / "a").string() + R"("})"});
    EXPECT_TRUE(p["opened"].boolean) << sha;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(data)) names.push_back(fs::relative(e.path(), data).string());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a/cublaslt-"}));
}

TEST(CublasltLoop, StoppingRulesCapturesAndAnswers) {
  const std::string x = input("fp16");
  Probe p = session({"gpu", variant("fp16"), "{}",
                     "loop|{\"max_iters\":1,\"min_iters\":5,\"warmup_iters\":0}||1|" + x,
                     "loop|{\"min_seconds\":0,\"min_iters\":3,\"warmup_iters\":1}||1|" + x,
                     "loop|{\"max_iters\":5,\"min_iters\":9,\"warmup_iters\":3}|0,0,7|2|" + x,
                     "loop|{}||1|" + x + "|stop", "loop|{x||1|" + x, "loop|{}||0|" + x,
                     "loop|{\"min_seconds\":0,\"min_iters\":200,\"max_iters\":1000,\"warmup_iters\":0}||1|" + x,
                     "loop|{\"max_iters\":2.9,\"min_iters\":1e30,\"min_seconds\":1e9,\"warmup_iters\":-4}||1|" + x});
  ASSERT_TRUE(p["opened"].boolean) << p.text;
  EXPECT_EQ(p["0_count"].number, 1);
  EXPECT_EQ(p["1_count"].number, 3);
  EXPECT_EQ(p["2_count"].number, 5);
  EXPECT_EQ(p["2_captured"].number, 2);
  EXPECT_NE(p.text.find(R"("2_index":[{"iter":0,"first":0,"count":1},{"iter":0,"first":1,"count":1}])"),
            std::string::npos)
      << p.text;
  EXPECT_EQ(p["2_captured_dtype"].number, 1);
  EXPECT_EQ(p["3_answer"].number, 3);
  EXPECT_EQ(p["3_count"].number, -1);  // out-parameters untouched
  EXPECT_EQ(p["4_answer"].number, 4);
  EXPECT_EQ(p["4_err"].text, "timed loop: malformed config JSON");
  EXPECT_EQ(p["5_answer"].number, 4);
  EXPECT_EQ(p["5_err"].text, "timed loop: one input per set expected");
  EXPECT_EQ(p["6_count"].number, 200);
  EXPECT_TRUE(p["6_progress_ok"].boolean);
  EXPECT_EQ(p["7_count"].number, 2);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(p[std::to_string(i) + "_times_ok"].boolean) << i;
  EXPECT_EQ(p["live"].number, 0) << p.text;
}

// Sets rotate through the warm-up, and the timed runs start again with set 0.
TEST(CublasltLoop, InputSetsRotateFromTheWarmUpOn) {
  const fs::path log = fresh("rotate") / "calls.log";
  Probe p = session({"gpu", variant("fp16"), "{}", "loop|{\"max_iters\":3,\"warmup_iters\":3}||2|" + input("fp16")},
                    {{"KSFAKE_LOG", log.string()}, {"KSFAKE_ALGOS", R"({"3-relu":[{"id":0}],"0-relu":[]})"}});
  ASSERT_EQ(p["0_count"].number, 3) << p.text;
  std::vector<std::string> uploads;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("cuMemcpyHtoDAsync_v2 ", 0) == 0) uploads.push_back(line.substr(line.find(' ') + 1));
  ASSERT_GE(uploads.size(), 6u);
  const std::vector<std::string> last(uploads.end() - 6, uploads.end());
  const std::string a = last[0], b = last[1];
  EXPECT_NE(a, b);
  EXPECT_EQ(last, (std::vector<std::string>{a, b, a, a, b, a}));
}

TEST(CublasltPlacement, PathFactsAndTheAcceleratedShare) {
  Probe epilogue = session({"gpu", variant("fp16"), "{}", "placement"},
                           {{"KSFAKE_ALGOS", R"({"3-relu":[{"id":3,"workspace":1024}],"0-relu":[]})"}});
  const std::string pl = epilogue.text;
  EXPECT_NE(pl.find(R"("0_placement":{"source":"cublaslt","accel_pct":100,"op_counts":{"NPU":0,"GPU":3,"CPU":0},"fallback_top":[],"sync_count":1,"precision":"fp16","algo_id":3,"path":"tn-swap-relu","candidates":[{"path":"tn-swap-relu","id":3,"s":)"),
            std::string::npos)
      << pl;
  EXPECT_NE(pl.find(R"("compute_capability":"8.9","pinned":true,"workspace_bytes":1024,"gpu_relu":false})"),
            std::string::npos)
      << pl;
  Probe host = session({"gpu", variant("a8w8"), "{}", "placement"}, {}, fake("nokernels"));
  EXPECT_NE(host.text.find(R"("op_counts":{"NPU":0,"GPU":3,"CPU":3},"fallback_top":["Relu"],"sync_count":7,"precision":"a8w8")"),
            std::string::npos)
      << host.text;
  EXPECT_EQ(placement_member(host, "0_", "gpu_relu"), "false");
  Probe kernel = session({"gpu", variant("a8w8"), "{}", "placement"});
  EXPECT_EQ(placement_member(kernel, "0_", "gpu_relu"), "true");
  EXPECT_EQ(placement_member(kernel, "0_", "sync_count"), "1");
  Probe unpinned = session({"gpu", variant("fp8"), "{}", "placement"}, {}, fake("nohostpair"));
  EXPECT_EQ(placement_member(unpinned, "0_", "pinned"), "false");
}

// The version report names the cuBLASLt that a session actually loaded.
TEST(CublasltVersions, TheLoadedLibraryOnceASessionOpened) {
  Probe p = session({"gpu", variant("fp16"), "{}", "versions"}, {{"KSFAKE_LT_VERSION", "130902"}});
  EXPECT_NE(p.text.find(R"("0_versions":{"cublaslt":"13.9.2","cuda_driver":"13.0"})"), std::string::npos) << p.text;
}

}  // namespace
