// Reaches libkestrum_cublaslt only through dlopen, as the host does, and runs one scripted step.
// Loads happen once per process, so every case is its own process.
// Usage: lt_probe <library> <configuration> <step> [arguments...]
// The configuration is "-" (none), one JSON text, or a JSON array of texts (null for NULL) sent in order.
// Prints one JSON object: the answers of the step, then the double's live objects and bad frees.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"

namespace {

// Set once in main before a step runs; the helpers below use it without checking.
const ks_backend_api* api = nullptr;
void* library = nullptr;
// The one answer object of the whole run. It is opened here, each step adds keys to it, and main
// closes and prints it.
ksjson::Writer out('{');

// For answers that are already JSON: the text is spliced in without quoting, and null stands for a
// missing one. The string belongs to the library, so it goes back through api->free once written.
void put_raw(const char* key, char* text) {
  out.key(key);
  if (text == nullptr) {
    out.null();
  } else {
    out.raw(text);
    api->free(text);
  }
}

// Like put_raw, but for plain text such as error messages, which has to be quoted and escaped.
void put_text(const char* key, char* text) {
  out.key(key);
  if (text == nullptr) {
    out.null();
  } else {
    out.str(text);
    api->free(text);
  }
}

void put_int(const char* key, long long v) {
  out.key(key);
  out.integer(v);
}

// A missing argument reads as an empty string, so steps can be called with fewer arguments than
// they look at.
std::string arg(const std::vector<std::string>& a, size_t i) { return i < a.size() ? a[i] : ""; }

void step_available(const std::vector<std::string>&) {
  char* reason = nullptr;
  put_int("answer", api->backend_available(&reason));
  put_raw("reason", reason);
  // The reason slot is optional, and the answer must come without it as well.
  put_int("answer_without_slot", api->backend_available(nullptr));
}

// The table: version slot 2, then sixteen slots that are the named exports, in interface order.
void step_table(const std::vector<std::string>&) {
  static const char* const names[16] = {
      "ks_abi_version",        "ks_backend_name",           "ks_backend_available",        "ks_backend_targets",
      "ks_backend_versions",   "ks_session_open",           "ks_session_io_spec",          "ks_session_predict",
      "ks_session_predict_batch", "ks_session_timed_loop",  "ks_session_concurrency_probe",
      "ks_session_contention_probe", "ks_session_placement", "ks_session_close",            "ks_free",
      "ks_tensors_free"};
  // The table is read as raw bytes, so its layout is tested and not just the header's view of it.
  // Slot i lies at byte 8 + 8 * i, which puts the third function at byte 24.
  const unsigned char* table = reinterpret_cast<const unsigned char*>(api);
  uint64_t version = 0;
  std::memcpy(&version, table, 8);
  put_int("version_slot", static_cast<long long>(version));
  int same = 0;
  for (int i = 0; i < 16; ++i) {
    void* slot = nullptr;
    std::memcpy(&slot, table + 8 + 8 * i, sizeof slot);
    // A slot counts only if it is filled and is the very address the library exports under that
    // name; a full match gives 16.
    same += slot != nullptr && slot == dlsym(library, names[i]);
  }
  put_int("slots_matching_exports", same);
  out.key("configure_has_no_slot");
  void* configure = dlsym(library, "ks_cublaslt_configure");
  // A missing export makes the answer false too. Otherwise "no slot holds it" would be true for a
  // function that does not exist.
  bool absent = configure != nullptr;
  for (int i = 0; i < 16; ++i) {
    void* slot = nullptr;
    std::memcpy(&slot, table + 8 + 8 * i, sizeof slot);
    absent = absent && slot != configure;
  }
  out.boolean(absent);
  out.key("name");
  out.str(api->backend_name());
  out.key("name_is_static");
  // This compares pointers, not characters: two calls must return the same storage. The name is
  // therefore not handed to api->free.
  out.boolean(api->backend_name() == api->backend_name());
}

// Availability and the target list, then the version report, as the host asks for them at discovery.
void step_library_calls(const std::vector<std::string>&) {
  put_int("answer", api->backend_available(nullptr));
  // The list is fetched and released unprinted, since what matters here is the calls made before
  // the version report.
  char* targets = api->backend_targets();
  api->free(targets);
  put_raw("versions", api->backend_versions());
}

void step_targets(const std::vector<std::string>&) { put_raw("targets", api->backend_targets()); }

void step_versions(const std::vector<std::string>&) { put_raw("versions", api->backend_versions()); }

void step_declined(const std::vector<std::string>&) {
  // Sentinel values: the items pointer is no readable address, so a call that touched the items
  // would crash, and the count 7 must still be there at the end.
  ks_tensors outputs{reinterpret_cast<ks_tensor*>(0x1), 7};
  double seconds = -1, rival = -1;
  // The first round passes error slots and the second passes null in their place, with
  // "_without_slot" added to the keys so that they stay distinct.
  for (int with_slot = 1; with_slot >= 0; --with_slot) {
    char* e1 = nullptr;
    char* e2 = nullptr;
    char* e3 = nullptr;
    const std::string s = with_slot ? "" : "_without_slot";
    put_int(("batch" + s).c_str(), api->session_predict_batch(nullptr, nullptr, 2, &outputs, with_slot ? &e1 : nullptr));
    put_text(("batch_err" + s).c_str(), e1);
    put_int(("concurrency" + s).c_str(),
            api->session_concurrency_probe(nullptr, nullptr, 2, 3, nullptr, &seconds, with_slot ? &e2 : nullptr));
    put_text(("concurrency_err" + s).c_str(), e2);
    put_int(("contention" + s).c_str(), api->session_contention_probe(nullptr, nullptr, nullptr, nullptr, 3, nullptr,
                                                                      &seconds, &rival, with_slot ? &e3 : nullptr));
    put_text(("contention_err" + s).c_str(), e3);
  }
  out.key("untouched");
  out.boolean(outputs.count == 7 && seconds == -1 && rival == -1);
}

// Opens a session from the first three arguments: key, variant and options. The tag goes before
// the keys, so that a session opened later in the same run does not repeat them.
void* open_session(const std::vector<std::string>& a, const std::string& tag = "") {
  char* err = nullptr;
  const std::string key = arg(a, 0);
  // A command line cannot carry a null pointer, so the word NULL stands for one.
  void* s = api->session_open(key == "NULL" ? nullptr : key.c_str(), arg(a, 1).c_str(), arg(a, 2).c_str(), &err);
  out.key((tag + "opened").c_str());
  out.boolean(s != nullptr);
  put_text((tag + "open_err").c_str(), err);
  return s;
}

void step_open(const std::vector<std::string>& a) {
  void* s = open_session(a);
  if (s) {
    char* spec = nullptr;
    put_int("io_spec_answer", api->session_io_spec(s, &spec));
    put_raw("io_spec", spec);
  }
  // This also runs after a failed open, which hands the library a null session.
  api->session_close(s);
  // The versions are asked for after the close, so they show what is reported once a session has
  // been tried.
  put_raw("versions", api->backend_versions());
}

void step_free(const std::vector<std::string>&) {
  // The second argument says whether the array of lists itself is freed as well. Here the pointer
  // is null.
  api->tensors_free(nullptr, 1);
  auto* list = static_cast<ks_tensors*>(std::calloc(1, sizeof(ks_tensors)));
  // This list came from calloc, so 1 lets the library free the container too.
  api->tensors_free(list, 1);
  ks_tensors owned{nullptr, 0};
  // Zeroed memory leaves the unset pointers null. One tensor then owns only a name and the other
  // only data, so the release has to cope with partly filled tensors.
  owned.items = static_cast<ks_tensor*>(std::calloc(2, sizeof(ks_tensor)));
  owned.count = 2;
  owned.items[0].name = static_cast<char*>(std::malloc(2));
  owned.items[1].data = std::malloc(8);
  // The container lives on the stack, so 0 limits the release to what it points to.
  api->tensors_free(&owned, 0);
  out.key("freed");
  out.boolean(true);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> split(const std::string& s, char sep) {
  // This local list hides the global writer of the same name within the function.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    // Empty fields are kept: "a||b" gives three parts, the middle one empty. There is always at
    // least one part, so callers may read the first without a check.
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// A tensor over the bytes of a file, of the given dtype, shaped [1, n].
ks_tensor tensor_over(std::vector<unsigned char>& bytes, int dtype) {
  // One static shape serves every tensor made here, and a later call overwrites it. Tensors in use
  // together must therefore have the same byte count, as the sets of one loop do. The data is
  // borrowed too, so the vector must outlive the tensor.
  static int64_t shape[2];
  shape[0] = 1;
  shape[1] = static_cast<int64_t>(bytes.size());
  return ks_tensor{const_cast<char*>("x"), dtype, 2, shape, bytes.data(), static_cast<int64_t>(bytes.size())};
}

void write_bytes(const std::string& path, const void* data, size_t n) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

void put_tensor_facts(const std::string& prefix, const ks_tensor& t) {
  put_int((prefix + "dtype").c_str(), t.dtype);
  out.key((prefix + "shape").c_str());
  out.open('[');
  for (int i = 0; i < t.ndim; ++i) {
    out.integer(t.shape[i]);
  }
  out.close(']');
  out.key((prefix + "name").c_str());
  out.str(t.name ? t.name : "");
}

// predict:<input file>:<dtype>[:<output file>]
void act_predict(void* s, const std::vector<std::string>& f, const std::string& tag) {
  // Fields are read with at(), so an action with too few of them throws instead of reading past
  // the end.
  std::vector<unsigned char> in = read_bytes(f.at(1));
  ks_tensor t = tensor_over(in, std::atoi(f.at(2).c_str()));
  ks_tensors inputs{&t, 1};
  ks_tensors outputs{nullptr, 0};
  char* err = nullptr;
  put_int((tag + "answer").c_str(), api->session_predict(s, &inputs, &outputs, &err));
  put_text((tag + "err").c_str(), err);
  put_int((tag + "count").c_str(), outputs.count);
  // With any other count, a failed call's zero included, there is no single tensor to describe.
  if (outputs.count == 1) {
    put_tensor_facts(tag, outputs.items[0]);
    if (f.size() > 3) write_bytes(f[3], outputs.items[0].data, static_cast<size_t>(outputs.items[0].nbytes));
  }
  // Runs after success and failure alike. The struct is a local, so only its contents are
  // released.
  api->tensors_free(&outputs, 0);
}

// loop:<config>:<capture iterations, "," separated>:<sets>:<input file>[:<stop before start>]
void act_loop(void* s, const std::vector<std::string>& f, const std::string& tag) {
  std::vector<unsigned char> in = read_bytes(f.at(4));
  // The count goes to the library as given, even zero or negative, while at least one buffer is
  // still prepared so that the pointers stay valid.
  const int k = std::atoi(f.at(3).c_str());
  // Set i holds the input times i + 1, so that every set's bytes differ.
  std::vector<std::vector<unsigned char>> data(static_cast<size_t>(k > 0 ? k : 1), in);
  std::vector<ks_tensor> sets;
  for (size_t i = 0; i < data.size(); ++i) {
    // Walks whole four-byte floats and leaves a shorter tail alone. The first set is multiplied by
    // 1 and keeps its bytes; the second is doubled.
    for (size_t j = 0; j + 4 <= data[i].size(); j += 4) {
      float v;
      std::memcpy(&v, &data[i][j], 4);
      v *= static_cast<float>(i + 1);
      std::memcpy(&data[i][j], &v, 4);
    }
    sets.push_back(tensor_over(data[i], 0));
  }
  ks_tensors inputs{sets.data(), k};
  std::vector<int> captures;
  if (!f.at(2).empty())
    for (const auto& c : split(f.at(2), ',')) captures.push_back(std::atoi(c.c_str()));
  // The stop flag is raised before the call, so the loop finds it set from the start.
  int32_t cancel = f.size() > 5 && f[5] == "stop" ? 1 : 0;
  // The callback must convert to a plain function pointer and so cannot capture a local. The
  // static list takes the reports instead, and is cleared because one run may hold several loops.
  static std::vector<double> fractions;
  fractions.clear();
  auto progress = [](void*, double fraction) {
    fractions.push_back(fraction);
    return 0;
  };
  double* times = nullptr;
  // A negative start value shows whether the call wrote a count at all.
  int count = -1;
  char* index = nullptr;
  ks_tensors* captured = nullptr;
  char* err = nullptr;
  const std::string config = f.at(1);
  put_int((tag + "answer").c_str(),
          api->session_timed_loop(s, &inputs, k, config.c_str(), captures.data(), static_cast<int>(captures.size()),
                                  &cancel, progress, nullptr, &times, &count, &index, &captured, &err));
  put_text((tag + "err").c_str(), err);
  put_int((tag + "count").c_str(), count);
  put_raw((tag + "index").c_str(), index);
  out.key((tag + "progress_ok").c_str());
  bool steps_ok = true;
  // Every report but the closing 1.0 is at least 0.02 beyond the one before.
  for (size_t i = 1; i + 1 < fractions.size(); ++i) steps_ok = steps_ok && fractions[i] - fractions[i - 1] >= 0.02 - 1e-12;
  // Reporting nothing is accepted, but if there were reports the last must be exactly 1.0.
  out.boolean(steps_ok && (fractions.empty() || fractions.back() == 1.0));
  out.key((tag + "times_ok").c_str());
  // Missing times are acceptable only while the count is still negative. A count of zero or more
  // must come with an array, and no time in it may be negative.
  bool times_ok = times != nullptr || count < 0;
  for (int i = 0; i < count && times; ++i) times_ok = times_ok && times[i] >= 0;
  out.boolean(times_ok);
  api->free(times);
  if (captured) {
    put_int((tag + "captured").c_str(), captured->count);
    if (captured->count > 0) put_tensor_facts(tag + "captured_", captured->items[0]);
    // Unlike the outputs of a predict, this list was allocated by the library, so 1 releases the
    // container as well.
    api->tensors_free(captured, 1);
  }
}

// session <key> <variant> <options> <action>...: actions io, placement, versions, close,
// predict:..., loop:... (fields separated by "|").
void step_session(const std::vector<std::string>& a) {
  void* s = open_session(a);
  // Stops early when a reopen fails, since the later actions need a session.
  for (size_t i = 3; i < a.size() && s; ++i) {
    const std::vector<std::string> f = split(a[i], '|');
    // Numbering starts at 0 for the first action, so the same action can appear twice without
    // repeating a key.
    const std::string tag = std::to_string(i - 3) + "_";
    if (f[0] == "io") {
      char* spec = nullptr;
      put_int((tag + "io_answer").c_str(), api->session_io_spec(s, &spec));
      put_raw((tag + "io").c_str(), spec);
    } else if (f[0] == "placement") {
      put_raw((tag + "placement").c_str(), api->session_placement(s));
    } else if (f[0] == "versions") {
      put_raw((tag + "versions").c_str(), api->backend_versions());
    } else if (f[0] == "predict") {
      act_predict(s, f, tag);
    } else if (f[0] == "loop") {
      act_loop(s, f, tag);
    } else if (f[0] == "reopen") {
      // The old session is closed before the new one opens, so the two never exist together. The
      // new one uses the same key, variant and options.
      api->session_close(s);
      s = open_session(a, tag);
    }
  }
  api->session_close(s);
}

// The table is built on first use and maps the step name from the command line to its function.
const std::map<std::string, std::function<void(const std::vector<std::string>&)>>& steps() {
  static const std::map<std::string, std::function<void(const std::vector<std::string>&)>> m = {
      {"available", step_available}, {"targets", step_targets}, {"versions", step_versions}, {"table", step_table},
      {"library-calls", step_library_calls},
      {"declined", step_declined},   {"open", step_open},       {"free", step_free},
      {"session", step_session}};
  return m;
}

// Sends the configuration texts; answers the substitute library named last, if any.
std::string send_configuration(const std::string& configuration, void (*configure)(const char*)) {
  if (configuration == "-") return "";
  bool ok = false;
  ksjson::Value list = ksjson::parse(configuration.c_str(), &ok);
  // Text that is not valid JSON is still sent on, which lets a caller try a malformed
  // configuration.
  if (!ok || list.kind != ksjson::Value::kArray) {
    configure(configuration.c_str());
    return ok ? list.str("fake_lib", "") : "";
  }
  std::string fake;
  for (const auto& item : list.items) {
    // Any item that is not a string is sent as a null pointer.
    configure(item.kind == ksjson::Value::kString ? item.text.c_str() : nullptr);
    bool parsed = false;
    // A null item is read here as "{}", so it clears the name found so far, while a malformed text
    // leaves it as it was.
    ksjson::Value c = ksjson::parse(item.kind == ksjson::Value::kString ? item.text.c_str() : "{}", &parsed);
    if (parsed) fake = c.str("fake_lib", "");
  }
  return fake;
}

void put_double_counts(const std::string& fake) {
  if (fake.empty()) return;
  // RTLD_NOLOAD answers a handle only if the library is already loaded. The counts thus come from
  // the copy the backend used, and a substitute that was never loaded adds no keys.
  void* h = dlopen(fake.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return;
  auto live = reinterpret_cast<long (*)()>(dlsym(h, "ksfake_live_objects"));
  auto bad = reinterpret_cast<long (*)()>(dlsym(h, "ksfake_bad_frees"));
  if (live) put_int("live", live());
  if (bad) put_int("bad_frees", bad());
  // A successful dlopen takes a reference even with RTLD_NOLOAD, and this gives it back.
  dlclose(h);
}

}  // namespace

// Setup errors go to stderr with status 2 and print no JSON, so a caller can tell them from a
// step's own answers.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lt_probe <library> <configuration JSON or -> <step> [arguments...]\n");
    return 2;
  }
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached through
  // this handle.
  void* lib = library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "lt_probe: cannot open %s: %s\n", argv[1], dlerror());
    return 2;
  }
  auto get = reinterpret_cast<const ks_backend_api* (*)()>(dlsym(lib, "ks_get_api_cublaslt"));
  auto configure = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "ks_cublaslt_configure"));
  // The order matters: both exports must exist before get is called, and the table must be there
  // before its version is asked.
  if (get == nullptr || configure == nullptr || (api = get()) == nullptr || api->abi() != 2) {
    std::fprintf(stderr, "lt_probe: not a cuBLASLt backend of interface 2\n");
    return 2;
  }
  // Configuration goes first because the loads triggered by the step keep their first outcome.
  const std::string fake = send_configuration(argv[2], configure);
  auto it = steps().find(argv[3]);
  if (it == steps().end()) {
    std::fprintf(stderr, "lt_probe: unknown step %s\n", argv[3]);
    return 2;
  }
  // At least four arguments were checked above, so this range is valid and is empty when the step
  // has none.
  it->second(std::vector<std::string>(argv + 4, argv + argc));
  // Counted after the step has released what it held, so objects still alive at this point were
  // left behind.
  put_double_counts(fake);
  out.close('}');
  std::printf("%s\n", out.out.c_str());
  return 0;
}
