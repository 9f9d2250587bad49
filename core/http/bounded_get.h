// One HTTP GET whose every wait and whose body size are bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace ks {

struct BoundedGet {
  std::chrono::milliseconds timeout;  // to connect, for the answer, between two chunks
  size_t limit;                       // more body bytes than this is a failure
  std::string userAgent;
  const std::atomic<bool>* cancel = nullptr;  // when it turns true the request ends as failed
  // The whole request, however steadily a slow peer trickles; none: `timeout`.
  std::optional<std::chrono::milliseconds> total = std::nullopt;
};

// The body of a 200 answer; none for any other status, a body over the limit, a wait over the
// time-out, a cancel or any network failure. No redirects, no decompression, no connection kept. Never throws.
std::optional<std::string> boundedGet(const std::string& url, const BoundedGet& bounds);

}  // namespace ks
