/*
 * Sends one JSON body by HTTP POST through libcurl and returns either a status with the answer's
 * text or no status with an error text. httpPost sets up the handle and points three callbacks at
 * one Transfer on its stack, which collects the body, caps it and watches for silence. The kept
 * bytes then pass through a decoder that always yields valid UTF-8. An HTTP error status is still
 * an answer, and redirects are reported instead of followed.
 */
#include "core/sharing/http_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>


namespace ks {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Curl runs the callbacks inside curl_easy_perform on the calling thread, so these fields need no
// lock, but the object must outlive that call.
struct Transfer {
  std::string body;
  bool full = false;                 // the limit was reached and reading stopped on purpose
  Clock::time_point lastActivity;    // start, or the last byte sent or received
  curl_off_t lastUp = 0, lastDown = 0;
  std::chrono::milliseconds stall{0};
  bool stalled = false;
};

// The limit is tested before appending, so body can overshoot it by up to one chunk and httpPost
// trims the rest. Returning 0 makes curl fail with a write error; full is what lets httpPost tell
// this deliberate stop from a real failure.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->lastActivity = Clock::now();
  if (t->body.size() >= kResponseLimit) {
    t->full = true;
    return 0;  // stop reading: what we keep is already complete
  }
  t->body.append(data, size * n);
  return size * n;
}

// Header lines count as activity, so an answer whose headers trickle in is not taken for a stall.
// Any return value other than the full size would abort the transfer.
size_t onHeader(char*, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->lastActivity = Clock::now();
  return size * n;
}

// Curl also calls this while nothing moves, which is how silence gets noticed. With a stall of
// 10000 ms and the last byte at 3 s, the first call after 13 s returns 1 and aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (down != t->lastDown || up != t->lastUp) {
    t->lastDown = down;
    t->lastUp = up;
    t->lastActivity = now;
  }
  if (now - t->lastActivity > t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

void globalInit() { ensureCurlReady(); }

// Python's "replace" error handler: one U+FFFD per maximal ill-formed subsequence. The length of
// the well-formed sequence at i, or minus the length of the ill-formed one.
long sequenceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  long need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0 and C1 could only start overlong forms, and F5 and above lie beyond Unicode, so
  // they fall through to -1. The narrowed second-byte ranges bar overlong forms after E0 and F0,
  // surrogates after ED, and values above U+10FFFF after F4.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  // The narrowed range holds for the second byte only and is reset after it. For E2 82 41 the byte
  // 82 fits and 41 does not, so the result is -2: one replacement character stands for two bytes
  // and 41 is read again as a letter.
  for (long k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const unsigned char x = b(i + k);
    if (x < lo || x > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

std::string decodeUtf8Replacing(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The length is never 0, so each round moves forward and the loop ends.
    const long n = sequenceAt(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

// The timeout limits both connecting and any stretch of silence, while the deadline limits the
// whole transfer however lively it is.
HttpAnswer httpPost(const std::string& url, std::string_view body, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds deadline) {
  globalInit();
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return {std::nullopt, "cannot start an HTTP client"};
  std::unique_ptr<curl_slist, SlistFree> headers;
  // The bare "Expect:" removes the header curl might add by itself, and with it the wait for a 100
  // Continue answer.
  for (const char* h : {"content-type: application/json", "X-Kestrum-Schema: kestrum.submission/1", "Expect:"}) {
    curl_slist* next = curl_slist_append(headers.get(), h);
    if (next == nullptr) return {std::nullopt, "cannot start an HTTP client"};
    // The returned list contains the old nodes, so ownership must be let go before reset, which
    // would otherwise free them. On failure the old list is still owned and gets freed on return.
    headers.release();
    headers.reset(next);
  }
  Transfer t;
  t.stall = timeout;
  t.lastActivity = Clock::now();
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The size must be set before the copy option, because curl copies that many bytes at once. It
  // also means that body needs no terminating zero.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.full)) {
    // Checked first because curl would report a stall only as an abort by a callback.
    if (t.stalled) {
      return {std::nullopt, "timed out: nothing received from " + url + " for " +
                                std::to_string(timeout.count()) + " ms"};
    }
    std::string text = curl_easy_strerror(rc);
    if (error[0] != '\0') text += std::string(": ") + error;
    return {std::nullopt, text};
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return {std::nullopt, "no HTTP answer from " + url};
  std::string_view kept(t.body);
  // The cut may fall inside a multi-byte character; the decoder turns such a remainder into
  // U+FFFD.
  if (kept.size() > kResponseLimit) kept = kept.substr(0, kResponseLimit);
  return {static_cast<int>(status), decodeUtf8Replacing(kept)};
}

void ensureCurlReady() {
  // Threads that arrive during the first call wait until it is done, so none creates a handle
  // before the global setup has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace ks
