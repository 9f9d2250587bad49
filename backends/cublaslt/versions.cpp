#include "backends/cublaslt/versions.h"

#include "backends/common/ksjson.h"

namespace ks_lt {

namespace {

// What the report says when cuBLASLt cannot be loaded.
constexpr const char* kExpectedLtVersion = "13.8.0.4";

// The host reads the versions before any session opens, and the cache files are named by the loaded
// library's version: so the report loads cuBLASLt here, once a driver is there to use it with.
std::string lt_version(const Driver* d) {
  if (d == nullptr) return kExpectedLtVersion;
  try {
    return lt_version_text(lt().cublasLtGetVersion());
  } catch (const std::exception&) {
    return kExpectedLtVersion;
  }
}

}  // namespace

std::string driver_version_text(int version) {
  return std::to_string(version / 1000) + "." + std::to_string(version % 1000 / 10);
}

std::optional<std::string> too_old_driver(const Driver& d) {
  int version = 0;
  if (d.cuDriverGetVersion(&version) != 0 || version < 1 || version > 12999) return std::nullopt;
  return "needs an NVIDIA driver with CUDA 13; this one reports " + driver_version_text(version);
}

std::string lt_version_text(size_t version) {
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100) + "." +
         std::to_string(version % 100);
}

std::string versions_json() {
  ksjson::Writer w('{');
  w.key("cublaslt");
  const Driver* d = driver(nullptr);
  w.str(lt_version(d));
  int version = 0;
  if (d != nullptr && d->cuDriverGetVersion(&version) == 0) {
    w.key("cuda_driver");
    w.str(driver_version_text(version));
  }
  w.close('}');
  return w.out;
}

}  // namespace ks_lt
