// A host that reaches libkestrum_ort only through dlopen/dlsym, as the program's backend binding does.
// Usage: ort_abi_host <path of libkestrum_ort.so>. Exit 0 when every check holds.
#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Counted rather than thrown, so a run carries on after a failed check; main turns a nonzero count
// into exit code 1.
int failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
  }
}

// Order is the contract here: entry i must name the export whose address sits at byte 8 + 8 * i of
// the table, after the 8-byte version. ks_abi_version is at 8 and ks_tensors_free, entry 15, at
// 128, so inserting a name shifts what the later offsets are compared with.
const char* const kSlots[16] = {"ks_abi_version",       "ks_backend_name",       "ks_backend_available",
                                "ks_backend_targets",   "ks_backend_versions",   "ks_session_open",
                                "ks_session_io_spec",   "ks_session_predict",    "ks_session_predict_batch",
                                "ks_session_timed_loop", "ks_session_concurrency_probe",
                                "ks_session_contention_probe", "ks_session_placement", "ks_session_close",
                                "ks_free",              "ks_tensors_free"};

// The function table: its version slot, and each slot equal to the export of its name.
bool checkTable(void* lib) {
  using GetApi = const unsigned char* (*)();
  auto get_api = reinterpret_cast<GetApi>(dlsym(lib, "ks_get_api_onnxruntime"));
  expect(get_api != nullptr, "ks_get_api_onnxruntime exported");
  // False means there is no table to read, which ends the run in main. A wrong version or slot
  // only raises the failure count, and the function still returns true.
  if (!get_api) return false;
  const unsigned char* table = get_api();
  uint64_t version = 0;
  // Copied as bytes, so the read assumes nothing about the table's alignment or struct type.
  std::memcpy(&version, table, 8);
  expect(version == 2, "table version slot holds 2");
  for (int i = 0; i < 16; ++i) {
    void* slot = nullptr;
    std::memcpy(&slot, table + 8 + 8 * i, sizeof slot);  // the host reads slots by offset
    void* by_name = dlsym(lib, kSlots[i]);
    expect(by_name != nullptr && slot == by_name, std::string("slot at offset ") + std::to_string(8 + 8 * i) +
                                                       " equals dlsym(" + kSlots[i] + ")");
  }
  return true;
}

void checkVersionReport(const char* v) {
  bool ok = false;
  ksjson::Value report = ksjson::parse(v, &ok);
  expect(ok && report.kind == ksjson::Value::kObject, std::string("version report parses: ") + v);
  expect(report.str("onnxruntime", "") == "1.31.1", "runtime 1.31.1");
  bool has_cpu = false;
  if (const ksjson::Value* p = report.get("providers"))
    for (const auto& item : p->items) has_cpu |= item.text == "CPUExecutionProvider";
  expect(has_cpu, "providers name CPUExecutionProvider");
}

void checkTargetList(const char* t) {
  bool ok = false;
  ksjson::Value list = ksjson::parse(t, &ok);
  expect(ok && list.kind == ksjson::Value::kArray && list.items.size() == 1, std::string("one target: ") + t);
  // expect only records a failure, so this guards items[0] below: an empty or unparsed list has no
  // first element.
  if (!ok || list.items.size() != 1) return;
  const ksjson::Value& cpu = list.items[0];
  expect(cpu.str("key", "") == "cpu", "key cpu");
  expect(cpu.str("role", "") == "cpu", "role cpu");
  expect(cpu.str("name", "") == "CPU (ONNX Runtime)", "name CPU (ONNX Runtime)");
  // Joined with a comma after each item, so one comparison covers the names, their order and their
  // number.
  std::string precisions;
  if (const ksjson::Value* p = cpu.get("precisions"))
    for (const auto& item : p->items) precisions += item.text + ",";
  expect(precisions == "fp32,a8w8,w8,w4,xint8,", "precisions fp32,a8w8,w8,w4,xint8");
  const ksjson::Value* options = cpu.get("options");
  expect(options && options->str("ep", "") == "CPUExecutionProvider", "ep CPUExecutionProvider");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ort_abi_host <libkestrum_ort.so>\n");
    return 2;
  }
  // RTLD_NOW makes unresolved functions fail here instead of at a first call, and RTLD_LOCAL keeps
  // the library's symbols out of global lookup, so the handle is the way to reach them.
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
    return 1;
  }
  auto sym = [&](const char* name) { return dlsym(lib, name); };

  if (!checkTable(lib)) return 1;

  auto abi = reinterpret_cast<int (*)()>(sym("ks_abi_version"));
  auto name = reinterpret_cast<const char* (*)()>(sym("ks_backend_name"));
  auto available = reinterpret_cast<int (*)(char**)>(sym("ks_backend_available"));
  auto targets = reinterpret_cast<char* (*)()>(sym("ks_backend_targets"));
  auto versions = reinterpret_cast<char* (*)()>(sym("ks_backend_versions"));
  auto batch = reinterpret_cast<int (*)(void*, const ks_tensors*, int, ks_tensors*, char**)>(
      sym("ks_session_predict_batch"));
  // ks_ort_configure is not among the kSlots names, so it is reached by name alone.
  auto configure = reinterpret_cast<void (*)(const char*)>(sym("ks_ort_configure"));
  auto ks_free_fn = reinterpret_cast<void (*)(void*)>(sym("ks_free"));

  expect(abi() == 2, "ks_abi_version() is 2");
  expect(std::strcmp(name(), "onnxruntime") == 0, "ks_backend_name() is onnxruntime");
  configure("{\"bundled_dir\":\"/nonexistent\",\"ep_libs\":[]}");

  char* err = nullptr;
  ks_tensors out{nullptr, 0};
  // The 2 passed in is the input count; the 2 expected back is the status. A null session and null
  // inputs will do, because the call is expected to refuse with a message instead of running
  // anything.
  expect(batch(nullptr, nullptr, 2, &out, &err) == 2, "ks_session_predict_batch answers 2");
  expect(err && std::strcmp(err, "ONNX Runtime sessions have no batched path") == 0, "predict_batch message");
  // Text handed out by the library goes back through its own ks_free, not the host's free; the
  // same holds for v and t below.
  ks_free_fn(err);

  char* v = versions();
  checkVersionReport(v);
  ks_free_fn(v);

  char* t = targets();
  checkTargetList(t);
  ks_free_fn(t);

  // Starts null so the check after the call can tell whether a success wrote to it.
  char* reason = nullptr;
  expect(available(&reason) == 1, "ks_backend_available gives 1");
  expect(reason == nullptr, "reason untouched on success");

  if (failures == 0) std::printf("ok: libkestrum_ort answers the backend interface\n");
  return failures == 0 ? 0 : 1;
}
