// Helpers of the fetcher tests: ustar archives built by hand, served objects, and failure kinds by name.
#pragma once

#include <cstring>
#include <exception>
#include <string>

#include "components_test_support.h"
#include "core/http/fetch_failure.h"

namespace kstest {

// One ustar record of a header (name, type flag, size) as our reader reads it.
inline std::string tarHeader(const std::string& name, char type, size_t size, const std::string& prefix = "") {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  char octal[12];
  std::snprintf(octal, sizeof octal, "%011zo", size);
  std::memcpy(h.data() + 124, octal, 11);
  h[156] = type;
  std::memcpy(h.data() + 257, "ustar", 5);
  std::memcpy(h.data() + 345, prefix.data(), prefix.size());
  return h;
}

inline std::string tarFile(const std::string& name, const std::string& data, char type = '0') {
  return tarHeader(name, type, data.size()) + data + std::string((512 - data.size() % 512) % 512, '\0');
}

inline std::string tarEnd() { return std::string(1024, '\0'); }

// Bytes that do not compress, so a cut lands inside the body.
inline std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

inline std::string failureKind(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const ks::FetchBusy&) {
    return "FetchBusy";
  } catch (const ks::FetchCancelled&) {
    return "FetchCancelled";
  } catch (const ks::FetchCorrupt&) {
    return "FetchCorrupt";
  } catch (const ks::FetchGone&) {
    return "FetchGone";
  } catch (const ks::FetchNetworkError&) {
    return "FetchNetworkError";
  } catch (const ks::FetchNoSpace&) {
    return "FetchNoSpace";
  } catch (const std::exception& other) {
    return std::string("other: ") + other.what();
  }
}

}  // namespace kstest
