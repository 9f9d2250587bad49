/*
 * Opens the CUDA driver and cuBLASLt with dlopen and fills one table of function pointers for each
 * by expanding the symbol lists. The first call to driver() or lt() does the load; the outcome, a
 * usable table or a failure text, is then kept for the life of the process. One non-recursive
 * mutex guards the configuration, both tables and their flags, and the two load routines run with
 * it already held. configure() affects only loads that have not been tried yet.
 */
#include "backends/cublaslt/loader.h"

#include <dlfcn.h>

#include <stdexcept>

#include "backends/common/ksjson.h"

namespace ks_lt {

namespace {

struct Config {
  std::string fake_lib;
  std::string lib_dir;
};

// Once-only outcome of one load.
template <typename Table>
struct Loaded {
  bool tried = false;
  bool ok = false;
  std::string reason;
  Table table;
};

Config g_config;
Loaded<Driver> g_driver;
Loaded<LtApi> g_lt;
bool g_driver_is_fake = false;

// Throws at the first absent symbol; load_driver and load_lt catch that and keep the text as their
// failure reason.
template <typename Fn>
void load(void* handle, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(dlsym(handle, name));
  if (entry == nullptr) throw std::runtime_error(std::string("missing symbol ") + name);
}

template <typename Fn>
void load_optional(void* handle, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(dlsym(handle, name));
}

#define KS_LT_REQUIRE(name, ret, params) load(h, #name, t.name);
#define KS_LT_OPTIONAL(name, ret, params) load_optional(h, #name, t.name);

void resolve_driver(void* h, Driver& t) {
  KS_LT_DRIVER_REQUIRED(KS_LT_REQUIRE)
  KS_LT_DRIVER_HOST_PAIR(KS_LT_OPTIONAL)
  KS_LT_DRIVER_KERNELS(KS_LT_OPTIONAL)
  if (!t.cuMemHostAlloc || !t.cuMemFreeHost) {
    t.cuMemHostAlloc = nullptr;
    t.cuMemFreeHost = nullptr;
  }
  // Only cuModuleLoadData is cleared; the other three may stay set, so kernel support must be
  // tested on that one pointer.
  if (!t.cuModuleLoadData || !t.cuModuleGetFunction || !t.cuModuleUnload || !t.cuLaunchKernel) {
    t.cuModuleLoadData = nullptr;
  }
}

void resolve_lt(void* h, LtApi& t) { KS_LT_API(KS_LT_REQUIRE) }

#undef KS_LT_REQUIRE
#undef KS_LT_OPTIONAL

void load_driver() {
  g_driver.tried = true;
  try {
    // RTLD_GLOBAL lets libraries opened later resolve their symbols against the real driver; the
    // substitute is opened without it.
    void* h = g_config.fake_lib.empty() ? dlopen("libcuda.so.1", RTLD_NOW | RTLD_GLOBAL)
                                        : dlopen(g_config.fake_lib.c_str(), RTLD_NOW);
    if (h == nullptr) throw std::runtime_error("no NVIDIA driver");
    // Set before symbols are resolved and cuInit runs, so fake_handle() returns the substitute's
    // handle even if the driver load then fails.
    g_driver.table.handle = h;
    g_driver_is_fake = !g_config.fake_lib.empty();
    resolve_driver(h, g_driver.table);
    if (g_driver.table.cuInit(0) != 0) throw std::runtime_error("no usable NVIDIA GPU");
    g_driver.ok = true;
  } catch (const std::exception& e) {
    g_driver.reason = e.what();
  }
}

void load_lt() {
  g_lt.tried = true;
  try {
    // fake_lib wins over lib_dir, and an empty lib_dir means the folder of this library: lib_dir
    // "/opt/x" gives "/opt/x/libcublasLt.so.13".
    const std::string path = !g_config.fake_lib.empty() ? g_config.fake_lib
                             : (g_config.lib_dir.empty() ? own_dir() : g_config.lib_dir) + "/" + kLtName;
    void* h = dlopen(path.c_str(), RTLD_NOW);
    if (h == nullptr) throw std::runtime_error(std::string("cuBLASLt not found: ") + kLtName);
    resolve_lt(h, g_lt.table);
    g_lt.ok = true;
  } catch (const std::exception& e) {
    g_lt.reason = e.what();
  }
}

}  // namespace

std::mutex& loader_mutex() {
  static std::mutex mu;
  return mu;
}

// Null text counts as "{}". Both settings are replaced together, so a key left out goes back to
// empty rather than keeping its earlier value.
void configure(const char* json) {
  bool ok = false;
  ksjson::Value v = ksjson::parse(json ? json : "{}", &ok);
  if (!ok) return;
  std::lock_guard<std::mutex> lock(loader_mutex());
  g_config.fake_lib = v.str("fake_lib", "");
  g_config.lib_dir = v.str("lib_dir", "");
}

const Driver* driver(std::string* why) {
  std::lock_guard<std::mutex> lock(loader_mutex());
  if (!g_driver.tried) load_driver();
  if (g_driver.ok) return &g_driver.table;
  if (why) *why = g_driver.reason;
  return nullptr;
}

const LtApi& lt() {
  std::lock_guard<std::mutex> lock(loader_mutex());
  if (!g_lt.tried) load_lt();
  if (!g_lt.ok) throw std::runtime_error(g_lt.reason);
  return g_lt.table;
}

const LtApi* lt_if_loaded() {
  std::lock_guard<std::mutex> lock(loader_mutex());
  return g_lt.ok ? &g_lt.table : nullptr;
}

void* fake_handle() {
  std::lock_guard<std::mutex> lock(loader_mutex());
  return g_driver_is_fake ? g_driver.table.handle : nullptr;
}

std::string own_dir() {
  Dl_info info{};
  // Asks the dynamic linker which file holds this very function; "/a/b/lib.so" gives "/a/b" and a
  // bare "lib.so" gives ".".
  if (dladdr(reinterpret_cast<void*>(&own_dir), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string file = info.dli_fname;
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

void cu_check(const Driver& d, CUresult r, const char* what) {
  if (r == 0) return;
  const char* text = nullptr;
  if (d.cuGetErrorString) d.cuGetErrorString(r, &text);
  throw std::runtime_error(std::string(what) + ": " + (text ? std::string(text) : std::to_string(r)));
}

// A failing status goes through lt(), which takes loader_mutex(), so this must not be called with
// that mutex held.
void lt_check(cublasStatus_t s, const char* what) {
  if (s == 0) return;
  const char* text = lt().cublasLtGetStatusString(s);
  throw std::runtime_error(std::string(what) + ": " + (text ? std::string(text) : std::to_string(s)));
}

}  // namespace ks_lt
