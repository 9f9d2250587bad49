/*
 * Makes one blocking GET through libcurl and returns the body only when the transfer succeeds with
 * status 200 and stays within the byte limit; any other outcome is an empty optional. A single
 * Reading on the caller's stack links the callbacks, which run inside curl_easy_perform. Header,
 * body and progress callbacks renew its activity time, the body callback counts and stores bytes,
 * and the progress callback stops an idle transfer.
 */
#include "core/update/bounded_get.h"

#include <curl/curl.h>

#include <memory>

#include "core/sharing/http_post.h"

namespace ks {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Both pointers are borrowed and must be set before the transfer starts, since the callbacks
// follow them unchecked.
struct Reading {
  CURL* curl = nullptr;
  const BoundedGet* bounds = nullptr;
  std::string body;
  size_t received = 0;
  bool over = false;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastUp = 0, lastDown = 0;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reading*>(user);
  r->lastActivity = Clock::now();
  r->received += size * n;
  // Returning fewer bytes than were offered makes libcurl abort. With a limit of 10, chunks of 6
  // and 4 pass, but 6 and 5 make 11 and stop before the second is stored. Bodies of other statuses
  // count too.
  if (r->received > r->bounds->limit) {
    r->over = true;
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) r->body.append(data, size * n);  // any other answer is read and dropped
  return size * n;
}

size_t onHeader(char*, size_t size, size_t n, void* user) {
  static_cast<Reading*>(user)->lastActivity = Clock::now();
  return size * n;
}

// Ends the transfer once nothing went out or came in for a whole time-out.
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* r = static_cast<Reading*>(user);
  const auto now = Clock::now();
  if (down != r->lastDown || up != r->lastUp) {
    r->lastDown = down;
    r->lastUp = up;
    r->lastActivity = now;
  }
  return now - r->lastActivity > r->bounds->timeout ? 1 : 0;
}

void setOptions(CURL* c, const std::string& url, const BoundedGet& b, Reading& r) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A redirect is not followed, so its 3xx status ends as no result.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, b.userAgent.c_str());
  // Covers connecting only; a slow transfer that keeps moving has no overall deadline.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(b.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);
}

}  // namespace

std::optional<std::string> boundedGet(const std::string& url, const BoundedGet& bounds) {
  ensureCurlReady();
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  Reading r;
  r.curl = curl.get();
  r.bounds = &bounds;
  setOptions(curl.get(), url, bounds, r);
  if (curl_easy_perform(curl.get()) != CURLE_OK || r.over) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::nullopt;
  return std::move(r.body);
}

}  // namespace ks
