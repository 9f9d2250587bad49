/*
 * Sets up libcurl handles and the options shared by requests, and feeds the stall watch. Header
 * lines touch the watch directly, while the progress callback compares byte counters and returns
 * non-zero to abort. One-shot requests layer their options over the common ones, and watchStalls
 * must be applied to a handle for its watch to take effect.
 */
#include "core/http/curl_easy.h"

#include <mutex>

namespace ks {

namespace {

size_t onHeader(char*, size_t size, size_t n, void* user) {
  static_cast<StallWatch*>(user)->touch();
  // Any other count would make libcurl abort the transfer.
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* watch = static_cast<StallWatch*>(user);
  if (watch->cancel && watch->cancel->load()) return 1;
  return watch->quiet(down, up) ? 1 : 0;
}

}  // namespace

void ensureCurlReady() {
  static std::once_flag once;
  // Threads that arrive during the first set-up wait for it to finish.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy makeCurlEasy() {
  ensureCurlReady();
  return CurlEasy(curl_easy_init());
}

bool appendHeader(CurlHeaders& list, const std::string& line) {
  // On failure libcurl leaves the old list alone and returns null; the owner must keep it.
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  // Appending to a non-empty list returns the same head, so resetting without the release above
  // would free the list being stored.
  list.reset(next);
  return true;
}

void setRequestOptions(CURL* c, const std::string& url, const char* userAgent) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which is unsuitable with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent);
}

void setOneShotOptions(CURL* c, const std::string& url, const char* userAgent,
                       std::chrono::milliseconds connectTimeout) {
  setRequestOptions(c, url, userAgent);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
}

bool StallWatch::quiet(curl_off_t down, curl_off_t up) {
  const auto now = Clock::now();
  // Counters that moved since the last call are activity, so uploads keep the transfer alive as
  // well as downloads.
  if (down != lastDown || up != lastUp) {
    lastDown = down;
    lastUp = up;
    lastActivity = now;
  }
  // With a 5 s time-out, exactly 5 s of silence still passes. Once set, the flag is not cleared
  // here even if bytes flow again.
  if (now - lastActivity > timeout) stalled = true;
  return stalled;
}

void watchStalls(CURL* c, StallWatch& watch) {
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &watch);
  // Progress calls are off by default; without this line neither a stall nor a cancel would be
  // noticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
}

}  // namespace ks
