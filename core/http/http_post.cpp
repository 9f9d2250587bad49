/*
 * Sends one JSON body by POST and returns either a status with the reply as well-formed UTF-8, or
 * no status with a failure text. While libcurl runs the request, the write callback gathers the
 * reply in a Transfer on httpPost's stack and touches its stall watch. Afterwards httpPost reads
 * the flags in that Transfer to tell a reply cut on purpose from a stalled or failed one. What was
 * kept is then trimmed to the limit and decoded.
 */
#include "core/http/http_post.h"

#include "core/http/curl_easy.h"

namespace ks {

namespace {

struct Transfer {
  explicit Transfer(std::chrono::milliseconds stall) : watch(stall) {}

  std::string body;
  bool full = false;  // the limit was reached and reading stopped on purpose
  StallWatch watch;
};

// Returning fewer bytes than were offered makes libcurl end with CURLE_WRITE_ERROR. The limit is
// tested before appending, so the body can overshoot by part of a chunk.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->watch.touch();
  if (t->body.size() >= kResponseLimit) {
    t->full = true;
    return 0;  // stop reading: what we keep is already complete
  }
  t->body.append(data, size * n);
  return size * n;
}

// Python's "replace" error handler: one U+FFFD per maximal ill-formed subsequence. The length of
// the well-formed sequence at i, or minus the length of the ill-formed one.
long sequenceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  long need;
  // These bounds hold for the second byte only: they shut out overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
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
  for (long k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const unsigned char x = b(i + k);
    // The offending byte is not counted: E2 28 gives -1, and 28 is then read again as an ordinary
    // character.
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

HttpAnswer httpPost(const std::string& url, std::string_view body, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds deadline) {
  CurlEasy curl = makeCurlEasy();
  if (!curl) return {std::nullopt, "cannot start an HTTP client"};
  CurlHeaders headers;
  for (const char* h : {"content-type: application/json", "X-Kestrum-Schema: kestrum.submission/1", "Expect:"}) {
    if (!appendHeader(headers, h)) return {std::nullopt, "cannot start an HTTP client"};
  }
  Transfer t(timeout);
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  setOneShotOptions(c, url, kUserAgent, timeout);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The size must be set before COPYPOSTFIELDS, which otherwise measures the body up to a NUL that
  // a string_view need not have.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  watchStalls(c, t.watch);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(c);
  // A write error with `full` set is our own stop, so the kept part counts as an answer.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.full)) {
    if (t.watch.stalled) {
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
  // The cut may split a character; decoding turns its remains into U+FFFD.
  if (kept.size() > kResponseLimit) kept = kept.substr(0, kResponseLimit);
  return {static_cast<int>(status), decodeUtf8Replacing(kept)};
}

}  // namespace ks
