// The library-wide answers, each case in its own process (loads happen once per process), against the
// CUDA test double and against a machine without a driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backends/ort/child_process.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

std::string fake(const std::string& variant = "") {
  return std::string(KS_FAKES_DIR) + "/libksfake_cuda" + (variant.empty() ? "" : "_" + variant) + ".so";
}

std::string conf(const std::string& variant = "") { return "{\"fake_lib\":\"" + fake(variant) + "\"}"; }

struct Case {
  std::string name;
  std::string configuration;
  std::vector<std::string> step;
  Env env;
  std::string expected;
};

std::string probe(const Case& c) {
  std::vector<std::string> argv = {KS_LT_PROBE, KS_LT_LIB, c.configuration};
  argv.insert(argv.end(), c.step.begin(), c.step.end());
  Env env = c.env;
  for (const char* knob : {"KSFAKE_DEVICES", "KSFAKE_DRIVER_VERSION", "KSFAKE_LT_VERSION", "KSFAKE_FAIL",
                           "KSFAKE_ALGOS", "KSFAKE_LOG", "KSFAKE_NO_ERROR_STRINGS"})
    env.emplace(knob, std::nullopt);
  ks_test::ChildResult r = ks_test::runChild(argv, env);
  EXPECT_EQ(r.exit_code, 0) << c.name;
  return r.out;
}

void run_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(probe(c), c.expected + "\n") << c.name;
}

const std::string kEmpty = R"(,"live":0,"bad_frees":0})";
const std::string k4090 = "NVIDIA GeForce RTX 4090";

std::string target(const std::string& key, const std::string& name, const std::string& precisions,
                   const std::string& kind, const std::string& model, const std::string& id) {
  return R"({"key":")" + key + R"(","role":"gpu","name":")" + name + R"(","vendor":"NVIDIA","precisions":[)" +
         precisions + R"(],"options":{},"device":{"kind":")" + kind + R"(","model":")" + model + R"(","id":")" + id +
         R"("}})";
}

const std::string kAll5 = R"("fp16","bf16","tf32","fp8","a8w8")";

std::string device(const std::string& pci, const std::string& bus, const std::string& model, const std::string& cc,
                   const std::string& extra = "") {
  return R"({"pci_id":")" + pci + R"(","bus_id":")" + bus + R"(","model":")" + model + R"(","cc":")" + cc + "\"" +
         extra + "}";
}

TEST(CublasltAvailability, ReasonsFromDriverVersionAndDevices) {
  const std::string noGpu = R"({"answer":0,"reason":{"reason":"no NVIDIA GPU could be identified"},"answer_without_slot":0)";
  run_table({
      {"no driver on this machine", "-", {"available"}, {},
       R"({"answer":0,"reason":{"reason":"no NVIDIA driver"},"answer_without_slot":0})"},
      {"substitute that cannot be opened", R"({"fake_lib":"/nonexistent/libksfake.so"})", {"available"}, {},
       R"({"answer":0,"reason":{"reason":"no NVIDIA driver"},"answer_without_slot":0})"},
      {"one usable card", conf(), {"available"}, {}, R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
      {"CUDA 12 driver", conf(), {"available"}, {{"KSFAKE_DRIVER_VERSION", "12080"}},
       R"({"answer":0,"reason":{"reason":"needs an NVIDIA driver with CUDA 13; this one reports 12.8"},"answer_without_slot":0)" +
           kEmpty},
      {"CUDA 13.0 passes", conf(), {"available"}, {{"KSFAKE_DRIVER_VERSION", "13000"}},
       R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
      {"version 0 decides nothing", conf(), {"available"}, {{"KSFAKE_DRIVER_VERSION", "0"}},
       R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
      {"failing version call decides nothing", conf(), {"available"}, {{"KSFAKE_FAIL", "cuDriverGetVersion:0:1"}},
       R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
      {"no devices", conf(), {"available"}, {{"KSFAKE_DEVICES", "[]"}}, noGpu + kEmpty},
      {"count fails", conf(), {"available"}, {{"KSFAKE_FAIL", "cuDeviceGetCount:1:1"}}, noGpu + kEmpty},
      {"every device refused", conf(), {"available"},
       {{"KSFAKE_DEVICES", "[" + device("2684", "0000:01:00.0", "M1", "8.9", R"(,"accepted":false)") + "]"}},
       noGpu + kEmpty},
      {"no identity entry", conf("noidentity"), {"available"}, {}, noGpu + kEmpty},
      {"cuInit fails", conf("initfails"), {"available"}, {},
       R"({"answer":0,"reason":{"reason":"no usable NVIDIA GPU"},"answer_without_slot":0)" + kEmpty},
      {"no UUID entry", conf("nouuid"), {"available"}, {},
       R"({"answer":0,"reason":{"reason":"missing symbol cuDeviceGetUuid_v2"},"answer_without_slot":0)" + kEmpty},
      {"no host-alloc pair still loads", conf("nohostpair"), {"available"}, {},
       R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
      {"half a host-alloc pair still loads", conf("halfhostpair"), {"available"}, {},
       R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
      {"no kernels still loads", conf("nokernels"), {"available"}, {},
       R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
      {"three of four kernel entries still loads", conf("nolaunch"), {"available"}, {},
       R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
  });
}

TEST(CublasltTargets, NamingOrderingAndLadders) {
  const std::string two_same = "[" + device("2684", "0000:02:00.0", "M1", "8.9") + "," +
                               device("2684", "0000:01:00.0", "M1", "8.9") + "]";
  const std::string two_models = "[" + device("2204", "0000:02:00.0", "M2", "8.6") + "," +
                                 device("2684", "0000:01:00.0", "M1", "8.9") + "]";
  const std::string three_one_bus = "[" + device("2684", "x", "M1", "8.9") + "," + device("2684", "x", "M1", "8.9") +
                                    "," + device("2684", "x", "M1", "8.9") + "]";
  const std::string ladders = "[" + device("1e04", "0000:01:00.0", "T", "7.5") + "," +
                              device("2204", "0000:02:00.0", "A", "8.6") + "," +
                              device("2330", "0000:03:00.0", "H", "9.0") + "," +
                              device("2b85", "0000:04:00.0", "B", "12.0") + "," +
                              device("3000", "0000:05:00.0", "N", "13.0") + "," +
                              device("2f00", "0000:06:00.0", "I", "8.7", R"(,"integrated":true)") + "," +
                              device("2f01", "0000:07:00.0", "R", "8.9", R"(,"accepted":false)") + "]";
  run_table({
      {"no driver", "-", {"targets"}, {}, R"({"targets":[]})"},
      {"default card", conf(), {"targets"}, {},
       R"({"targets":[)" + target("gpu", k4090 + " (cuBLASLt)", kAll5, "dgpu", k4090, "pci-10de-2684") + "]" + kEmpty},
      {"identical cards numbered by bus id, not ordinal", conf(), {"targets"}, {{"KSFAKE_DEVICES", two_same}},
       R"({"targets":[)" + target("gpu", "M1 (cuBLASLt) #1", kAll5, "dgpu", "M1", "pci-10de-2684#1") + "," +
           target("gpu-2", "M1 (cuBLASLt) #2", kAll5, "dgpu", "M1", "pci-10de-2684#2") + "]" + kEmpty},
      {"second model keyed by its decimal device id", conf(), {"targets"}, {{"KSFAKE_DEVICES", two_models}},
       R"({"targets":[)" + target("gpu", "M1 (cuBLASLt)", kAll5, "dgpu", "M1", "pci-10de-2684") + "," +
           target("gpu-8708", "M2 (cuBLASLt)", R"("fp16","bf16","tf32","a8w8")", "dgpu", "M2", "pci-10de-2204") +
           "]" + kEmpty},
      {"one bus id three times: the collision pass", conf(), {"targets"}, {{"KSFAKE_DEVICES", three_one_bus}},
       R"({"targets":[)" + target("gpu", "M1 (cuBLASLt)", kAll5, "dgpu", "M1", "pci-10de-2684") + "," +
           target("gpu-9860", "M1 (cuBLASLt)", kAll5, "dgpu", "M1", "pci-10de-2684") + "," +
           target("gpu-9860-2", "M1 (cuBLASLt)", kAll5, "dgpu", "M1", "pci-10de-2684") + "]" + kEmpty},
      {"precision ladders, integrated and refused devices", conf(), {"targets"}, {{"KSFAKE_DEVICES", ladders}},
       R"({"targets":[)" + target("gpu", "T (cuBLASLt)", R"("fp16","bf16","a8w8")", "dgpu", "T", "pci-10de-1e04") +
           "," + target("gpu-8708", "A (cuBLASLt)", R"("fp16","bf16","tf32","a8w8")", "dgpu", "A", "pci-10de-2204") +
           "," + target("gpu-9008", "H (cuBLASLt)", kAll5, "dgpu", "H", "pci-10de-2330") + "," +
           target("gpu-11141", "B (cuBLASLt)", kAll5, "dgpu", "B", "pci-10de-2b85") + "," +
           target("gpu-12288", "N (cuBLASLt)", R"("fp16","bf16","tf32","a8w8")", "dgpu", "N", "pci-10de-3000") +
           "," + target("gpu-12032", "I (cuBLASLt)", R"("fp16","bf16","tf32","a8w8")", "igpu", "I", "pci-10de-2f00") +
           "]" + kEmpty},
      {"no identity entry", conf("noidentity"), {"targets"}, {}, R"({"targets":[])" + kEmpty},
  });
}

// The host asks for the versions before it opens any session: the report already names the cuBLASLt
// that sessions will use (the double's default is 13.8.0), and the fixed text only without a driver.
TEST(CublasltVersions, TheLoadedLibraryBeforeAnySession) {
  run_table({
      {"no driver", "-", {"versions"}, {}, R"({"versions":{"cublaslt":"13.8.0.4"}})"},
      {"CUDA 13.0", conf(), {"versions"}, {}, R"({"versions":{"cublaslt":"13.8.0","cuda_driver":"13.0"})" + kEmpty},
      {"CUDA 12.8", conf(), {"versions"}, {{"KSFAKE_DRIVER_VERSION", "12080"}},
       R"({"versions":{"cublaslt":"13.8.0","cuda_driver":"12.8"})" + kEmpty},
      {"version call fails", conf(), {"versions"}, {{"KSFAKE_FAIL", "cuDriverGetVersion:0:1"}},
       R"({"versions":{"cublaslt":"13.8.0"})" + kEmpty},
      {"after availability and targets", conf(), {"library-calls"}, {{"KSFAKE_LT_VERSION", "130100"}},
       R"({"answer":1,"versions":{"cublaslt":"13.1.0","cuda_driver":"13.0"})" + kEmpty},
  });
}

TEST(CublasltConfigure, EachCallReplacesBothValuesAndMalformedTextChangesNothing) {
  const std::string f = fake();
  run_table({
      {"malformed after a good one keeps it", "[\"{\\\"fake_lib\\\":\\\"" + f + "\\\"}\",\"{bad\"]", {"available"}, {},
       R"({"answer":1,"reason":null,"answer_without_slot":1)" + kEmpty},
      {"lib_dir alone empties the substitute", "[\"{\\\"fake_lib\\\":\\\"" + f + "\\\"}\",\"{\\\"lib_dir\\\":\\\"/x\\\"}\"]",
       {"available"}, {}, R"({"answer":0,"reason":{"reason":"no NVIDIA driver"},"answer_without_slot":0})"},
      {"NULL empties both", "[\"{\\\"fake_lib\\\":\\\"" + f + "\\\"}\",null]", {"available"}, {},
       R"({"answer":0,"reason":{"reason":"no NVIDIA driver"},"answer_without_slot":0})"},
  });
}

TEST(CublasltExports, DeclinedOperationsAndFrees) {
  run_table({
      {"declined", conf(), {"declined"}, {},
       R"({"batch":2,"batch_err":"cuBLASLt sessions have no batched path","concurrency":2,"concurrency_err":"cuBLASLt: no concurrency probe","contention":2,"contention_err":"cuBLASLt: no contention probe",)"
       R"("batch_without_slot":2,"batch_err_without_slot":null,"concurrency_without_slot":2,"concurrency_err_without_slot":null,"contention_without_slot":2,"contention_err_without_slot":null,"untouched":true})"},
      {"tensor lists", conf(), {"free"}, {}, R"({"freed":true})"},
      {"unknown target", conf(), {"open", "gpu ", "{}", "{}"}, {},
       R"({"opened":false,"open_err":"unknown target gpu ","versions":{"cublaslt":"13.8.0","cuda_driver":"13.0"})" + kEmpty},
      {"NULL target", conf(), {"open", "NULL", "{}", "{}"}, {},
       R"({"opened":false,"open_err":"unknown target ","versions":{"cublaslt":"13.8.0","cuda_driver":"13.0"})" + kEmpty},
      {"open without a driver", "-", {"open", "gpu", "{}", "{}"}, {},
       R"({"opened":false,"open_err":"no NVIDIA driver","versions":{"cublaslt":"13.8.0.4"}})"},
  });
}

TEST(CublasltExports, TheTableHoldsTheSixteenNamedExports) {
  run_table({{"table", "-", {"table"}, {},
              R"({"version_slot":2,"slots_matching_exports":16,"configure_has_no_slot":true,"name":"cublaslt","name_is_static":true})"}});
}

// Exactly the eighteen exports leave the library.
TEST(CublasltExports, VersionScriptExportsEighteenFunctions) {
  FILE* p = popen((std::string("nm -D --defined-only ") + KS_LT_LIB).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s = line;
    if (s.find(" T ") != std::string::npos) names.push_back(s.substr(s.rfind(' ') + 1, s.size() - s.rfind(' ') - 2));
  }
  pclose(p);
  EXPECT_EQ(names.size(), 18u);
  for (const auto& n : names) EXPECT_EQ(n.rfind("ks_", 0), 0u) << n;
}

}  // namespace
