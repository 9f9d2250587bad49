/*
 * Keeps the state the test double's driver and cuBLASLt halves share: settings from KSFAKE_
 * environment variables, a call count per entry point, and a map of live objects keyed by address.
 * An entry point first calls enter, which logs the call and may kill the process or return an
 * injected error. Handles and allocations are then registered with track, checked with live or
 * inside, and removed with untrack. One mutex guards the counts and the map. The device list,
 * algorithms and injected faults are read once, on first use, so they must be in the environment
 * before the first call.
 */
#include "tests/fakes/cuda/fake_state.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "backends/common/ksjson.h"

namespace ksfake {

namespace {

// A registered handle or allocation. The kind separates objects that share the map, such as
// "device" memory and "stream" handles.
struct Object {
  uint64_t size = 0;
  std::string kind;
};

// One injected fault: at the nth call of entry, counted from 1, the code is returned.
struct Fail {
  std::string entry;
  long nth = 0;  // 0: every call
  int code = 0;
};

struct State {
  std::mutex mu;
  std::map<uintptr_t, Object> objects;
  long bad_frees = 0;
  std::map<std::string, long> calls;
  std::vector<Fail> fails;
  std::vector<Fail> kills;  // the code is the signal the process sends itself
  FILE* log = nullptr;
  std::vector<Device> devices;
  ksjson::Value algos;
  bool algos_set = false;

  State();
  ~State();
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The fallback applies only when the variable is unset or empty; text that is not a number gives
// 0.
long env_long(const char* name, long fallback) {
  const std::string v = env(name);
  return v.empty() ? fallback : std::strtol(v.c_str(), nullptr, 10);
}

Device device_from(const ksjson::Value& v) {
  Device d;
  // The id is hexadecimal text without need of a prefix: "2684" becomes 9860.
  d.pci_id = static_cast<int>(std::strtol(v.str("pci_id", "2684").c_str(), nullptr, 16));
  d.bus_id = v.str("bus_id", d.bus_id);
  d.model = v.str("model", d.model);
  const std::string cc = v.str("cc", "8.9");
  d.cc_major = std::atoi(cc.c_str());
  // "8.9" splits into 8 and 9; without a dot, as in "9", the minor part is 0.
  d.cc_minor = cc.find('.') == std::string::npos ? 0 : std::atoi(cc.c_str() + cc.find('.') + 1);
  const ksjson::Value* integrated = v.get("integrated");
  d.integrated = integrated && integrated->boolean;
  d.uuid = v.str("uuid", "");
  const ksjson::Value* accepted = v.get("accepted");
  // Only an explicit JSON false makes a device unaccepted; a missing or non-boolean value counts
  // as accepted.
  d.accepted = !accepted || accepted->kind != ksjson::Value::kBool || accepted->boolean;
  return d;
}

std::vector<Device> read_devices() {
  const std::string text = env("KSFAKE_DEVICES");
  // Unset means one default device. To have no devices at all, the variable must hold an empty
  // JSON list.
  if (text.empty()) {
    Device d;
    d.uuid = "00112233445566778899aabbccddeeff";
    return {d};
  }
  bool ok = false;
  ksjson::Value list = ksjson::parse(text.c_str(), &ok);
  if (!ok) {
    std::fprintf(stderr, "ksfake: KSFAKE_DEVICES is not JSON\n");
    std::abort();
  }
  std::vector<Device> out;
  for (const auto& item : list.items) out.push_back(device_from(item));
  return out;
}

// "entry:nth:code,..."
std::vector<Fail> read_fails(const char* knob) {
  std::vector<Fail> out;
  std::string text = env(knob);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    const size_t a = piece.find(':');
    // When the first colon is missing, the search starts at npos and finds nothing, so such a
    // piece fails the test below and is skipped. "cuMemAlloc_v2:2:2" makes the second allocation
    // return 2.
    const size_t b = piece.find(':', a == std::string::npos ? a : a + 1);
    if (a != std::string::npos && b != std::string::npos) {
      out.push_back({piece.substr(0, a), std::strtol(piece.c_str() + a + 1, nullptr, 10),
                     static_cast<int>(std::strtol(piece.c_str() + b + 1, nullptr, 10))});
    }
    start = end + 1;
  }
  return out;
}

// Runs inside the first call of state(), so nothing here may call state() again.
State::State() {
  devices = read_devices();
  fails = read_fails("KSFAKE_FAIL");
  kills = read_fails("KSFAKE_KILL");
  const std::string algo_text = env("KSFAKE_ALGOS");
  if (!algo_text.empty()) {
    bool ok = false;
    algos = ksjson::parse(algo_text.c_str(), &ok);
    algos_set = ok;
    if (!ok) {
      std::fprintf(stderr, "ksfake: KSFAKE_ALGOS is not JSON\n");
      std::abort();
    }
  }
  const std::string log_path = env("KSFAKE_LOG");
  // Append mode lets several processes write to one log in turn. If the file cannot be opened, log
  // stays null and calls go unlogged.
  if (!log_path.empty()) log = std::fopen(log_path.c_str(), "a");
}

// With KSFAKE_CHECK_LEAKS=1 a process that ends with live objects or after a bad free fails.
State::~State() {
  if (log) std::fclose(log);
  if (env("KSFAKE_CHECK_LEAKS") != "1") return;
  if (!objects.empty() || bad_frees > 0) {
    std::fprintf(stderr, "ksfake: %zu live objects, %ld bad frees at exit\n", objects.size(), bad_frees);
    for (const auto& [p, o] : objects) std::fprintf(stderr, "ksfake: live %s of %llu bytes\n", o.kind.c_str(),
                                                    static_cast<unsigned long long>(o.size));
    // Exits at once with status 66, since a destructor running at exit cannot otherwise change the
    // status.
    _exit(66);
  }
}

// Built on first use, which C++ makes thread-safe, and destroyed at normal exit, when the leak
// check runs.
State& state() {
  static State s;
  return s;
}

Algo algo_from(const ksjson::Value& v) {
  Algo a;
  a.id = static_cast<int>(v.num("id", 0));
  a.sleep_us = static_cast<int64_t>(v.num("sleep_us", 0));
  a.workspace = static_cast<uint64_t>(v.num("workspace", 0));
  // A missing flag counts as false.
  auto flag = [&](const char* k) {
    const ksjson::Value* f = v.get(k);
    return f && f->boolean;
  };
  a.wrong = flag("wrong");
  a.nan = flag("nan");
  a.fails = flag("fails");
  return a;
}

}  // namespace

const std::vector<Device>& devices() { return state().devices; }
// This and the settings below are read from the environment at each call, so a test can change
// them while it runs.
int driver_version() { return static_cast<int>(env_long("KSFAKE_DRIVER_VERSION", 13000)); }
size_t lt_version() { return static_cast<size_t>(env_long("KSFAKE_LT_VERSION", 130800)); }
bool error_strings() { return env("KSFAKE_NO_ERROR_STRINGS") != "1"; }
bool skip_math() { return env("KSFAKE_SKIP_MATH") == "1"; }
int64_t matmul_sleep_us() { return env_long("KSFAKE_MATMUL_SLEEP_US", 0); }

std::vector<Algo> algos_for(const std::string& path_key) {
  State& s = state();
  // Without KSFAKE_ALGOS each path offers ids 0 and 1. Once it is set, the exact key wins over
  // "*", and a path matched by neither gets an empty list.
  if (!s.algos_set) return {Algo{0}, Algo{1}};
  const ksjson::Value* list = s.algos.get(path_key);
  if (list == nullptr) list = s.algos.get("*");
  std::vector<Algo> out;
  if (list != nullptr)
    for (const auto& item : list->items) out.push_back(algo_from(item));
  return out;
}

int enter(const char* entry, const std::string& detail) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Counted before the faults are looked up, so the first call is number 1. Calls that are made to
  // fail count too.
  const long n = ++s.calls[entry];
  if (s.log) {
    std::fprintf(s.log, "%s%s%s\n", entry, detail.empty() ? "" : " ", detail.c_str());
    // Flushed at once so that the line survives if the signal below ends the process.
    std::fflush(s.log);
  }
  for (const auto& k : s.kills)
    if (k.entry == entry && (k.nth == 0 || k.nth == n)) ::raise(k.code);
  // The first matching entry decides. With nth = 2 the first call passes, the second returns the
  // code and the third passes again.
  for (const auto& f : s.fails)
    if (f.entry == entry && (f.nth == 0 || f.nth == n)) return f.code;
  return 0;
}

void track(const void* p, uint64_t size, const char* kind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // The double does not own p; it only notes the address. Registering an address again replaces
  // its entry.
  s.objects[reinterpret_cast<uintptr_t>(p)] = Object{size, kind};
}

bool untrack(const void* p, const char* kind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.objects.find(reinterpret_cast<uintptr_t>(p));
  // A wrong kind is treated like an unknown address: the entry stays, and the attempt is counted
  // for the leak check.
  if (it == s.objects.end() || it->second.kind != kind) {
    ++s.bad_frees;
    return false;
  }
  s.objects.erase(it);
  return true;
}

bool inside(const void* p, uint64_t size, const char* kind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  // upper_bound finds the first object that starts after the address, so the one before it is the
  // only candidate to contain it. If there is none before, the address lies below all objects or
  // the map is empty.
  auto it = s.objects.upper_bound(a);
  if (it == s.objects.begin()) return false;
  --it;
  // The range may end exactly where the object does: for an object at 1000 with 100 bytes, 60
  // bytes from 1040 fit and 61 do not.
  return it->second.kind == kind && a >= it->first && a + size <= it->first + it->second.size;
}

// Needs the exact start address, unlike inside, because a handle is never used with an offset.
bool live(const void* p, const char* kind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.objects.find(reinterpret_cast<uintptr_t>(p));
  return it != s.objects.end() && it->second.kind == kind;
}

}  // namespace ksfake

// Counts for tests that hold the double in their own process.
KSFAKE_EXPORT long ksfake_live_objects(void) {
  // Counts objects of all kinds together, so a test can compare the number before and after the
  // code it exercises.
  auto& s = ksfake::state();
  std::lock_guard<std::mutex> lock(s.mu);
  return static_cast<long>(s.objects.size());
}

// The total only grows, so a test sharing the process with others should compare it with an
// earlier reading.
KSFAKE_EXPORT long ksfake_bad_frees(void) {
  auto& s = ksfake::state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.bad_frees;
}
