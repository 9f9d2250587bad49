// libcurl plumbing every HTTP transfer of the host shares: owners of its handles, the options of a
// one-shot request, and the watch that ends a transfer gone quiet.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace ks {

// libcurl's process-wide set-up, done once before the first handle.
void ensureCurlReady();

struct CurlEasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;

// A new easy handle, after libcurl's set-up; null when libcurl cannot make one.
CurlEasy makeCurlEasy();

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>;

// Appends one header line. False, with the list kept as it was, when libcurl cannot.
bool appendHeader(CurlHeaders& list, const std::string& line);

// What every request of ours sets: http or https only, no signals, certificates and host names
// checked, no redirects, our user agent.
void setRequestOptions(CURL* c, const std::string& url, const char* userAgent);

// A request that stands alone: the above, HTTP/1.1, no connection kept for a later request, and a
// time-out to connect.
void setOneShotOptions(CURL* c, const std::string& url, const char* userAgent,
                       std::chrono::milliseconds connectTimeout);

// Ends a transfer once nothing went out or came in for a whole time-out, so a silent peer cannot
// hold the caller. The body callback calls touch() for every chunk.
struct StallWatch {
  using Clock = std::chrono::steady_clock;

  explicit StallWatch(std::chrono::milliseconds timeout) : timeout(timeout) {}
  void touch() { lastActivity = Clock::now(); }
  // True once quiet for longer than the time-out (and then `stalled` stays set).
  bool quiet(curl_off_t down, curl_off_t up);

  std::chrono::milliseconds timeout;
  // When it turns true the transfer ends at its next progress call (about once a second at most).
  const std::atomic<bool>* cancel = nullptr;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastUp = 0, lastDown = 0;
  bool stalled = false;
};

// Points the header and progress callbacks of `c` at `watch`, which must outlive the transfer.
void watchStalls(CURL* c, StallWatch& watch);

}  // namespace ks
