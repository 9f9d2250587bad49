// One HTTPS POST to the results service with libcurl.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

inline constexpr size_t kResponseLimit = 65536;
inline constexpr const char* kUserAgent = "Kestrum/3.3.0";

struct HttpAnswer {
  std::optional<int> status;  // nothing when there was no answer
  std::string text;           // the body (first 65536 bytes, as UTF-8) or the failure's text
};

// Waits at most `timeout` for the connection, for the request to go out, for the response head
// and between response chunks, and at most `deadline` for the whole request, so a service that
// trickles bytes cannot hold the caller. Reading stops once 65536 bytes are kept. Certificates and
// host names are checked for https. Never throws.
HttpAnswer httpPost(const std::string& url, std::string_view body, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds deadline);
// The deadline is four time-outs: connection, request, head and a reply that keeps coming.
inline HttpAnswer httpPost(const std::string& url, std::string_view body, std::chrono::milliseconds timeout) {
  return httpPost(url, body, timeout, 4 * timeout);
}

// Bytes as UTF-8 with each malformed sequence replaced by U+FFFD, as Python's "replace" does.
std::string decodeUtf8Replacing(std::string_view bytes);

}  // namespace ks
