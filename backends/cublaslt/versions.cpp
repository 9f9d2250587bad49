#include "backends/cublaslt/versions.h"

#include "backends/common/ksjson.h"

namespace ks_lt {

namespace {
// What the report says before any session has loaded cuBLASLt.
constexpr const char* kExpectedLtVersion = "13.8.0.4";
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
  const LtApi* loaded = lt_if_loaded();
  w.str(loaded ? lt_version_text(loaded->cublasLtGetVersion()) : kExpectedLtVersion);
  int version = 0;
  if (const Driver* d = driver(nullptr); d != nullptr && d->cuDriverGetVersion(&version) == 0) {
    w.key("cuda_driver");
    w.str(driver_version_text(version));
  }
  w.close('}');
  return w.out;
}

}  // namespace ks_lt
